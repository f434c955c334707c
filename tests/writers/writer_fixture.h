// Shared helpers for the image writer tests: a decoder with its output geometry set up as after
// header reading, and a driver loop that feeds rows to a writer and reads the file back.
#pragma once

#include <cstdio>
#include <cstring>
#include <vector>

#include "testing.h"
#include "writers/output_writer.h"

namespace tarnel::testing {

using Bytes = std::vector<uint8_t>;
using Rows = std::vector<Bytes>;

// Sets the decoder up as read_header would leave it for a `width` × `height` image decoded
// to `space`, one component per output colour, no subsampling, full scale.
inline void setup_output(TestDecoder& t, Dimension width, Dimension height, ColorSpace space,
                         bool quantize) {
  Decompressor& d = t.d;
  d.api_state = STATE_READY;
  int n = space == ColorSpace::Grayscale ? 1 : (space == ColorSpace::CMYK ? 4 : 3);
  d.component_count = static_cast<int16_t>(n);
  d.components = alloc_small_array<ComponentInfo>(d, POOL_IMAGE, n);
  for (int i = 0; i < n; ++i) {
    d.components[i].h_sampling = 1;
    d.components[i].v_sampling = 1;
  }
  d.max_h_sampling = 1;
  d.max_v_sampling = 1;
  d.frame_width = width;
  d.frame_height = height;
  d.output_color_space = space;
  d.quantize = quantize;
  d.scale_numerator = 1;
  d.scale_denominator = 1;
}

// Installs a colormap of `rows` components (3 for colour, 1 for grey) from `colors`, each
// entry holding `rows` values.
inline void set_colormap(TestDecoder& t, int rows, const std::vector<Bytes>& colors) {
  Decompressor& d = t.d;
  d.colormap = d.memory->alloc_sample_array(d, POOL_IMAGE, 256, static_cast<Dimension>(rows));
  for (size_t i = 0; i < colors.size() && i < 256; ++i) {
    for (int c = 0; c < rows; ++c) d.colormap[c][i] = colors[i][static_cast<size_t>(c)];
  }
  d.colormap_size = static_cast<int16_t>(colors.size());
}

inline Bytes read_all(std::FILE* f) {
  std::fflush(f);
  std::rewind(f);
  Bytes out;
  int c;
  while ((c = std::getc(f)) != EOF) out.push_back(static_cast<uint8_t>(c));
  return out;
}

// Drives `w` as the driver does: realize, start, one put_rows per row, finish. Writes to
// `file` (a fresh temporary file when none is given) and returns what the file holds. The
// first `row_capacity` bytes of the row buffer are set to 0xEE before each row is copied in,
// so samples beyond the delivered ones are never zero by chance.
inline Bytes run_writer(TestDecoder& t, OutputWriter* w, const Rows& rows,
                        std::FILE* file = nullptr, size_t row_capacity = 0) {
  Decompressor& d = t.d;
  bool own = file == nullptr;
  if (own) file = std::tmpfile();
  w->file = file;
  d.memory->realize_arrays(d);
  w->start(d, w);
  for (const Bytes& row : rows) {
    std::memset(w->rows[0], 0xEE, row_capacity);
    std::memcpy(w->rows[0], row.data(), row.size());
    w->put_rows(d, w, 1);
  }
  w->finish(d, w);
  Bytes out;
  if (own) {
    out = read_all(file);
    std::fclose(file);
  }
  return out;
}

inline uint32_t le16(const Bytes& b, size_t at) {
  return b.at(at) | (b.at(at + 1) << 8);
}
inline uint32_t le32(const Bytes& b, size_t at) {
  return le16(b, at) | (le16(b, at + 2) << 16);
}

// A stream that rejects every write: a file opened for reading only.
inline std::FILE* read_only_stream() {
  return std::fopen("/dev/null", "rb");
}

}  // namespace tarnel::testing
