// read_mcu of the sequential Huffman decoder compiled with BMI2: shifts by a register count
// take one instruction (shlx, shrx) and leave the flags alone. The decoder installs it only on
// processors at the AVX2 level, which all have BMI2.
#include "entropy/sequential_steps.h"

#if defined(__x86_64__)

namespace tarnel::sequential_steps {

__attribute__((target("bmi2"))) bool sequential_read_mcu_bmi2(Decompressor& d, CoefBlock** blocks) {
  return decode_mcu<true, true>(d, blocks);
}

__attribute__((target("bmi2"))) bool sequential_read_mcu_into_image_bmi2(Decompressor& d,
                                                                         CoefBlock** blocks) {
  return decode_mcu<false, true>(d, blocks);
}

__attribute__((target("bmi2"))) bool sequential_read_mcu_dc_only_bmi2(Decompressor& d,
                                                                      CoefBlock** blocks) {
  return decode_mcu<true, true, true>(d, blocks);
}

}  // namespace tarnel::sequential_steps

#endif
