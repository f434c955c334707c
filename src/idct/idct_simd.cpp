// The choice of the vector IDCT routines for a level, never above what the processor runs.
#include "idct/idct_simd.h"

#include <cstring>

#include "idct/idct_routines.h"

namespace tarnel {

namespace {

// The level actually usable: the one asked for, but never above what the processor runs.
KernelLevel usable(KernelLevel level) {
  KernelLevel detected = detected_kernel_level();
  return level < detected ? level : detected;
}

}  // namespace

IdctRoutine accurate_idct_for(KernelLevel level) {
#if TARNEL_IDCT_X86
  switch (usable(level)) {
    case KernelLevel::Avx2Bmi2:
      return accurate_idct_avx2;
    case KernelLevel::Sse2:
      return accurate_idct_sse2;
    case KernelLevel::Scalar:
      break;
  }
#else
  (void)usable(level);
#endif
  return accurate_idct;
}

IdctRoutine fast_idct_for(KernelLevel level) {
#if TARNEL_IDCT_X86
  switch (usable(level)) {
    case KernelLevel::Avx2Bmi2:
      return fast_idct_avx2;
    case KernelLevel::Sse2:
      return fast_idct_sse2;
    case KernelLevel::Scalar:
      break;
  }
#else
  (void)usable(level);
#endif
  return fast_idct;
}

IdctRoutine float_idct_for(KernelLevel level) {
#if TARNEL_IDCT_X86
  switch (usable(level)) {
    case KernelLevel::Avx2Bmi2:
      return float_idct_avx2;
    case KernelLevel::Sse2:
      return float_idct_sse2;
    case KernelLevel::Scalar:
      break;
  }
#else
  (void)usable(level);
#endif
  return float_idct;
}

IdctRoutine reduced_idct_4x4_for(KernelLevel level) {
#if TARNEL_IDCT_X86
  switch (usable(level)) {
    case KernelLevel::Avx2Bmi2:
      return reduced_idct_4x4_avx2;
    case KernelLevel::Sse2:
      return reduced_idct_4x4_sse2;
    case KernelLevel::Scalar:
      break;
  }
#else
  (void)usable(level);
#endif
  return reduced_idct_4x4;
}

IdctRoutine reduced_idct_2x2_for(KernelLevel level) {
#if TARNEL_IDCT_X86
  switch (usable(level)) {
    case KernelLevel::Avx2Bmi2:
      return reduced_idct_2x2_avx2;
    case KernelLevel::Sse2:
      return reduced_idct_2x2_sse2;
    case KernelLevel::Scalar:
      break;
  }
#else
  (void)usable(level);
#endif
  return reduced_idct_2x2;
}

namespace {

void clear_blocks_plain(CoefBlock* blocks, int count) {
  std::memset(blocks, 0, sizeof(CoefBlock) * static_cast<size_t>(count));
}

}  // namespace

ClearBlocks clear_blocks_for(KernelLevel level) {
#if TARNEL_IDCT_X86
  switch (usable(level)) {
    case KernelLevel::Avx2Bmi2:
      return clear_blocks_avx2;
    case KernelLevel::Sse2:
      return clear_blocks_sse2;
    case KernelLevel::Scalar:
      break;
  }
#else
  (void)usable(level);
#endif
  return clear_blocks_plain;
}

}  // namespace tarnel
