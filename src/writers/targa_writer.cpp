// Targa writer: uncompressed true colour (type 2), colour-mapped (type 1) or grayscale (type 3),
// with a top-left origin so that rows go out in the order they arrive, one block write each.
#include <cstring>

#include "core/modules.h"
#include "errors/error_manager.h"
#include "memory/memory_manager.h"
#include "writers/output_writer.h"

namespace tarnel {

namespace {

struct TargaWriter {
  OutputWriter pub;  // must stay first
  uint8_t* file_row;
  Dimension file_row_bytes;
};

TargaWriter& self(OutputWriter* w) {
  return module_self<TargaWriter>(w);
}

constexpr int HEADER_BYTES = 18;

// The 18-byte header. 216 map entries give colour map type 1, image type 1, map length 216 and
// 24-bit entries; the pixels then start at 18 + 3 × 216 = 666.
void put_targa_header(Decompressor& d, OutputWriter* writer, int map_entries) {
  uint8_t h[HEADER_BYTES] = {};
  bool mapped = map_entries > 0;
  uint8_t image_type = d.output_color_space == ColorSpace::Grayscale ? 3 : (mapped ? 1 : 2);
  h[1] = mapped ? 1 : 0;
  h[2] = image_type;
  h[5] = static_cast<uint8_t>(map_entries);
  h[6] = static_cast<uint8_t>(map_entries >> 8);
  h[7] = mapped ? 24 : 0;
  h[12] = static_cast<uint8_t>(d.scaled_width);
  h[13] = static_cast<uint8_t>(d.scaled_width >> 8);
  h[14] = static_cast<uint8_t>(d.scaled_height);
  h[15] = static_cast<uint8_t>(d.scaled_height >> 8);
  h[16] = image_type == 2 ? 24 : 8;
  h[17] = 0x20;  // origin at the top left
  if (std::fwrite(h, 1, HEADER_BYTES, writer->file) != HEADER_BYTES) fatal(d, Msg::FileWrite);
}

void write_file_row(OutputWriter* writer) {
  TargaWriter& w = self(writer);
  // Errors here are found by the test after the final flush.
  std::fwrite(w.file_row, 1, w.file_row_bytes, writer->file);
}

void targa_writer_put_copied_rows(Decompressor&, OutputWriter* writer, Dimension) {
  TargaWriter& w = self(writer);
  std::memcpy(w.file_row, writer->rows[0], w.file_row_bytes);
  write_file_row(writer);
}

// Quantized grayscale stores grey values, not indices: index k becomes colormap[0][k].
void targa_writer_put_grey_lookup_rows(Decompressor& d, OutputWriter* writer, Dimension) {
  TargaWriter& w = self(writer);
  const Sample* in = writer->rows[0];
  const Sample* grey = d.colormap[0];
  uint8_t* out = w.file_row;
  for (Dimension x = w.file_row_bytes; x > 0; --x) *out++ = grey[*in++];
  write_file_row(writer);
}

// Pixels that come blue, green, red (see create_targa_writer) go out as they are.
void targa_writer_put_bgr_rows(Decompressor&, OutputWriter* writer, Dimension) {
  TargaWriter& w = self(writer);
  std::fwrite(writer->rows[0], 1, w.file_row_bytes, writer->file);
}

void targa_writer_start(Decompressor& d, OutputWriter* writer) {
  if (d.output_color_space == ColorSpace::Grayscale) {
    put_targa_header(d, writer, 0);
    writer->put_rows =
        d.quantize ? targa_writer_put_grey_lookup_rows : targa_writer_put_copied_rows;
  } else if (d.output_color_space == ColorSpace::RGB) {
    if (d.quantize) {
      int n = d.colormap_size;
      if (n > 256) fatal(d, Msg::TooManyColormapEntries, n);
      put_targa_header(d, writer, n);
      uint8_t map[3 * 256];
      for (int i = 0; i < n; ++i) {
        map[3 * i] = d.colormap[2][i];
        map[3 * i + 1] = d.colormap[1][i];
        map[3 * i + 2] = d.colormap[0][i];
      }
      std::fwrite(map, 1, static_cast<size_t>(3 * n), writer->file);
      writer->put_rows = targa_writer_put_copied_rows;
    } else {
      put_targa_header(d, writer, 0);
      writer->put_rows = targa_writer_put_bgr_rows;
    }
  } else {
    fatal(d, Msg::TargaColorspace);
  }
}

void targa_writer_finish(Decompressor& d, OutputWriter* writer) {
  std::fflush(writer->file);
  if (std::ferror(writer->file)) fatal(d, Msg::FileWrite);
}

}  // namespace

OutputWriter* create_targa_writer(Decompressor& d) {
  auto* w = alloc_small<TargaWriter>(d, POOL_IMAGE);
  w->pub.start = targa_writer_start;
  w->pub.finish = targa_writer_finish;
  // Unquantized colour is decoded in the file's order, blue, green, red.
  if (d.output_color_space == ColorSpace::RGB && !d.quantize) d.bgr_order = true;
  compute_output_size(d);
  w->file_row_bytes = static_cast<Dimension>(d.scaled_width * d.output_pixel_components);
  w->file_row = static_cast<uint8_t*>(d.memory->get_small(d, POOL_IMAGE, w->file_row_bytes));
  w->pub.rows = d.memory->alloc_sample_array(d, POOL_IMAGE, w->file_row_bytes, 1);
  w->pub.row_count = 1;
  return &w->pub;
}

}  // namespace tarnel
