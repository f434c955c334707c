// The six inverse-DCT routines and what they share: the multiplier-table kinds, the scale
// tables of the fast and floating-point methods, and the clamping through the range-limit table.
#pragma once

#include <cstdint>

#include "core/decompressor.h"
#include "core/modules.h"

namespace tarnel {

// The form of a component's multiplier table (256 bytes, 64 entries in natural order).
enum MultiplierKind : int16_t {
  PlainMultipliers = 0,   // 16-bit: the quantization value
  ScaledMultipliers = 1,  // 16-bit: (q x FAST_IDCT_SCALE[i] + 2048) >> 12
  FloatMultipliers = 2,   // float: q x FLOAT_IDCT_SCALE[row] x FLOAT_IDCT_SCALE[column]
};

// Entry 8u + v = 16384 x s(u) x s(v) rounded, s(0) = 1, s(k) = sqrt(2) x cos(k x pi / 16).
extern const int16_t FAST_IDCT_SCALE[64];
// s(k) for k = 0..7.
extern const double FLOAT_IDCT_SCALE[8];

// 8x8 output, 13-bit fixed-point constants, PlainMultipliers.
void accurate_idct(Decompressor& d, ComponentInfo& component, const CoefBlock& block,
                   SampleArray output, Dimension output_column);
// 8x8 output, 16-bit arithmetic with 8-bit constants, ScaledMultipliers.
void fast_idct(Decompressor& d, ComponentInfo& component, const CoefBlock& block,
               SampleArray output, Dimension output_column);
// 8x8 output, single precision, FloatMultipliers.
void float_idct(Decompressor& d, ComponentInfo& component, const CoefBlock& block,
                SampleArray output, Dimension output_column);
// 4x4, 2x2 and 1x1 output from an 8x8 block, PlainMultipliers.
void reduced_idct_4x4(Decompressor& d, ComponentInfo& component, const CoefBlock& block,
                      SampleArray output, Dimension output_column);
void reduced_idct_2x2(Decompressor& d, ComponentInfo& component, const CoefBlock& block,
                      SampleArray output, Dimension output_column);
void reduced_idct_1x1(Decompressor& d, ComponentInfo& component, const CoefBlock& block,
                      SampleArray output, Dimension output_column);

namespace idct_detail {

// The clamped sample of a descaled value v centred on zero: the range-limit byte at
// 128 + (v & 1023). From -512 to 511 this is v + 128 limited to 0..255; beyond, it wraps
// (v = 600 reads entry 728, which is 0) but never leaves the table.
inline const Sample* clamp_table(const Decompressor& d) {
  return d.range_limit + SAMPLE_CENTER;
}
inline Sample clamp(const Sample* table, int32_t v) {
  return table[v & 1023];
}

// The low 16 bits of a 32-bit value, as a signed value.
inline int16_t low16(int32_t v) {
  return static_cast<int16_t>(v);
}
// The low 32 bits of a wide value, as a 32-bit machine would keep them.
inline int32_t low32(int64_t v) {
  return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(v)));
}

}  // namespace idct_detail
}  // namespace tarnel
