// Red, green, blue pixels to blue, green, red, as BMP and Targa files store them.
#pragma once

#include <cstdint>

#include "core/cpu_features.h"
#include "core/decompressor.h"

namespace tarnel {

// Writes `pixels` pixels of `in` (R, G, B) to `out` (B, G, R); both hold 3 x pixels bytes and
// do not overlap.
using RgbToBgrRow = void (*)(const Sample* in, Sample* out, int32_t pixels);

struct PixelOrderKernels {
  RgbToBgrRow rgb_to_bgr;
};

// The table for `level`: a byte-shuffle one from Avx2Bmi2 on x86-64, else the plain one. A level
// above what this build holds or the processor runs gives the table of the best level below it.
const PixelOrderKernels& pixel_order_kernels_for(KernelLevel level);

}  // namespace tarnel
