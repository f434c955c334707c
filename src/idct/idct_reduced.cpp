// The reduced-size inverse DCTs for output scaled by 1/2, 1/4 and 1/8: 4x4, 2x2 and 1x1 samples
// straight from an 8x8 block, in the fixed-point conventions of the accurate transform (13-bit
// constants, 2 extra fraction bits in a 16-bit workspace), with PlainMultipliers.
//
// The 4x4 transform never reads row or column 4, the 2x2 transform never reads rows and columns
// 2, 4 and 6, and the 1x1 transform reads only the DC coefficient. The DC term is shifted left
// by 14 (4x4) or 15 (2x2) instead of 13, and every descaling shift has one bit more (12 and 19,
// 13 and 20), to account for the scale of the smaller transforms.
#include <cstdint>
#include <initializer_list>

#include "idct/idct_routines.h"

namespace tarnel {
namespace {

using idct_detail::clamp;
using idct_detail::low16;
using idct_detail::low32;

// Formed in 64 bits and cut to 32 before each shift: the wrapping results of 32-bit arithmetic.
struct Four {
  int64_t a[4];
};

inline Four butterfly4(int64_t p0, int64_t p1, int64_t p2, int64_t p3, int64_t p5, int64_t p6,
                       int64_t p7) {
  int64_t t0 = p0 * 16384;  // shifted left by 14
  int64_t t2 = p2 * 15137 + p6 * -6270;
  int64_t t10 = t0 + t2;
  int64_t t12 = t0 - t2;
  int64_t u0 = p7 * -1730 + p5 * 11893 + p3 * -17799 + p1 * 8697;
  int64_t u2 = p7 * -4176 + p5 * -4926 + p3 * 7373 + p1 * 20995;
  return Four{{t10 + u2, t12 + u0, t12 - u0, t10 - u2}};
}

struct Two {
  int64_t b[2];
};

inline Two butterfly2(int64_t p0, int64_t p1, int64_t p3, int64_t p5, int64_t p7) {
  int64_t t10 = p0 * 32768;  // shifted left by 15
  int64_t u0 = p7 * -5906 + p5 * 6967 + p3 * -10426 + p1 * 29692;
  return Two{{t10 + u0, t10 - u0}};
}

}  // namespace

void reduced_idct_4x4(Decompressor& d, ComponentInfo& component, const CoefBlock& block,
                      SampleArray output, Dimension output_column) {
  const auto* q = static_cast<const int16_t*>(component.idct_table);
  const Sample* limit = idct_detail::clamp_table(d);
  int16_t ws[4 * 8];  // column 4 is neither written nor read

  auto deq = [&](int i) -> int64_t { return low16(block[i] * q[i]); };

  for (int c = 0; c < 8; ++c) {
    if (c == 4) continue;
    if (block[8 + c] == 0 && block[16 + c] == 0 && block[24 + c] == 0 && block[40 + c] == 0 &&
        block[48 + c] == 0 && block[56 + c] == 0) {
      int16_t dc = low16(low16(block[c] * q[c]) * 4);
      for (int r = 0; r < 4; ++r) ws[8 * r + c] = dc;
      continue;
    }
    Four f = butterfly4(deq(c), deq(8 + c), deq(16 + c), deq(24 + c), deq(40 + c), deq(48 + c),
                        deq(56 + c));
    for (int k = 0; k < 4; ++k) ws[8 * k + c] = low16(low32(f.a[k] + 2048) >> 12);
  }

  for (int r = 0; r < 4; ++r) {
    const int16_t* w = ws + 8 * r;
    Sample* out = output[r] + output_column;
    if (w[1] == 0 && w[2] == 0 && w[3] == 0 && w[5] == 0 && w[6] == 0 && w[7] == 0) {
      Sample s = clamp(limit, (w[0] + 16) >> 5);
      for (int k = 0; k < 4; ++k) out[k] = s;
      continue;
    }
    Four f = butterfly4(w[0], w[1], w[2], w[3], w[5], w[6], w[7]);
    for (int k = 0; k < 4; ++k) out[k] = clamp(limit, low32(f.a[k] + 262144) >> 19);
  }
}

void reduced_idct_2x2(Decompressor& d, ComponentInfo& component, const CoefBlock& block,
                      SampleArray output, Dimension output_column) {
  const auto* q = static_cast<const int16_t*>(component.idct_table);
  const Sample* limit = idct_detail::clamp_table(d);
  int16_t ws[2 * 8];  // columns 2, 4 and 6 are neither written nor read

  auto deq = [&](int i) -> int64_t { return low16(block[i] * q[i]); };

  for (int c : {0, 1, 3, 5, 7}) {
    if (block[8 + c] == 0 && block[24 + c] == 0 && block[40 + c] == 0 && block[56 + c] == 0) {
      int16_t dc = low16(low16(block[c] * q[c]) * 4);
      ws[c] = dc;
      ws[8 + c] = dc;
      continue;
    }
    Two t = butterfly2(deq(c), deq(8 + c), deq(24 + c), deq(40 + c), deq(56 + c));
    for (int k = 0; k < 2; ++k) ws[8 * k + c] = low16(low32(t.b[k] + 4096) >> 13);
  }

  for (int r = 0; r < 2; ++r) {
    const int16_t* w = ws + 8 * r;
    Sample* out = output[r] + output_column;
    if (w[1] == 0 && w[3] == 0 && w[5] == 0 && w[7] == 0) {
      Sample s = clamp(limit, (w[0] + 16) >> 5);
      out[0] = s;
      out[1] = s;
      continue;
    }
    Two t = butterfly2(w[0], w[1], w[3], w[5], w[7]);
    for (int k = 0; k < 2; ++k) out[k] = clamp(limit, low32(t.b[k] + 524288) >> 20);
  }
}

void reduced_idct_1x1(Decompressor& d, ComponentInfo& component, const CoefBlock& block,
                      SampleArray output, Dimension output_column) {
  const auto* q = static_cast<const int16_t*>(component.idct_table);
  int32_t dc = low16(block[0] * q[0]);
  output[0][output_column] = clamp(idct_detail::clamp_table(d), (dc + 4) >> 3);
}

}  // namespace tarnel
