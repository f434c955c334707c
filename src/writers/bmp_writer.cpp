// BMP writer: Windows (40-byte information header) and OS/2 (12-byte) layouts, 24-bit or 8-bit.
// Rows arrive top-down but BMP stores them bottom-up, so the whole image is kept in a virtual
// array and the file is written only when the last row has arrived.
#include <cstring>

#include "core/modules.h"
#include "errors/error_manager.h"
#include "memory/memory_manager.h"
#include "writers/output_writer.h"

namespace tarnel {

namespace {

struct BmpWriter {
  OutputWriter pub;  // must stay first
  int16_t os2_layout;
  VirtualSampleArray* image_store;
  Dimension delivered_width;
  Dimension stored_width;
  int16_t fill_bytes;
  Dimension rows_stored;
};

BmpWriter& self(OutputWriter* w) {
  return module_self<BmpWriter>(w);
}

constexpr int PALETTE_ENTRIES = 256;
constexpr int WINDOWS_HEADER_BYTES = 54;
constexpr int OS2_HEADER_BYTES = 26;

void put16(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}
void put32(uint8_t* p, uint32_t v) {
  put16(p, v);
  put16(p + 2, v >> 16);
}

// The pixels are decoded straight into the image store, in the file's order (blue, green, red
// for 24-bit rows, as the decoder is asked; palette indices or gray levels for 8-bit ones): the
// row handed out for decoding is the next stored row, and once it is filled only its zero fill
// is added.
void hand_out_stored_row(Decompressor& d, BmpWriter& w) {
  if (w.rows_stored >= d.scaled_height) return;
  w.pub.rows[0] = d.memory->access_virtual_samples(d, w.image_store, w.rows_stored, 1, true)[0];
}

void bmp_writer_put_rows(Decompressor& d, OutputWriter* writer, Dimension rows_ready) {
  BmpWriter& w = self(writer);
  if (rows_ready == 0) return;
  std::memset(writer->rows[0] + w.delivered_width, 0, static_cast<size_t>(w.fill_bytes));
  w.rows_stored++;
  hand_out_stored_row(d, w);
}

void bmp_writer_start(Decompressor& d, OutputWriter* writer) {
  hand_out_stored_row(d, self(writer));
}

void write_block(Decompressor& d, std::FILE* file, const uint8_t* bytes, size_t count) {
  if (std::fwrite(bytes, 1, count, file) != count) fatal(d, Msg::FileWrite);
}

// Writes the 256-entry colour table: blue, green, red (and a zero byte when entry_size is 4),
// from the colormap, or a grey ramp when there is none; entries past the colours are zero.
// For example a 3-colour map in the Windows layout gives 12 coloured bytes and 1012 zeros.
void write_bmp_palette(Decompressor& d, OutputWriter* writer, int entry_count, int entry_size) {
  const SampleArray map = d.colormap;
  int colors = map != nullptr ? d.colormap_size : PALETTE_ENTRIES;
  if (colors > entry_count) fatal(d, Msg::TooManyColormapEntries, colors);
  uint8_t table[PALETTE_ENTRIES * 4] = {};
  uint8_t* p = table;
  for (int i = 0; i < colors; ++i, p += entry_size) {
    if (map == nullptr) {
      p[0] = p[1] = p[2] = static_cast<uint8_t>(i);
    } else if (d.output_color_components == 3) {
      p[0] = map[2][i];
      p[1] = map[1][i];
      p[2] = map[0][i];
    } else {
      p[0] = p[1] = p[2] = map[0][i];
    }
  }
  // Errors of the table and the pixel rows are caught by the error test after the final flush.
  std::fwrite(table, 1, static_cast<size_t>(entry_count) * entry_size, writer->file);
}

void bmp_writer_finish(Decompressor& d, OutputWriter* writer) {
  BmpWriter& w = self(writer);
  bool eight_bit = !(d.output_color_space == ColorSpace::RGB && !d.quantize);
  int entries = eight_bit ? PALETTE_ENTRIES : 0;
  uint32_t image_bytes = static_cast<uint32_t>(w.stored_width) * d.scaled_height;
  uint8_t header[WINDOWS_HEADER_BYTES] = {};
  header[0] = 'B';
  header[1] = 'M';
  if (w.os2_layout) {
    uint32_t data_offset = OS2_HEADER_BYTES + 3 * entries;
    put32(header + 2, data_offset + image_bytes);
    put32(header + 10, data_offset);
    put32(header + 14, 12);
    put16(header + 18, d.scaled_width);
    put16(header + 20, d.scaled_height);
    put16(header + 22, 1);
    put16(header + 24, eight_bit ? 8 : 24);
    write_block(d, writer->file, header, 14);
    write_block(d, writer->file, header + 14, 12);
    if (eight_bit) write_bmp_palette(d, writer, PALETTE_ENTRIES, 3);
  } else {
    uint32_t data_offset = WINDOWS_HEADER_BYTES + 4 * entries;
    // Resolution is stated only for dots per centimetre: 72 dots/cm is 7200 pixels per metre.
    uint32_t x_ppm = d.density_units == 2 ? d.x_density * 100u : 0;
    uint32_t y_ppm = d.density_units == 2 ? d.y_density * 100u : 0;
    put32(header + 2, data_offset + image_bytes);
    put32(header + 10, data_offset);
    put32(header + 14, 40);
    put32(header + 18, d.scaled_width);
    put32(header + 22, d.scaled_height);
    put16(header + 26, 1);
    put16(header + 28, eight_bit ? 8 : 24);
    put32(header + 38, x_ppm);
    put32(header + 42, y_ppm);
    put32(header + 46, eight_bit ? PALETTE_ENTRIES : 0);
    write_block(d, writer->file, header, 14);
    write_block(d, writer->file, header + 14, 40);
    if (eight_bit) write_bmp_palette(d, writer, PALETTE_ENTRIES, 4);
  }
  // The last image row is the first row of the file; each row goes out whole, fill included.
  for (int32_t r = static_cast<int32_t>(d.scaled_height) - 1; r >= 0; --r) {
    SampleRow row =
        d.memory->access_virtual_samples(d, w.image_store, static_cast<Dimension>(r), 1, false)[0];
    std::fwrite(row, 1, w.stored_width, writer->file);
  }
  std::fflush(writer->file);
  if (std::ferror(writer->file)) fatal(d, Msg::FileWrite);
}

}  // namespace

OutputWriter* create_bmp_writer(Decompressor& d, bool os2_layout) {
  auto* w = alloc_small<BmpWriter>(d, POOL_IMAGE);
  w->pub.start = bmp_writer_start;
  w->pub.finish = bmp_writer_finish;
  w->os2_layout = os2_layout ? 1 : 0;
  w->pub.put_rows = bmp_writer_put_rows;
  if (d.output_color_space == ColorSpace::RGB) {
    if (!d.quantize) d.bgr_order = true;  // unquantized, the pixels come in the file's order
  } else if (d.output_color_space != ColorSpace::Grayscale) {
    fatal(d, Msg::BmpColorspace);
  }
  compute_output_size(d);
  // Rows are padded to a multiple of 4 bytes. A stored row must fit a Dimension: 21845 pixels
  // of 3 bytes give 65535 samples, which pad to 65536 and are refused here.
  int32_t delivered = static_cast<int32_t>(d.scaled_width) * d.output_pixel_components;
  int32_t stored = round_to_multiple(delivered, 4);
  if (stored > 0xFFFF) fatal(d, Msg::ImageTooWide);
  w->delivered_width = static_cast<Dimension>(delivered);
  w->stored_width = static_cast<Dimension>(stored);
  w->fill_bytes = static_cast<int16_t>(stored - delivered);
  w->image_store =
      d.memory->request_virtual_samples(d, POOL_IMAGE, false, w->stored_width, d.scaled_height, 1);
  w->rows_stored = 0;
  // The one-row buffer is allocated in every case: the memory it takes before the virtual arrays
  // are realized decides, with the budget, which of them page, and so which temporary files open.
  w->pub.rows = d.memory->alloc_sample_array(d, POOL_IMAGE, w->stored_width, 1);
  w->pub.rows[0] = nullptr;  // the stored rows are handed out instead, from start on
  w->pub.row_count = 1;
  return &w->pub;
}

}  // namespace tarnel
