// The record of the progressive Huffman decoder and the parts of it that are not bit loops:
// the scan set-up and the restart step. The MCU decoders are in progressive.cpp.
#pragma once

#include <cstdint>

#include "core/cpu_features.h"
#include "core/decompressor.h"
#include "core/modules.h"
#include "entropy/huffman.h"

namespace tarnel {

// Index width of the band step tables.
constexpr int BAND_STEP_BITS = 11;
constexpr int BAND_STEP_SHIFT = 64 - BAND_STEP_BITS;
constexpr uint8_t BAND_STEP_OTHER = 0xFF;
constexpr uint8_t BAND_END = 63;  // the advance of an end-of-band run

// An entry of a band step table, indexed by the next BAND_STEP_BITS bits: the bits a symbol and
// the bits after it take together (BAND_STEP_OTHER when they do not fit in the index, or the
// symbol needs more than the table tells), the advance of the zigzag position and the value.
// - DC tables: the symbol's value bits, their value sign-extended; advance 0.
// - AC first scans: a value of category s, advance run + 1 and the value sign-extended and
//   shifted by Al as it is stored (OTHER where that leaves 0 in 16 bits); 0xF0, advance 16 and
//   value 0; an end-of-band run of 2^r blocks and r further bits, advance BAND_END and the
//   run's length. Example: 0x20 then the bits 11 gives length 4 + 3 = 7.
// - AC refinement scans: as in first scans, but a value of category 1 only, its one bit giving
//   1 << Al or -(1 << Al); other categories are OTHER.
struct BandStep {
  uint8_t bits;
  uint8_t advance;
  int16_t value;
};

struct BandSteps {
  BandStep entries[1 << BAND_STEP_BITS];
};

// The MCU decoders (read_mcus) of the four kinds of scan, one set per kernel level.
struct ProgressiveKernels {
  int (*dc_first)(Decompressor& d, CoefBlock** slots, const int* steps, int count);
  int (*dc_refine)(Decompressor& d, CoefBlock** slots, const int* steps, int count);
  int (*ac_first)(Decompressor& d, CoefBlock** slots, const int* steps, int count);
  int (*ac_refine)(Decompressor& d, CoefBlock** slots, const int* steps, int count);
};

// The set for a level: those compiled with BMI2 and AVX2 at Avx2Bmi2, else the baseline ones.
const ProgressiveKernels* progressive_kernels_for(KernelLevel level);

// Compiled with BMI2 and AVX2, in progressive_bmi2.cpp (x86-64 only).
extern const ProgressiveKernels PROGRESSIVE_BMI2_KERNELS;

struct ProgressiveHuffmanDecoder {
  EntropyDecoder pub;  // must stay first
  uint32_t bit_buffer;
  int16_t bit_count;
  uint16_t eob_run;  // further blocks of the current AC band covered by an end-of-band run
  int16_t dc_predictors[MAX_SCAN_COMPONENTS];
  uint16_t restarts_left;
  HuffDecodeTable* tables[HUFF_TABLE_SLOTS];  // shared by DC and AC scans
  HuffDecodeTable* ac_table;
  BandSteps* steps[HUFF_TABLE_SLOTS];  // by slot, shared by DC and AC scans as `tables`
  BandSteps* ac_steps;                 // of the current AC scan
  const BandSteps* block_dc_steps[MAX_BLOCKS_PER_MCU];
  // By a quarter q of a block's natural positions (4q to 4q + 3) and the mask of its non-zero
  // coefficients among them (bit c for position 4q + c): their zigzag positions as bits.
  // Example: quarter 0, mask 0b11 gives bits 0 and 1.
  const uint64_t (*zigzag_bits)[16];
  // The same in byte shuffles, for the AVX2 build: by a half h of the zigzag order (positions
  // 32h to 32h + 31) and a sixteenth j of the natural order (positions 16j to 16j + 15), row
  // 4h + j; its byte t names, for zigzag position 32h + t, the place in that sixteenth of its
  // natural position, 0x80 where the position lies in another one. Example: row 0, byte 2 is 8.
  const uint8_t (*zigzag_picks)[32];
  const ProgressiveKernels* kernels;
};

inline ProgressiveHuffmanDecoder& progressive_decoder(Decompressor& d) {
  return module_self<ProgressiveHuffmanDecoder>(d.entropy_decoder);
}

// The checks and records of a scan's start without the MCU decoder it installs: fatal 16 for
// parameters that no progressive scan may have, warning 115 where the scan does not continue
// a component's progression, and the progression record updated.
void check_progressive_scan(Decompressor& d);

// The restart step: as in a sequential scan, and an end-of-band run ends too. False: the source
// suspended.
bool progressive_restart(Decompressor& d);

// The restart step when one is due (before every MCU).
inline bool progressive_restart_if_due(Decompressor& d) {
  if (d.restart_interval == 0 || progressive_decoder(d).restarts_left != 0) return true;
  return progressive_restart(d);
}

}  // namespace tarnel
