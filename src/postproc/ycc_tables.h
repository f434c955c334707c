// The YCbCr to RGB lookup tables shared by the colour converter and the merged upsampler.
#pragma once

#include <cstdint>

#include "core/decompressor.h"

namespace tarnel {

// For index i with x = i - 128, in 16-bit fixed point (constants scaled by 2^16):
//   cr_to_r[i] = (91881 x + 32768) >> 16        (1.40200)
//   cb_to_b[i] = (116130 x + 32768) >> 16       (1.77200)
//   cr_to_g[i] = -46802 x                        (0.71414, left unshifted)
//   cb_to_g[i] = -22554 x + 32768                (0.34414, carries the rounding half)
// The green terms are added before one rounding shift: G = y + ((cb_to_g + cr_to_g) >> 16).
// Example: Cr = 255 gives x = 127 and cr_to_r = (11668887 + 32768) >> 16 = 178.
struct YccTables {
  int16_t* cr_to_r;
  int16_t* cb_to_b;
  int32_t* cr_to_g;
  int32_t* cb_to_g;
};

// Allocates the four 256-entry tables from POOL_IMAGE and fills them.
void build_ycc_tables(Decompressor& d, YccTables& tables);

}  // namespace tarnel
