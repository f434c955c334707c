// Vector instruction sets the post-processing kernels can use, and the level a module takes
// when it is created.
#pragma once

#include <cstdint>

namespace tarnel {

// Ordered: a level includes everything below it.
enum class SimdLevel : uint8_t { Scalar, Sse2, Avx2 };

// The best level this processor runs, found once: Avx2 where the processor has it, else Sse2 on
// x86-64 (always present there), else Scalar.
SimdLevel detected_simd_level();

// The highest level modules may choose. Tests lower it to force a path (Scalar forces the plain
// code everywhere); it applies to modules created afterwards. Default: no cap.
inline SimdLevel simd_level_override = SimdLevel::Avx2;

// The level a module created now uses: the detected one, capped by simd_level_override.
// Example: on an AVX2 processor with the override at Sse2, Sse2.
SimdLevel active_simd_level();

}  // namespace tarnel
