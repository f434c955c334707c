// The plain inverse-DCT table and the choice of a table by level.
#include "idct/idct_simd.h"

#include <cstring>

#include "idct/idct_routines.h"

namespace tarnel {
namespace {

void clear_blocks_plain(CoefBlock* blocks, int count) {
  // `count` must not be negative, as the cast would turn it into a huge size; zero writes nothing.
  std::memset(blocks, 0, sizeof(CoefBlock) * static_cast<size_t>(count));
}

// Entries are matched to fields by position, and the first six share one type, so a swapped pair
// would still compile.
const IdctKernels scalar_idct_kernels = {
    accurate_idct,    fast_idct,        float_idct,         reduced_idct_4x4,
    reduced_idct_2x2, reduced_idct_1x1, clear_blocks_plain,
};

}  // namespace

const IdctKernels& idct_kernels_for(KernelLevel level) {
  const KernelLevel detected = detected_kernel_level();
  // Only lowers the request: Avx2Bmi2 on a processor detected as Sse2 becomes Sse2, while a
  // request for Sse2 on an Avx2Bmi2 processor stays.
  if (detected < level) level = detected;
#if TARNEL_IDCT_X86
  if (level == KernelLevel::Avx2Bmi2) return avx2_idct_kernels;
  if (level == KernelLevel::Sse2) return sse2_idct_kernels;
#endif
  return scalar_idct_kernels;
}

}  // namespace tarnel
