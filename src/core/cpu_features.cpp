#include "core/cpu_features.h"

namespace tarnel {

namespace {

SimdLevel detect() {
#if defined(__x86_64__)
  __builtin_cpu_init();
  // The Avx2 kernels also use BMI2 (bit extraction), present on every processor with AVX2 so far.
  if (__builtin_cpu_supports("avx2") && __builtin_cpu_supports("bmi2")) return SimdLevel::Avx2;
  return SimdLevel::Sse2;
#else
  return SimdLevel::Scalar;
#endif
}

}  // namespace

SimdLevel detected_simd_level() {
  static const SimdLevel level = detect();
  return level;
}

SimdLevel active_simd_level() {
  const SimdLevel found = detected_simd_level();
  return simd_level_override < found ? simd_level_override : found;
}

}  // namespace tarnel
