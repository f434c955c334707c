// The accurate integer inverse DCT: a separable 8x8 transform with 13-bit fixed-point constants
// (the factorisation with 12 multiplications per 8 points), columns first, then rows, with two
// extra fraction bits kept in the 16-bit workspace between the passes.
#include <cstdint>

#include "idct/idct_routines.h"

namespace tarnel {
namespace {

using idct_detail::clamp;
using idct_detail::low16;
using idct_detail::low32;

// The butterfly's quantities are 32-bit on the reference machine. They are formed here in 64
// bits and cut to their low 32 bits (low32) before every right shift, which gives the wrapping
// results of 32-bit arithmetic without signed overflow.
struct Butterfly {
  int64_t y[8];
};

inline Butterfly butterfly(int64_t x0, int64_t x1, int64_t x2, int64_t x3, int64_t x4, int64_t x5,
                           int64_t x6, int64_t x7) {
  // Even part.
  int64_t z1 = (x2 + x6) * 4433;
  int64_t e2 = z1 + x6 * -15137;
  int64_t e3 = z1 + x2 * 6270;
  int64_t e0 = (x0 + x4) * 8192;  // shifted left by 13
  int64_t e1 = (x0 - x4) * 8192;
  int64_t s10 = e0 + e3;
  int64_t s13 = e0 - e3;
  int64_t s11 = e1 + e2;
  int64_t s12 = e1 - e2;

  // Odd part.
  int64_t o0 = x7, o1 = x5, o2 = x3, o3 = x1;
  z1 = o0 + o3;
  int64_t z2 = o1 + o2;
  int64_t z3 = o0 + o2;
  int64_t z4 = o1 + o3;
  int64_t z5 = (z3 + z4) * 9633;
  o0 *= 2446;
  o1 *= 16819;
  o2 *= 25172;
  o3 *= 12299;
  z1 *= -7373;
  z2 *= -20995;
  z3 *= -16069;
  z4 *= -3196;
  z3 += z5;
  z4 += z5;
  o0 += z1 + z3;
  o1 += z2 + z4;
  o2 += z2 + z3;
  o3 += z1 + z4;

  return Butterfly{
      {s10 + o3, s11 + o2, s12 + o1, s13 + o0, s13 - o0, s12 - o1, s11 - o2, s10 - o3}};
}

}  // namespace

void accurate_idct(Decompressor& d, ComponentInfo& component, const CoefBlock& block,
                   SampleArray output, Dimension output_column) {
  const auto* q = static_cast<const int16_t*>(component.idct_table);
  const Sample* limit = idct_detail::clamp_table(d);
  int16_t ws[64];

  // Pass 1: columns into the workspace, descaled by 11 bits (2 fraction bits kept).
  for (int c = 0; c < 8; ++c) {
    if (block[8 + c] == 0 && block[16 + c] == 0 && block[24 + c] == 0 && block[32 + c] == 0 &&
        block[40 + c] == 0 && block[48 + c] == 0 && block[56 + c] == 0) {
      // A DC-only column: (p x 2^13 + 1024) >> 11 = 4p, kept in 16 bits.
      int16_t dc = low16(low16(block[c] * q[c]) * 4);
      for (int r = 0; r < 8; ++r) ws[8 * r + c] = dc;
      continue;
    }
    int64_t x[8];
    for (int r = 0; r < 8; ++r) x[r] = low16(block[8 * r + c] * q[8 * r + c]);
    Butterfly b = butterfly(x[0], x[1], x[2], x[3], x[4], x[5], x[6], x[7]);
    for (int r = 0; r < 8; ++r) ws[8 * r + c] = low16(low32(b.y[r] + 1024) >> 11);
  }

  // Pass 2: rows into samples, descaled by 18 bits (13 + 2 + 3 for the 8x8 normalisation).
  for (int r = 0; r < 8; ++r) {
    const int16_t* w = ws + 8 * r;
    Sample* out = output[r] + output_column;
    if (w[1] == 0 && w[2] == 0 && w[3] == 0 && w[4] == 0 && w[5] == 0 && w[6] == 0 && w[7] == 0) {
      // (w x 2^13 + 2^17) >> 18 = (w + 16) >> 5.
      Sample s = clamp(limit, (w[0] + 16) >> 5);
      for (int k = 0; k < 8; ++k) out[k] = s;
      continue;
    }
    Butterfly b = butterfly(w[0], w[1], w[2], w[3], w[4], w[5], w[6], w[7]);
    for (int k = 0; k < 8; ++k) out[k] = clamp(limit, low32(b.y[k] + 131072) >> 18);
  }
}

}  // namespace tarnel
