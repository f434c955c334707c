// The floating-point inverse DCT: the scaled 5-multiplication factorisation in single precision,
// with the transform's scale factors folded into the FloatMultipliers table. Only the final
// conversion to integers rounds.
#include <cstdint>

#include "idct/idct_routines.h"

namespace tarnel {
namespace {

using idct_detail::clamp;

inline void butterfly(const float x[8], float y[8]) {
  // Even part.
  float t10 = x[0] + x[4];
  float t11 = x[0] - x[4];
  float t13 = x[2] + x[6];
  float t12 = (x[2] - x[6]) * 1.414213562f - t13;
  float e0 = t10 + t13;
  float e3 = t10 - t13;
  float e1 = t11 + t12;
  float e2 = t11 - t12;

  // Odd part.
  float z13 = x[5] + x[3];
  float z10 = x[5] - x[3];
  float z11 = x[1] + x[7];
  float z12 = x[1] - x[7];
  float o7 = z11 + z13;
  float u11 = (z11 - z13) * 1.414213562f;
  float z5 = (z10 + z12) * 1.847759065f;
  float u10 = 1.082392200f * z12 - z5;
  float u12 = -2.613125930f * z10 + z5;
  float o6 = u12 - o7;
  float o5 = u11 - o6;
  float o4 = u10 + o5;

  y[0] = e0 + o7;
  y[7] = e0 - o7;
  y[1] = e1 + o6;
  y[6] = e1 - o6;
  y[2] = e2 + o5;
  y[5] = e2 - o5;
  y[4] = e3 + o4;
  y[3] = e3 - o4;
}

// Truncation toward zero to 32 bits. Only corrupt data reaches beyond the 32-bit range (whose
// conversion C++ leaves undefined); such values are held at the nearest 32-bit limit.
inline int32_t truncate32(float v) {
  if (v >= 2147483648.0f) return INT32_MAX;
  if (v <= -2147483648.0f) return INT32_MIN;
  return static_cast<int32_t>(v);
}

}  // namespace

void float_idct(Decompressor& d, ComponentInfo& component, const CoefBlock& block,
                SampleArray output, Dimension output_column) {
  const auto* q = static_cast<const float*>(component.idct_table);
  const Sample* limit = idct_detail::clamp_table(d);
  float ws[64];

  // Pass 1: columns.
  for (int c = 0; c < 8; ++c) {
    if (block[8 + c] == 0 && block[16 + c] == 0 && block[24 + c] == 0 && block[32 + c] == 0 &&
        block[40 + c] == 0 && block[48 + c] == 0 && block[56 + c] == 0) {
      float dc = static_cast<float>(block[c]) * q[c];
      for (int r = 0; r < 8; ++r) ws[8 * r + c] = dc;
      continue;
    }
    float x[8], y[8];
    for (int r = 0; r < 8; ++r) x[r] = static_cast<float>(block[8 * r + c]) * q[8 * r + c];
    butterfly(x, y);
    for (int r = 0; r < 8; ++r) ws[8 * r + c] = y[r];
  }

  // Pass 2: rows, no shortcut; (trunc(y) + 4) >> 3 removes the 8x8 normalisation.
  for (int r = 0; r < 8; ++r) {
    float y[8];
    butterfly(ws + 8 * r, y);
    Sample* out = output[r] + output_column;
    for (int k = 0; k < 8; ++k) {
      int32_t t = truncate32(y[k]);
      // Add 4 without overflowing at the upper limit: the sum is formed in 64 bits and cut.
      out[k] = clamp(limit, idct_detail::low32(static_cast<int64_t>(t) + 4) >> 3);
    }
  }
}

}  // namespace tarnel
