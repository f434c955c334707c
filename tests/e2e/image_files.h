// The image readers of the whole-program tests: one picture type, and readers for the BMP (both
// layouts), GIF and Targa files the program writes, each checking the structure every such file
// has.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "writers/gif_reader.h"

namespace tarnel::testing {

using gif_reading::GifFile;
using gif_reading::parse_gif;

inline uint32_t u16le(const std::vector<uint8_t>& b, size_t at) {
  return static_cast<uint32_t>(b.at(at) | (b.at(at + 1) << 8));
}
inline uint32_t u32le(const std::vector<uint8_t>& b, size_t at) {
  return u16le(b, at) | (u16le(b, at + 2) << 16);
}

// An image as the tests compare it: top row first, `channels` samples per pixel (3: red, green,
// blue; 1: grey value or colour index).
struct Picture {
  int width = 0, height = 0, channels = 0;
  std::vector<uint8_t> samples;
  const uint8_t* at(int x, int y) const {
    return &samples[(static_cast<size_t>(y) * width + x) * channels];
  }
  bool operator==(const Picture&) const = default;
};

// A BMP file of either layout: the Windows one (40-byte information header, 4-byte table entries)
// or the OS/2 one (12-byte header, 3-byte entries).
struct BmpFile {
  bool os2 = false;
  int width = 0, height = 0, bits = 0;
  uint32_t data_offset = 0, colors_used = 0;
  std::vector<uint8_t> palette;  // 4 (Windows) or 3 (OS/2) bytes per entry: blue, green, red
  Picture pixels;                // 24-bit: red, green, blue; 8-bit: the stored byte
};

// Reads and checks a BMP file. An empty file (the output of a run that failed) gives an empty
// result without a failure; anything else must be a well-formed file.
inline BmpFile parse_bmp(const std::vector<uint8_t>& f) {
  BmpFile b;
  if (f.empty()) return b;
  if (f.size() < 26 || f[0] != 'B' || f[1] != 'M') {
    ADD_FAILURE() << "not a BMP file (" << f.size() << " bytes)";
    return b;
  }
  const uint32_t header = u32le(f, 14);
  b.os2 = header == 12;
  if (!b.os2 && header != 40) {
    ADD_FAILURE() << "information header of " << header << " bytes";
    return b;
  }
  b.data_offset = u32le(f, 10);
  if (b.os2) {
    b.width = static_cast<int>(u16le(f, 18));
    b.height = static_cast<int>(u16le(f, 20));
    EXPECT_EQ(u16le(f, 22), 1u);
    b.bits = static_cast<int>(u16le(f, 24));
  } else {
    EXPECT_GE(f.size(), 54u);
    if (f.size() < 54) return b;
    b.width = static_cast<int>(u32le(f, 18));
    b.height = static_cast<int>(u32le(f, 22));
    EXPECT_EQ(u16le(f, 26), 1u);
    b.bits = static_cast<int>(u16le(f, 28));
    EXPECT_EQ(u32le(f, 30), 0u);  // not compressed
    b.colors_used = u32le(f, 46);
  }
  EXPECT_TRUE(b.bits == 8 || b.bits == 24) << b.bits << " bits";
  const int bytes_per_pixel = b.bits / 8;
  const size_t headers = 14 + header;
  const size_t stored = (static_cast<size_t>(b.width) * bytes_per_pixel + 3) / 4 * 4;
  EXPECT_EQ(u32le(f, 2), f.size());
  EXPECT_EQ(f.size(), b.data_offset + stored * b.height);
  if (f.size() != b.data_offset + stored * b.height || b.data_offset < headers) return b;
  b.palette.assign(f.begin() + static_cast<long>(headers), f.begin() + b.data_offset);
  b.pixels.width = b.width;
  b.pixels.height = b.height;
  b.pixels.channels = bytes_per_pixel;
  for (int y = 0; y < b.height; ++y) {
    size_t row = b.data_offset + stored * (b.height - 1 - y);  // bottom-up
    for (int x = 0; x < b.width; ++x) {
      const uint8_t* p = &f[row + static_cast<size_t>(x) * bytes_per_pixel];
      if (bytes_per_pixel == 3) {
        b.pixels.samples.insert(b.pixels.samples.end(), {p[2], p[1], p[0]});
      } else {
        b.pixels.samples.push_back(p[0]);
      }
    }
    for (size_t k = static_cast<size_t>(b.width) * bytes_per_pixel; k < stored; ++k) {
      EXPECT_EQ(f[row + k], 0) << "fill byte of row " << y;
    }
  }
  return b;
}

// The pixels of a BMP file as the decoder produced them: grey values or colour-table indices for
// 8-bit files, red, green, blue for 24-bit ones.
inline Picture read_bmp_pixels(const std::vector<uint8_t>& f) {
  return parse_bmp(f).pixels;
}

// Parses and checks a GIF file that must be valid and hold width × height pixels.
inline GifFile read_gif(const std::vector<uint8_t>& f) {
  GifFile g = parse_gif(f);
  EXPECT_EQ(g.error, "");
  EXPECT_EQ(g.pixels.size(), static_cast<size_t>(g.width) * g.height);
  return g;
}

// The colours of a GIF file's pixels, as red, green, blue triples from its table.
inline Picture gif_colors(const GifFile& g) {
  Picture p{static_cast<int>(g.width), static_cast<int>(g.height), 3, {}};
  for (uint8_t index : g.pixels) {
    size_t at = 3u * index;
    if (at + 3 > g.color_table.size()) {
      ADD_FAILURE() << "pixel index " << int{index} << " beyond the colour table";
      at = 0;
    }
    p.samples.insert(p.samples.end(), g.color_table.begin() + static_cast<long>(at),
                     g.color_table.begin() + static_cast<long>(at + 3));
  }
  return p;
}

// An uncompressed Targa file: true colour (type 2), colour-mapped (type 1) or grayscale (type 3),
// rows stored top-down.
struct TargaFile {
  int map_type = 0, image_type = 0, map_length = 0;
  std::vector<uint8_t> color_map;  // 3 bytes per entry: blue, green, red
  Picture pixels;                  // type 2: red, green, blue; types 1 and 3: the stored byte
};

inline TargaFile parse_targa(const std::vector<uint8_t>& f) {
  TargaFile t;
  if (f.size() < 18) {
    ADD_FAILURE() << "Targa file of " << f.size() << " bytes";
    return t;
  }
  t.map_type = f[1];
  t.image_type = f[2];
  t.map_length = static_cast<int>(u16le(f, 5));
  const int map_bits = f[7], depth = f[16];
  EXPECT_EQ(f[0], 0) << "identification field";
  EXPECT_EQ(f[17], 0x20) << "descriptor: origin at the top left";
  EXPECT_TRUE((t.image_type == 2 && depth == 24 && t.map_type == 0) ||
              (t.image_type == 1 && depth == 8 && t.map_type == 1 && map_bits == 24) ||
              (t.image_type == 3 && depth == 8 && t.map_type == 0))
      << "type " << t.image_type << ", depth " << depth << ", map type " << t.map_type;
  const size_t map_bytes = t.map_type == 1 ? 3u * static_cast<size_t>(t.map_length) : 0;
  t.pixels.width = static_cast<int>(u16le(f, 12));
  t.pixels.height = static_cast<int>(u16le(f, 14));
  t.pixels.channels = depth / 8;
  const size_t data = 18 + map_bytes;
  const size_t size = static_cast<size_t>(t.pixels.width) * t.pixels.height * t.pixels.channels;
  EXPECT_EQ(f.size(), data + size);
  if (f.size() != data + size) return t;
  t.color_map.assign(f.begin() + 18, f.begin() + static_cast<long>(data));
  t.pixels.samples.assign(f.begin() + static_cast<long>(data), f.end());
  if (t.pixels.channels == 3) {
    for (size_t i = 0; i < t.pixels.samples.size(); i += 3) {
      std::swap(t.pixels.samples[i], t.pixels.samples[i + 2]);
    }
  }
  return t;
}

// The first differing sample of two pictures, or "" when they are equal.
inline std::string describe_difference(const Picture& got, const Picture& want) {
  std::ostringstream out;
  if (got.width != want.width || got.height != want.height || got.channels != want.channels) {
    out << "geometry " << got.width << "x" << got.height << "x" << got.channels << ", expected "
        << want.width << "x" << want.height << "x" << want.channels;
    return out.str();
  }
  for (size_t i = 0; i < got.samples.size() && i < want.samples.size(); ++i) {
    if (got.samples[i] != want.samples[i]) {
      size_t px = i / static_cast<size_t>(got.channels);
      out << "first difference at x=" << px % got.width << " y=" << px / got.width << " channel "
          << i % got.channels << ": got " << int{got.samples[i]} << ", expected "
          << int{want.samples[i]};
      return out.str();
    }
  }
  return "";
}

}  // namespace tarnel::testing
