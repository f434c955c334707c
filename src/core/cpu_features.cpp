#include "core/cpu_features.h"

namespace tarnel {

namespace {

KernelLevel detect() {
#if defined(__x86_64__)
  __builtin_cpu_init();
  // The Avx2Bmi2 kernels use AVX2 and BMI2; the progressive Huffman loops of that level are also
  // compiled with BMI1 and POPCNT, which every processor with AVX2 and BMI2 has so far.
  if (__builtin_cpu_supports("avx2") && __builtin_cpu_supports("bmi2") &&
      __builtin_cpu_supports("bmi") && __builtin_cpu_supports("popcnt"))
    return KernelLevel::Avx2Bmi2;
  return KernelLevel::Sse2;
#else
  return KernelLevel::Scalar;
#endif
}

}  // namespace

KernelLevel detected_kernel_level() {
  static const KernelLevel level = detect();
  return level;
}

KernelLevel active_kernel_level() {
  const KernelLevel found = detected_kernel_level();
  return kernel_level_override < found ? kernel_level_override : found;
}

}  // namespace tarnel
