// The inverse-DCT kernel table: per level the 8x8 accurate, fast and floating-point routines, the
// 4x4, 2x2 and 1x1 ones, and the clearing of the coefficient buffer. Every vector routine gives
// exactly the samples of its scalar twin for every block and every multiplier table, wrap-around
// of corrupt values included; they differ only in speed.
#pragma once

#include <cstdint>

#include "core/cpu_features.h"
#include "core/decompressor.h"
#include "core/modules.h"

// Vector routines exist for x86-64 built with GCC or Clang (SSE2 is part of the architecture;
// AVX2 code is compiled per function and used only where the processor has it).
#if defined(__x86_64__) && defined(__GNUC__)
#define TARNEL_IDCT_X86 1
#else
#define TARNEL_IDCT_X86 0
#endif

namespace tarnel {

// Zeroes `count` consecutive coefficient blocks (the coefficient controller's MCU buffer before
// each MCU is decoded), with the widest stores of the level.
using ClearBlocks = void (*)(CoefBlock* blocks, int count);

struct IdctKernels {
  IdctRoutine accurate;     // 8x8, PlainMultipliers
  IdctRoutine fast;         // 8x8, ScaledMultipliers
  IdctRoutine floating;     // 8x8, FloatMultipliers
  IdctRoutine reduced_4x4;  // PlainMultipliers
  IdctRoutine reduced_2x2;  // PlainMultipliers
  IdctRoutine reduced_1x1;  // PlainMultipliers; the same plain routine at every level
  ClearBlocks clear_blocks;
};

// The table for `level`; a level above what this build holds or the processor runs gives the
// table of the best level below it. Modules take it once, when they are created.
const IdctKernels& idct_kernels_for(KernelLevel level);

#if TARNEL_IDCT_X86
// The vector tables, defined in their own files: SSE2, and AVX2 (which needs no BMI2).
extern const IdctKernels sse2_idct_kernels;
extern const IdctKernels avx2_idct_kernels;
#endif

}  // namespace tarnel
