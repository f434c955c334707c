// The coefficient controller's private record, shared with block smoothing.
#pragma once

#include <cstdint>

#include "core/decompressor.h"
#include "core/modules.h"
#include "idct/idct_simd.h"
#include "memory/memory_manager.h"

namespace tarnel {

struct CoefControllerState {
  CoefController pub;      // must stay first
  Dimension mcu_col;       // MCU column at which the current MCU row resumes after a suspension
  int16_t mcu_row_offset;  // MCU row, within the block row, at which decoding resumes
  int16_t mcu_rows_per_block_row;  // MCU rows of the current block row of the input scan
  CoefBlock* block_slots[MAX_BLOCKS_PER_MCU];            // where read_mcu writes one MCU
  VirtualBlockArray* image_blocks[MAX_COMPONENT_COUNT];  // buffered: per component index
  int16_t* progress_latch;   // 6 per component (entries 1..5 used), or none
  ClearBlocks clear_blocks;  // single pass: zeroes the MCU buffer, at the level of creation
  int16_t dc_only_blocks;    // single pass: leading MCU blocks cleared at coefficient 0 only
};

inline CoefControllerState& coef_state(Decompressor& d) {
  return module_self<CoefControllerState>(d.coef_controller);
}

// True when the output pass about to start should smooth: a progressive file whose DC data has
// begun in every component, with usable quantization values, and some low-frequency AC
// coefficient still incomplete. Refreshes progress_latch.
bool smoothing_check(Decompressor& d);

// The buffered output with block smoothing, installed as decode_rows.
int coef_controller_decode_rows_smoothed(Decompressor& d, SampleImage output);

}  // namespace tarnel
