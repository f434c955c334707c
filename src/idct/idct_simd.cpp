// The choice of the vector IDCT routines: the processor's level, found once, limited by the cap.
#include "idct/idct_simd.h"

#include "idct/idct_routines.h"

namespace tarnel {

IdctSimdLevel idct_detected_level() {
#if TARNEL_IDCT_X86
  static const IdctSimdLevel level = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") ? IdctSimdLevel::Avx2 : IdctSimdLevel::Sse2;
  }();
  return level;
#else
  return IdctSimdLevel::Scalar;
#endif
}

IdctSimdLevel idct_active_level() {
  IdctSimdLevel detected = idct_detected_level();
  return idct_simd_cap < detected ? idct_simd_cap : detected;
}

namespace {

// The level actually usable: the one asked for, but never above what the processor runs.
IdctSimdLevel usable(IdctSimdLevel level) {
  IdctSimdLevel detected = idct_detected_level();
  return level < detected ? level : detected;
}

}  // namespace

IdctRoutine accurate_idct_for(IdctSimdLevel level) {
#if TARNEL_IDCT_X86
  switch (usable(level)) {
    case IdctSimdLevel::Avx2:
      return accurate_idct_avx2;
    case IdctSimdLevel::Sse2:
      return accurate_idct_sse2;
    case IdctSimdLevel::Scalar:
      break;
  }
#else
  (void)usable(level);
#endif
  return accurate_idct;
}

IdctRoutine fast_idct_for(IdctSimdLevel level) {
#if TARNEL_IDCT_X86
  switch (usable(level)) {
    case IdctSimdLevel::Avx2:
      return fast_idct_avx2;
    case IdctSimdLevel::Sse2:
      return fast_idct_sse2;
    case IdctSimdLevel::Scalar:
      break;
  }
#else
  (void)usable(level);
#endif
  return fast_idct;
}

IdctRoutine float_idct_for(IdctSimdLevel level) {
#if TARNEL_IDCT_X86
  switch (usable(level)) {
    case IdctSimdLevel::Avx2:
      return float_idct_avx2;
    case IdctSimdLevel::Sse2:
      return float_idct_sse2;
    case IdctSimdLevel::Scalar:
      break;
  }
#else
  (void)usable(level);
#endif
  return float_idct;
}

IdctRoutine reduced_idct_4x4_for(IdctSimdLevel level) {
#if TARNEL_IDCT_X86
  if (usable(level) >= IdctSimdLevel::Sse2) return reduced_idct_4x4_sse2;
#else
  (void)usable(level);
#endif
  return reduced_idct_4x4;
}

}  // namespace tarnel
