// The read_mcu loops of the sequential Huffman decoder compiled with BMI2: shifts by a register
// count take one instruction (shlx, shrx) and leave the flags alone. The decoder installs them
// at the AVX2+BMI2 level.
#include "entropy/sequential_steps.h"

#if defined(__x86_64__)

namespace tarnel::sequential_steps {

namespace {

__attribute__((target("bmi2"))) bool sequential_read_mcu_bmi2(Decompressor& d, CoefBlock** blocks) {
  return decode_mcu<true, false>(d, blocks);
}

__attribute__((target("bmi2"))) bool sequential_read_mcu_into_image_bmi2(Decompressor& d,
                                                                         CoefBlock** blocks) {
  return decode_mcu<false, false>(d, blocks);
}

__attribute__((target("bmi2"))) bool sequential_read_mcu_dc_only_bmi2(Decompressor& d,
                                                                      CoefBlock** blocks) {
  return decode_mcu<true, true>(d, blocks);
}

}  // namespace

SequentialKernels bmi2_kernels() {
  return SequentialKernels{sequential_read_mcu_bmi2, sequential_read_mcu_into_image_bmi2,
                           sequential_read_mcu_dc_only_bmi2};
}

}  // namespace tarnel::sequential_steps

#endif
