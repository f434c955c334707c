// The plain row set and the choice of a set by level.
#include "postproc/row_kernels.h"

namespace tarnel {
namespace {

// The ends write output pairs 0 and w - 1, which lack a neighbour on one side; the middle fills
// the rest. With w = 2 the middle range 1..1 is empty and the ends give all four samples.
void smooth_2x1_row(const Sample* s, Sample* o, int w) {
  scalar::smooth_2x1_ends(s, o, w);
  scalar::smooth_2x1_middle(s, o, 1, w - 1);
}

void smooth_2x2_row(const Sample* s, const Sample* n, Sample* o, int w) {
  scalar::smooth_2x2_ends(s, n, o, w);
  scalar::smooth_2x2_middle(s, n, o, 1, w - 1);
}

// Filled by position, so the order must follow the fields of RowKernels; an RGB and a BGR row
// exchanged would still compile.
const RowKernels scalar_row_kernels = {
    scalar::double_row,
    smooth_2x1_row,
    smooth_2x2_row,
    scalar::ycc_rgb_row<false>,
    scalar::merged_2x1_row<false>,
    scalar::merged_2x2_row<false>,
    scalar::merged_2x2_first<false>,
    scalar::merged_2x2_second<false>,
    scalar::ycc_rgb_row<true>,
    scalar::merged_2x1_row<true>,
    scalar::merged_2x2_row<true>,
    scalar::merged_2x2_first<true>,
    scalar::merged_2x2_second<true>,
};

}  // namespace

const RowKernels& row_kernels_for(KernelLevel level) {
  const KernelLevel detected = detected_kernel_level();
  // Relies on KernelLevel's values rising with capability.
  if (detected < level) level = detected;
#if defined(__x86_64__)
  if (level == KernelLevel::Avx2Bmi2) return avx2_row_kernels;
  if (level == KernelLevel::Sse2) return sse2_row_kernels;
#endif
  return scalar_row_kernels;
}

}  // namespace tarnel
