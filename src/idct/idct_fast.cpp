// The fast integer inverse DCT: the scaled 5-multiplication factorisation in 16-bit arithmetic.
// The scale factors of the transform (and a factor 4) are folded into the ScaledMultipliers table,
// the constants have 8 fraction bits, and nothing is rounded.
#include <cstdint>

#include "idct/idct_routines.h"

namespace tarnel {
namespace {

using idct_detail::clamp;
using idct_detail::low16;

// Every quantity is 16-bit and every addition wraps in 16 bits: 30000 + 30000 = -5536.
inline int16_t add(int16_t a, int16_t b) {
  return low16(a + b);
}
inline int16_t sub(int16_t a, int16_t b) {
  return low16(a - b);
}
// v x k in 32 bits, shifted right by 8 without rounding, low 16 bits kept: MUL(-1, 362) = -2.
inline int16_t mul(int16_t v, int32_t k) {
  return low16((v * k) >> 8);
}

inline void butterfly(const int16_t x[8], int16_t y[8]) {
  // Even part.
  int16_t t10 = add(x[0], x[4]);
  int16_t t11 = sub(x[0], x[4]);
  int16_t t13 = add(x[2], x[6]);
  int16_t t12 = sub(mul(sub(x[2], x[6]), 362), t13);
  int16_t e0 = add(t10, t13);
  int16_t e3 = sub(t10, t13);
  int16_t e1 = add(t11, t12);
  int16_t e2 = sub(t11, t12);

  // Odd part.
  int16_t z13 = add(x[5], x[3]);
  int16_t z10 = sub(x[5], x[3]);
  int16_t z11 = add(x[1], x[7]);
  int16_t z12 = sub(x[1], x[7]);
  int16_t o7 = add(z11, z13);
  int16_t u11 = mul(sub(z11, z13), 362);
  int16_t z5 = mul(add(z10, z12), 473);
  int16_t u10 = sub(mul(z12, 277), z5);
  int16_t u12 = add(mul(z10, -669), z5);
  int16_t o6 = sub(u12, o7);
  int16_t o5 = sub(u11, o6);
  int16_t o4 = add(u10, o5);

  y[0] = add(e0, o7);
  y[7] = sub(e0, o7);
  y[1] = add(e1, o6);
  y[6] = sub(e1, o6);
  y[2] = add(e2, o5);
  y[5] = sub(e2, o5);
  y[4] = add(e3, o4);
  y[3] = sub(e3, o4);
}

}  // namespace

void fast_idct(Decompressor& d, ComponentInfo& component, const CoefBlock& block,
               SampleArray output, Dimension output_column) {
  const auto* q = static_cast<const int16_t*>(component.idct_table);
  const Sample* limit = idct_detail::clamp_table(d);
  int16_t ws[64];

  // Pass 1: columns. The table's factor 4 already provides the extra fraction bits.
  for (int c = 0; c < 8; ++c) {
    if (block[8 + c] == 0 && block[16 + c] == 0 && block[24 + c] == 0 && block[32 + c] == 0 &&
        block[40 + c] == 0 && block[48 + c] == 0 && block[56 + c] == 0) {
      int16_t dc = low16(block[c] * q[c]);
      for (int r = 0; r < 8; ++r) ws[8 * r + c] = dc;
      continue;
    }
    int16_t x[8], y[8];
    for (int r = 0; r < 8; ++r) x[r] = low16(block[8 * r + c] * q[8 * r + c]);
    butterfly(x, y);
    for (int r = 0; r < 8; ++r) ws[8 * r + c] = y[r];
  }

  // Pass 2: rows, shifted right by 5 (the 8x8 normalisation and the table's factor 4).
  for (int r = 0; r < 8; ++r) {
    const int16_t* w = ws + 8 * r;
    Sample* out = output[r] + output_column;
    if (w[1] == 0 && w[2] == 0 && w[3] == 0 && w[4] == 0 && w[5] == 0 && w[6] == 0 && w[7] == 0) {
      Sample s = clamp(limit, w[0] >> 5);
      for (int k = 0; k < 8; ++k) out[k] = s;
      continue;
    }
    int16_t y[8];
    butterfly(w, y);
    for (int k = 0; k < 8; ++k) out[k] = clamp(limit, y[k] >> 5);
  }
}

}  // namespace tarnel
