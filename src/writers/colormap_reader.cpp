// Colormap file reader for -map: the global colour table of a GIF file, or the colours of every
// pixel of a text (P3) or raw (P6) PPM file, stored once each in order of first appearance.
#include <cstdio>

#include "core/modules.h"
#include "errors/error_manager.h"
#include "memory/memory_manager.h"
#include "writers/output_writer.h"

namespace tarnel {

namespace {

constexpr int MAX_MAP_COLORS = 256;

[[noreturn]] void bad_map_file(Decompressor& d) {
  fatal(d, Msg::BadColormapFile);
}

// Stores a colour unless an equal one is stored already; a 257th distinct colour is refused.
void store_map_color(Decompressor& d, unsigned red, unsigned green, unsigned blue) {
  SampleArray map = d.colormap;
  Sample r = static_cast<Sample>(red), g = static_cast<Sample>(green),
         b = static_cast<Sample>(blue);
  for (int i = 0; i < d.colormap_size; ++i) {
    if (map[0][i] == r && map[1][i] == g && map[2][i] == b) return;
  }
  if (d.colormap_size >= MAX_MAP_COLORS) fatal(d, Msg::QuantManyColors, MAX_MAP_COLORS);
  map[0][d.colormap_size] = r;
  map[1][d.colormap_size] = g;
  map[2][d.colormap_size] = b;
  d.colormap_size++;
}

int read_byte_or_fail(Decompressor& d, std::FILE* file) {
  int c = std::getc(file);
  if (c == EOF) bad_map_file(d);
  return c;
}

// The 'G' is already read. Flags 0xF7 announce 2 << 7 = 256 table entries, 0x80 two.
void load_gif_palette(Decompressor& d, std::FILE* file) {
  uint8_t header[13];
  header[0] = 'G';
  for (int i = 1; i < 13; ++i) header[i] = static_cast<uint8_t>(read_byte_or_fail(d, file));
  if (header[1] != 'I' || header[2] != 'F') bad_map_file(d);
  uint8_t flags = header[10];
  if ((flags & 0x80) == 0) bad_map_file(d);
  int entries = 2 << (flags & 7);
  for (int i = 0; i < entries; ++i) {
    int r = read_byte_or_fail(d, file);
    int g = read_byte_or_fail(d, file);
    int b = read_byte_or_fail(d, file);
    store_map_color(d, static_cast<unsigned>(r), static_cast<unsigned>(g),
                    static_cast<unsigned>(b));
  }
}

// One byte; a comment from '#' to the end of its line reads as the newline (or end of file).
int read_ppm_char(std::FILE* file) {
  int c = std::getc(file);
  if (c == '#') {
    do {
      c = std::getc(file);
    } while (c != '\n' && c != EOF);
  }
  return c;
}

// An unsigned decimal after optional white space, accumulated in 16 bits (65537 reads as 1).
// The character that ends the number is consumed.
uint16_t read_decimal(Decompressor& d, std::FILE* file) {
  int c;
  do {
    c = read_ppm_char(file);
    if (c == EOF) bad_map_file(d);
  } while (c == ' ' || c == '\t' || c == '\n' || c == '\r');
  if (c < '0' || c > '9') bad_map_file(d);
  uint16_t value = static_cast<uint16_t>(c - '0');
  while ((c = read_ppm_char(file)) >= '0' && c <= '9') {
    value = static_cast<uint16_t>(value * 10 + (c - '0'));
  }
  return value;
}

// The 'P' is already read.
void load_ppm_colors(Decompressor& d, std::FILE* file) {
  int format = std::getc(file);
  uint16_t width = read_decimal(d, file);
  uint16_t height = read_decimal(d, file);
  uint16_t max_value = read_decimal(d, file);
  if (width == 0 || height == 0 || max_value != 255) bad_map_file(d);
  if (format == '3') {
    for (uint32_t y = 0; y < height; ++y) {
      for (uint32_t x = 0; x < width; ++x) {
        unsigned r = read_decimal(d, file);
        unsigned g = read_decimal(d, file);
        unsigned b = read_decimal(d, file);
        store_map_color(d, r, g, b);
      }
    }
  } else if (format == '6') {
    for (uint32_t y = 0; y < height; ++y) {
      for (uint32_t x = 0; x < width; ++x) {
        int r = read_byte_or_fail(d, file);
        int g = read_byte_or_fail(d, file);
        int b = read_byte_or_fail(d, file);
        store_map_color(d, static_cast<unsigned>(r), static_cast<unsigned>(g),
                        static_cast<unsigned>(b));
      }
    }
  } else {
    bad_map_file(d);
  }
}

}  // namespace

void load_color_map_file(Decompressor& d, std::FILE* file) {
  d.colormap = d.memory->alloc_sample_array(d, POOL_IMAGE, MAX_MAP_COLORS, 3);
  d.colormap_size = 0;
  int c = std::getc(file);
  if (c == 'G') {
    load_gif_palette(d, file);
  } else if (c == 'P') {
    load_ppm_colors(d, file);
  } else {
    bad_map_file(d);
  }
}

}  // namespace tarnel
