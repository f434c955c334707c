// The one-pass quantizer's Floyd-Steinberg rows of three components in AVX2, giving the same
// indices and accumulators as the plain rows; chosen only where the processor has AVX2.
#pragma once

#include <cstdint>

#include "core/decompressor.h"

namespace tarnel {

// One row of `width` pixels of three interleaved samples at s, indices to o. acc[i][x] is the
// accumulator of component i at column x (acc[i][-1] and acc[i][width] are the guards). table
// holds, per component and value v (entry 256 i + v), the value's share of the colour index in
// its low 16 bits and v minus its level in its high 16 bits. Right to left when `reverse`.
void diffuse_three_row_avx2(const Sample* s, Sample* o, int16_t* const acc[3],
                            const uint32_t* table, int width, bool reverse);

// Ordered dithering of one row of three components: pixel x takes the sum over i of
// table[s_i + offsets[x mod 16][i]], where the offsets hold the dither offset of component i plus
// the position of its value 0 in `table` (lane 3 of each offset entry is read but not used: it
// must keep table[sample + lane 3] inside the table).
void dither_three_row_avx2(const Sample* s, Sample* o, const uint32_t* table,
                           const int32_t (*offsets)[4], int width);

}  // namespace tarnel
