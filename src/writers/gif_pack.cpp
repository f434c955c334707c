// The plain GIF code set and the choice of a set by level.
#include "writers/gif_pack.h"

namespace tarnel {
namespace {

const GifPackKernels scalar_gif_pack_kernels = {scalar::widen_samples, scalar::pack_codes, nullptr,
                                                scalar::cut_blocks};

}  // namespace

const GifPackKernels& gif_pack_kernels_for(KernelLevel level) {
  const KernelLevel detected = detected_kernel_level();
  if (detected < level) level = detected;
#if defined(__x86_64__)
  if (level == KernelLevel::Avx2Bmi2) return avx2_gif_pack_kernels;
  if (level == KernelLevel::Sse2) return sse2_gif_pack_kernels;
#endif
  return scalar_gif_pack_kernels;
}

}  // namespace tarnel
