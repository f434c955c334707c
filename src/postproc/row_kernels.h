// The per-row inner loops of upsampling and YCbCr to RGB conversion, in one plain version and
// in vector versions that give the same bytes. A module takes the set for active_kernel_level()
// when it is created and calls the rows through it.
#pragma once

#include <cstdint>
#include <cstring>

#include "core/cpu_features.h"
#include "core/decompressor.h"
#include "postproc/ycc_tables.h"

namespace tarnel {

// What the colour rows read besides the samples: the tables and the clamp table.
struct YccContext {
  const YccTables* tables;
  const Sample* limit;  // Decompressor::range_limit
};

struct RowKernels {
  // Each input sample twice, until at least `width` samples are written (a last pair may end
  // one sample beyond `width`): 7 9 -> 7 7 9 9.
  void (*double_row)(const Sample* in, Sample* out, int width);
  // Smooth 2x1 of one row of w >= 2 samples into 2w samples.
  void (*smooth_2x1_row)(const Sample* s, Sample* o, int w);
  // Smooth 2x2 of one output row from the near row s and the far row n, w >= 2.
  void (*smooth_2x2_row)(const Sample* s, const Sample* n, Sample* o, int w);
  // `width` pixels of R, G, B from full-resolution Y, Cb, Cr.
  void (*ycc_rgb_row)(const YccContext& c, const Sample* y, const Sample* cb, const Sample* cr,
                      Sample* out, int width);
  // `width` pixels from Y and half-width Cb, Cr: pixels 2p and 2p + 1 share chroma sample p.
  void (*merged_2x1_row)(const YccContext& c, const Sample* y, const Sample* cb, const Sample* cr,
                         Sample* out, int width);
  // Two output rows from Y rows y0, y1 sharing the half-width chroma row.
  void (*merged_2x2_row)(const YccContext& c, const Sample* y0, const Sample* y1, const Sample* cb,
                         const Sample* cr, Sample* out0, Sample* out1, int width);
  // The same pair of rows one at a time: `first` writes row y0 and may keep what the chroma row
  // gives in `held` (3 x width bytes, its layout the set's own); `second` then writes row y1 from
  // `held` and the same chroma row. Together they give the bytes of merged_2x2_row.
  void (*merged_2x2_first)(const YccContext& c, const Sample* y0, const Sample* cb,
                           const Sample* cr, Sample* out0, Sample* held, int width);
  void (*merged_2x2_second)(const YccContext& c, const Sample* y1, const Sample* cb,
                            const Sample* cr, const Sample* held, Sample* out1, int width);
  // The five colour rows above writing each pixel blue, green, red: the same bytes with the
  // first and the third of every pixel exchanged (the order BMP and Targa files store).
  decltype(ycc_rgb_row) ycc_bgr_row;
  decltype(merged_2x1_row) merged_2x1_bgr_row;
  decltype(merged_2x2_row) merged_2x2_bgr_row;
  decltype(merged_2x2_first) merged_2x2_bgr_first;
  decltype(merged_2x2_second) merged_2x2_bgr_second;
};

// Whether the colour rows write blue, green, red: RGB output, unquantized, asked for BGR.
inline bool bgr_pixels(const Decompressor& d) {
  return d.bgr_order && !d.quantize && d.output_color_space == ColorSpace::RGB;
}

// The set for `level`; a level above what this build holds or the processor runs gives the set
// of the best level below it.
const RowKernels& row_kernels_for(KernelLevel level);

// The vector sets, defined in their own files (x86-64 only).
extern const RowKernels sse2_row_kernels;
extern const RowKernels avx2_row_kernels;

// Plain pieces shared by every set: the vector versions run them at the row ends and tails.
namespace scalar {

inline void double_row(const Sample* in, Sample* out, int width) {
  for (int j = 0; j < width; j += 2) {
    Sample v = *in++;
    out[0] = v;
    out[1] = v;
    out += 2;
  }
}

// Smooth 2x1 output pairs 2k, 2k + 1 for first <= k < last (1 <= first, last <= w - 1).
inline void smooth_2x1_middle(const Sample* s, Sample* o, int first, int last) {
  for (int k = first; k < last; ++k) {
    const int now = s[k] * 3;
    o[2 * k] = static_cast<Sample>((now + s[k - 1] + 1) >> 2);
    o[2 * k + 1] = static_cast<Sample>((now + s[k + 1] + 2) >> 2);
  }
}
// The same outputs taken per sample boundary: o[2k + 1] (near k) and o[2k + 2] (near k + 1)
// for first <= k < last (last <= w - 1), the form the vector code uses.
inline void smooth_2x1_pairs(const Sample* s, Sample* o, int first, int last) {
  for (int k = first; k < last; ++k) {
    o[2 * k + 1] = static_cast<Sample>((s[k] * 3 + s[k + 1] + 2) >> 2);
    o[2 * k + 2] = static_cast<Sample>((s[k + 1] * 3 + s[k] + 1) >> 2);
  }
}
inline void smooth_2x1_ends(const Sample* s, Sample* o, int w) {
  o[0] = s[0];
  o[1] = static_cast<Sample>((s[0] * 3 + s[1] + 2) >> 2);
  o[2 * w - 2] = static_cast<Sample>((s[w - 1] * 3 + s[w - 2] + 1) >> 2);
  o[2 * w - 1] = s[w - 1];
}

// Column sum of smooth 2x2: 3 near + far, at most 1020.
inline int column(const Sample* s, const Sample* n, int k) {
  return static_cast<int16_t>(s[k] * 3 + n[k]);
}
inline void smooth_2x2_middle(const Sample* s, const Sample* n, Sample* o, int first, int last) {
  for (int k = first; k < last; ++k) {
    const int now = column(s, n, k);
    o[2 * k] = static_cast<Sample>((now * 3 + column(s, n, k - 1) + 8) >> 4);
    o[2 * k + 1] = static_cast<Sample>((now * 3 + column(s, n, k + 1) + 7) >> 4);
  }
}
// The same outputs taken per column boundary: o[2k + 1] (near k) and o[2k + 2] (near k + 1)
// for first <= k < last (last <= w - 1), the form the vector code uses.
inline void smooth_2x2_pairs(const Sample* s, const Sample* n, Sample* o, int first, int last) {
  for (int k = first; k < last; ++k) {
    const int left = column(s, n, k), right = column(s, n, k + 1);
    o[2 * k + 1] = static_cast<Sample>((left * 3 + right + 7) >> 4);
    o[2 * k + 2] = static_cast<Sample>((right * 3 + left + 8) >> 4);
  }
}
inline void smooth_2x2_ends(const Sample* s, const Sample* n, Sample* o, int w) {
  o[0] = static_cast<Sample>((column(s, n, 0) * 4 + 8) >> 4);
  o[1] = static_cast<Sample>((column(s, n, 0) * 3 + column(s, n, 1) + 7) >> 4);
  o[2 * w - 2] = static_cast<Sample>((column(s, n, w - 1) * 3 + column(s, n, w - 2) + 8) >> 4);
  o[2 * w - 1] = static_cast<Sample>((column(s, n, w - 1) * 4 + 7) >> 4);
}

template <bool Bgr = false>
inline void ycc_rgb_row(const YccContext& c, const Sample* y_row, const Sample* cb_row,
                        const Sample* cr_row, Sample* out, int width) {
  const YccTables& t = *c.tables;
  const Sample* limit = c.limit;
  for (int j = 0; j < width; ++j) {
    int y = y_row[j];
    int cb = cb_row[j];
    int cr = cr_row[j];
    out[Bgr ? 2 : 0] = limit[y + t.cr_to_r[cr]];
    out[1] = limit[y + ((t.cb_to_g[cb] + t.cr_to_g[cr]) >> 16)];
    out[Bgr ? 0 : 2] = limit[y + t.cb_to_b[cb]];
    out += 3;
  }
}

template <bool Bgr = false>
inline void merged_2x1_row(const YccContext& c, const Sample* y_in, const Sample* cb_in,
                           const Sample* cr_in, Sample* out, int width) {
  const YccTables& t = *c.tables;
  const Sample* limit = c.limit;
  for (int pair = width >> 1; pair > 0; --pair) {
    int cb = *cb_in++;
    int cr = *cr_in++;
    int red = t.cr_to_r[cr];
    int green = (t.cb_to_g[cb] + t.cr_to_g[cr]) >> 16;
    int blue = t.cb_to_b[cb];
    for (int k = 0; k < 2; ++k) {
      int y = *y_in++;
      out[Bgr ? 2 : 0] = limit[y + red];
      out[1] = limit[y + green];
      out[Bgr ? 0 : 2] = limit[y + blue];
      out += 3;
    }
  }
  if (width & 1) {
    int cb = *cb_in;
    int cr = *cr_in;
    int y = *y_in;
    out[Bgr ? 2 : 0] = limit[y + t.cr_to_r[cr]];
    out[1] = limit[y + ((t.cb_to_g[cb] + t.cr_to_g[cr]) >> 16)];
    out[Bgr ? 0 : 2] = limit[y + t.cb_to_b[cb]];
  }
}

template <bool Bgr = false>
inline void merged_2x2_row(const YccContext& c, const Sample* y0_in, const Sample* y1_in,
                           const Sample* cb_in, const Sample* cr_in, Sample* out0, Sample* out1,
                           int width) {
  const YccTables& t = *c.tables;
  const Sample* limit = c.limit;
  for (int pair = width >> 1; pair > 0; --pair) {
    int cb = *cb_in++;
    int cr = *cr_in++;
    int red = t.cr_to_r[cr];
    int green = (t.cb_to_g[cb] + t.cr_to_g[cr]) >> 16;
    int blue = t.cb_to_b[cb];
    for (int k = 0; k < 2; ++k) {
      int y = *y0_in++;
      out0[Bgr ? 2 : 0] = limit[y + red];
      out0[1] = limit[y + green];
      out0[Bgr ? 0 : 2] = limit[y + blue];
      out0 += 3;
      y = *y1_in++;
      out1[Bgr ? 2 : 0] = limit[y + red];
      out1[1] = limit[y + green];
      out1[Bgr ? 0 : 2] = limit[y + blue];
      out1 += 3;
    }
  }
  if (width & 1) {
    int cb = *cb_in;
    int cr = *cr_in;
    int red = t.cr_to_r[cr];
    int green = (t.cb_to_g[cb] + t.cr_to_g[cr]) >> 16;
    int blue = t.cb_to_b[cb];
    int y = *y0_in;
    out0[Bgr ? 2 : 0] = limit[y + red];
    out0[1] = limit[y + green];
    out0[Bgr ? 0 : 2] = limit[y + blue];
    y = *y1_in;
    out1[Bgr ? 2 : 0] = limit[y + red];
    out1[1] = limit[y + green];
    out1[Bgr ? 0 : 2] = limit[y + blue];
  }
}

// The pair one row at a time: the first row keeps the red, green and blue terms of each chroma
// pair p as three int16_t at held + 6 p (6 bytes per 2 pixels); the second row reads them back.
// With an odd width the last pixel of each row takes its chroma pair alone, as in the 2x1 row.
template <bool Bgr = false>
inline void merged_2x2_first(const YccContext& c, const Sample* y0, const Sample* cb,
                             const Sample* cr, Sample* out0, Sample* held, int width) {
  const YccTables& t = *c.tables;
  const Sample* limit = c.limit;
  for (int pair = width >> 1; pair > 0; --pair) {
    const int b = *cb++;
    const int r = *cr++;
    const int16_t terms[3] = {
        t.cr_to_r[r], static_cast<int16_t>((t.cb_to_g[b] + t.cr_to_g[r]) >> 16), t.cb_to_b[b]};
    std::memcpy(held, terms, sizeof terms);
    held += sizeof terms;
    for (int k = 0; k < 2; ++k) {
      const int y = *y0++;
      out0[Bgr ? 2 : 0] = limit[y + terms[0]];
      out0[1] = limit[y + terms[1]];
      out0[Bgr ? 0 : 2] = limit[y + terms[2]];
      out0 += 3;
    }
  }
  if (width & 1) merged_2x1_row<Bgr>(c, y0, cb, cr, out0, 1);
}
template <bool Bgr = false>
inline void merged_2x2_second(const YccContext& c, const Sample* y1, const Sample* cb,
                              const Sample* cr, const Sample* held, Sample* out1, int width) {
  const Sample* limit = c.limit;
  const int pairs = width >> 1;
  for (int pair = pairs; pair > 0; --pair) {
    int16_t terms[3];
    std::memcpy(terms, held, sizeof terms);
    held += sizeof terms;
    for (int k = 0; k < 2; ++k) {
      const int y = *y1++;
      out1[Bgr ? 2 : 0] = limit[y + terms[0]];
      out1[1] = limit[y + terms[1]];
      out1[Bgr ? 0 : 2] = limit[y + terms[2]];
      out1 += 3;
    }
  }
  if (width & 1) merged_2x1_row<Bgr>(c, y1, cb + pairs, cr + pairs, out1, 1);
}

}  // namespace scalar
}  // namespace tarnel
