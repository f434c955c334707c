// The kernel levels: the instruction sets the vector kernels of each subsystem are written for,
// and the level a module takes when it is created.
#pragma once

#include <cstdint>

namespace tarnel {

// Ordered: a level includes everything below it. Avx2Bmi2 needs both AVX2 and BMI2.
enum class KernelLevel : uint8_t { Scalar, Sse2, Avx2Bmi2 };

// The best level this processor runs, found once: Avx2Bmi2 where the processor has AVX2 and BMI2,
// else Sse2 on x86-64 (always present there), else Scalar.
KernelLevel detected_kernel_level();

// The highest level modules may choose. Tests lower it to force a path (Scalar forces the plain
// code everywhere); it applies to modules created afterwards. Default: no cap.
inline KernelLevel kernel_level_override = KernelLevel::Avx2Bmi2;

// The level a module created now uses: the detected one, capped by kernel_level_override.
// Example: on an AVX2 processor with the override at Sse2, Sse2.
KernelLevel active_kernel_level();

}  // namespace tarnel
