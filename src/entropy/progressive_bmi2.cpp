// The MCU decoders of the progressive Huffman decoder compiled with BMI2: shifts by a register
// count in one instruction, with popcnt and tzcnt (every processor with BMI2 has BMI1 and
// POPCNT). No pdep: on some processors that have it, it takes hundreds of cycles. Also with
// AVX2, which the level guarantees: the history masks of refinement scans are byte shuffles.
// Installed at the Avx2Bmi2 level.

#include <bit>
#include <cstdint>
#include <cstring>

#include "entropy/fast_reader.h"
#include "entropy/progressive.h"
#include "errors/error_manager.h"

#if defined(__x86_64__)

#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx2,bmi,bmi2,popcnt"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx2,bmi,bmi2,popcnt")
#endif
#define TARNEL_PROGRESSIVE_BMI2 1
#include "entropy/progressive_steps.h"
#undef TARNEL_PROGRESSIVE_BMI2
#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif

namespace tarnel {

const ProgressiveKernels PROGRESSIVE_BMI2_KERNELS{
    progressive_decode_dc_first, progressive_decode_dc_refine, progressive_decode_ac_first,
    progressive_decode_ac_refine};

}  // namespace tarnel

#endif
