// The plain GIF code set and the choice of a set by level.
#include "writers/gif_pack.h"

namespace tarnel {
namespace {

const GifPackKernels scalar_gif_pack_kernels = {scalar::widen_samples, scalar::pack_codes, nullptr,
                                                scalar::cut_blocks};

}  // namespace

const GifPackKernels& gif_pack_kernels(KernelLevel level) {
#if defined(__x86_64__)
  if (level == KernelLevel::Avx2Bmi2) return avx2_gif_pack_kernels;
  if (level == KernelLevel::Sse2) return sse2_gif_pack_kernels;
#else
  (void)level;
#endif
  return scalar_gif_pack_kernels;
}

}  // namespace tarnel
