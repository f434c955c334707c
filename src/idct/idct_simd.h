// Vector versions of the inverse DCTs (8x8 accurate, fast and floating-point, 4x4 and 2x2) and the
// choice between them. Every vector routine gives exactly the samples of its scalar twin for
// every block and every multiplier table, wrap-around of corrupt values included; they differ
// only in speed.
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

// The routine for a method at a level; a level the processor lacks, or one without a vector
// version of the routine, gives the best one available below it.
IdctRoutine accurate_idct_for(KernelLevel level);
IdctRoutine fast_idct_for(KernelLevel level);
IdctRoutine reduced_idct_4x4_for(KernelLevel level);
IdctRoutine float_idct_for(KernelLevel level);
IdctRoutine reduced_idct_2x2_for(KernelLevel level);

// Zeroes `count` consecutive coefficient blocks (the coefficient controller's MCU buffer before
// each MCU is decoded), with the widest stores of the level.
using ClearBlocks = void (*)(CoefBlock* blocks, int count);
ClearBlocks clear_blocks_for(KernelLevel level);

#if TARNEL_IDCT_X86
// The vector routines themselves. Same form and results as accurate_idct, fast_idct,
// float_idct, reduced_idct_4x4 and reduced_idct_2x2.
void accurate_idct_sse2(Decompressor& d, ComponentInfo& component, const CoefBlock& block,
                        SampleArray output, Dimension output_column);
void accurate_idct_avx2(Decompressor& d, ComponentInfo& component, const CoefBlock& block,
                        SampleArray output, Dimension output_column);
void fast_idct_sse2(Decompressor& d, ComponentInfo& component, const CoefBlock& block,
                    SampleArray output, Dimension output_column);
void fast_idct_avx2(Decompressor& d, ComponentInfo& component, const CoefBlock& block,
                    SampleArray output, Dimension output_column);
void float_idct_sse2(Decompressor& d, ComponentInfo& component, const CoefBlock& block,
                     SampleArray output, Dimension output_column);
void float_idct_avx2(Decompressor& d, ComponentInfo& component, const CoefBlock& block,
                     SampleArray output, Dimension output_column);
void reduced_idct_4x4_sse2(Decompressor& d, ComponentInfo& component, const CoefBlock& block,
                           SampleArray output, Dimension output_column);
void reduced_idct_4x4_avx2(Decompressor& d, ComponentInfo& component, const CoefBlock& block,
                           SampleArray output, Dimension output_column);
void reduced_idct_2x2_sse2(Decompressor& d, ComponentInfo& component, const CoefBlock& block,
                           SampleArray output, Dimension output_column);
void reduced_idct_2x2_avx2(Decompressor& d, ComponentInfo& component, const CoefBlock& block,
                           SampleArray output, Dimension output_column);
void clear_blocks_sse2(CoefBlock* blocks, int count);
void clear_blocks_avx2(CoefBlock* blocks, int count);
#endif

}  // namespace tarnel
