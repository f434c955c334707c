// The coefficient controller: between the entropy decoder and the inverse DCT. Single-pass mode
// decodes one block row of MCUs into a 10-block buffer and transforms each block at once;
// buffered mode keeps the whole image's coefficients in one virtual block array per component,
// filled by the input scans and transformed a block row at a time by the output passes.
#include <cstdint>
#include <cstring>

#include "core/modules.h"
#include "idct/coef_controller_private.h"
#include "idct/idct_routines.h"
#include "idct/idct_simd.h"
#include "memory/memory_manager.h"

#if TARNEL_IDCT_X86  // defined by idct_simd.h
#include <emmintrin.h>
#endif

namespace tarnel {
namespace {

// The MCU-row layout of the input scan's current block row. A non-interleaved scan has one MCU
// row per block row of its component, fewer in the last block row: v_sampling 2 and
// edge_mcu_height 1 give 2, 2, ..., 1.
void begin_block_row(Decompressor& d) {
  CoefControllerState& s = coef_state(d);
  if (d.scan_component_count > 1) {
    s.mcu_rows_per_block_row = 1;
  } else {
    const ComponentInfo& comp = *d.scan_components[0];
    s.mcu_rows_per_block_row =
        d.input_block_row < d.total_block_rows - 1 ? comp.v_sampling : comp.edge_mcu_height;
  }
  s.mcu_col = 0;
  s.mcu_row_offset = 0;
}

void coef_controller_begin_input_pass(Decompressor& d) {
  d.input_block_row = 0;
  begin_block_row(d);
}

// Advances the input side by one block row: ROW_DONE, or SCAN_DONE after the scan's last.
int finish_input_block_row(Decompressor& d) {
  d.input_block_row = static_cast<Dimension>(d.input_block_row + 1);
  if (d.input_block_row < d.total_block_rows) {
    begin_block_row(d);
    return ROW_DONE;
  }
  d.input_controller->end_input_pass(d);
  return SCAN_DONE;
}

// ---- Single-pass mode ------------------------------------------------------------------------

int coef_controller_absorb_nothing(Decompressor&) {
  return SUSPENDED;
}

// One block transform of an MCU row: what varies from MCU to MCU is only the column, the MCU's
// first column plus `column_in_mcu`.
struct BlockTransform {
  IdctRoutine idct;
  ComponentInfo* component;
  const CoefBlock* block;
  SampleArray rows;
  int32_t mcu_sample_width;
  int32_t column_in_mcu;
  bool in_edge_mcu;       // also transformed in the last MCU column
  bool one_sample;        // idct is reduced_idct_1x1, made in line
  int16_t dc_multiplier;  // one_sample: the component's multiplier of coefficient 0
  Sample* sample;         // one_sample: its sample in MCU 0, rows[0][column_in_mcu]
};

// Lists the transforms of MCU row y of the block row, in block order. Dummy blocks (edge MCUs
// beyond the component) are decoded to stay in step with the data but are not transformed: at
// 2x2 luminance and 17 pixels wide, the last MCU column transforms one luminance block column
// of its two; in the last block row, block rows below the component are left out.
int list_transforms(Decompressor& d, SampleImage output, int y, bool last_block_row,
                    BlockTransform* list) {
  CoefControllerState& s = coef_state(d);
  int n = 0;
  int b = 0;
  for (int sc = 0; sc < d.scan_component_count; ++sc) {
    ComponentInfo& comp = *d.scan_components[sc];
    if (!comp.needed) {
      b += comp.mcu_blocks;
      continue;
    }
    IdctRoutine idct = d.inverse_dct->idct_for_component[comp.index];
    SampleArray rows = output[comp.index] + y * comp.block_output_size;
    for (int k = 0; k < comp.mcu_height; ++k) {
      if (!last_block_row || y + k < comp.edge_mcu_height) {
        for (int j = 0; j < comp.mcu_width; ++j) {
          BlockTransform& t = list[n++];
          t.idct = idct;
          t.component = &comp;
          t.block = s.block_slots[b + j];
          t.rows = rows;
          t.mcu_sample_width = comp.mcu_sample_width;
          t.column_in_mcu = j * comp.block_output_size;
          t.in_edge_mcu = j < comp.edge_mcu_width;
          t.one_sample = idct == reduced_idct_1x1;
          t.dc_multiplier =
              t.one_sample ? static_cast<const int16_t*>(comp.idct_table)[0] : int16_t{0};
          t.sample = rows[0] + t.column_in_mcu;
        }
      }
      b += comp.mcu_width;
      rows += comp.block_output_size;
    }
  }
  return n;
}

// Puts the transforms made in line (one_sample) first, each part in its order; returns how
// many there are. The transforms write apart, so their order does not matter.
int one_samples_first(BlockTransform* list, int count) {
  BlockTransform others[MAX_BLOCKS_PER_MCU];
  int ones = 0;
  int rest = 0;
  for (int i = 0; i < count; ++i) {
    if (list[i].one_sample) {
      list[ones++] = list[i];
    } else {
      others[rest++] = list[i];
    }
  }
  for (int i = 0; i < rest; ++i) list[ones + i] = others[i];
  return ones;
}

// Zeroes the MCU buffer's blocks from `dc_only` to `count` - 1. One block (every
// non-interleaved scan) is cleared in line, with eight 16-byte stores on x86-64 (SSE2 is part of
// the architecture, so every level has them; a plain memset of 128 bytes becomes a slower string
// store there); more go to the level's routine, whose wider stores pay for its call from two
// blocks on.
template <bool OneBlock, bool Reduced>
inline void clear_mcu_blocks(ClearBlocks clear_blocks, CoefBlock* blocks, int count, int dc_only) {
  if (!Reduced) dc_only = 0;
  if (Reduced && count <= dc_only) return;
  if (OneBlock) {
#if TARNEL_IDCT_X86
    auto* p = reinterpret_cast<__m128i*>(blocks[0]);
    for (int i = 0; i < 8; ++i) _mm_storeu_si128(p + i, _mm_setzero_si128());
#else
    std::memset(blocks[0], 0, sizeof(CoefBlock));
#endif
    return;
  }
  clear_blocks(blocks + dc_only, count - dc_only);
}

// The sample of reduced_idct_1x1 for a block: its DC coefficient dequantized (kept in 16 bits)
// and descaled by 3 with rounding. Example: DC 5, multiplier 16: (80 + 4) >> 3 = 10, sample 138.
inline Sample one_sample(const Sample* clamp_table, int16_t multiplier, const CoefBlock& block) {
  const int32_t dc = idct_detail::low16(block[0] * multiplier);
  return idct_detail::clamp(clamp_table, (dc + 4) >> 3);
}

// Decodes MCUs `from` to `to` - 1 of an MCU row and transforms their blocks; in the last MCU
// column (Edge) only the blocks inside the component. Returns the MCU at which read_mcu
// suspended, or `to`. OneBlock: the MCU is one block (blocks_per_mcu is 1). Reduced: some
// blocks are left uncleared, and the transforms from `list` to `ones` are made in line to one
// sample (the others follow them up to `end`).
template <bool OneBlock, bool Reduced, bool Edge>
int decode_mcus(Decompressor& d, const BlockTransform* list, const BlockTransform* ones,
                const BlockTransform* end, int from, int to) {
  CoefControllerState& s = coef_state(d);
  CoefBlock* const mcu_blocks = s.block_slots[0];
  const int blocks_per_mcu = d.blocks_per_mcu;
  const int dc_only = s.dc_only_blocks;
  const ClearBlocks clear_blocks = s.clear_blocks;
  const Sample* const clamp_table = idct_detail::clamp_table(d);
  for (int m = from; m < to; ++m) {
    clear_mcu_blocks<OneBlock, Reduced>(clear_blocks, mcu_blocks, blocks_per_mcu, dc_only);
    if (!d.entropy_decoder->read_mcu(d, s.block_slots)) return m;
    const BlockTransform* t = list;
    if (Reduced) {
      for (; t != ones; ++t) {
        if (Edge && !t->in_edge_mcu) continue;
        t->sample[m * t->mcu_sample_width] = one_sample(clamp_table, t->dc_multiplier, *t->block);
      }
    }
    for (; t != end; ++t) {
      if (Edge && !t->in_edge_mcu) continue;
      const auto column = static_cast<Dimension>(m * t->mcu_sample_width + t->column_in_mcu);
      t->idct(d, *t->component, *t->block, t->rows, column);
    }
  }
  return to;
}

// MCUs `from` to the last of an MCU row: the last one apart, as the edge. Returns the MCU at
// which read_mcu suspended, or mcus_per_row.
template <bool OneBlock, bool Reduced>
int decode_mcu_row(Decompressor& d, const BlockTransform* list, const BlockTransform* ones,
                   const BlockTransform* end, int from) {
  const int last = d.mcus_per_row - 1;
  int m = decode_mcus<OneBlock, Reduced, false>(d, list, ones, end, from, last);
  if (m < last) return m;
  return decode_mcus<OneBlock, Reduced, true>(d, list, ones, end, last, last + 1);
}

// The MCU's blocks are contiguous from block_slots[0]; they are cleared before each MCU is
// decoded because the entropy decoder writes only the coefficients it codes. Blocks of the
// leading components that are not needed or scaled to one sample per block are not cleared:
// the entropy decoder writes no position of them but coefficient 0 (it decodes their AC values
// without storing them), which it always stores where the component is needed (0 once the data
// is exhausted), their other positions hold the zeros of the buffer's creation, and the 1x1
// transform reads nothing else. Example, 4:2:0 at 1/8: the 4 Y blocks are left as they are,
// the Cb and Cr blocks (2x2 transforms) cleared whole.
int coef_controller_decode_rows_single_pass(Decompressor& d, SampleImage output) {
  CoefControllerState& s = coef_state(d);
  s.dc_only_blocks = 0;
  for (int sc = 0; sc < d.scan_component_count; ++sc) {
    const ComponentInfo& comp = *d.scan_components[sc];
    if (comp.needed && comp.block_output_size != 1) break;
    s.dc_only_blocks = static_cast<int16_t>(s.dc_only_blocks + comp.mcu_blocks);
  }
  const bool last_block_row = d.input_block_row >= d.total_block_rows - 1;
  const bool one_block = d.blocks_per_mcu == 1;
  BlockTransform list[MAX_BLOCKS_PER_MCU];

  for (int y = s.mcu_row_offset; y < s.mcu_rows_per_block_row; ++y) {
    const int count = list_transforms(d, output, y, last_block_row, list);
    const BlockTransform* const end = list + count;
    const BlockTransform* const ones = list + one_samples_first(list, count);
    const bool reduced = s.dc_only_blocks != 0 || ones != list;
    int stop;
    if (reduced) {
      stop = one_block ? decode_mcu_row<true, true>(d, list, ones, end, s.mcu_col)
                       : decode_mcu_row<false, true>(d, list, ones, end, s.mcu_col);
    } else {
      stop = one_block ? decode_mcu_row<true, false>(d, list, ones, end, s.mcu_col)
                       : decode_mcu_row<false, false>(d, list, ones, end, s.mcu_col);
    }
    if (stop < d.mcus_per_row) {
      s.mcu_row_offset = static_cast<int16_t>(y);
      s.mcu_col = static_cast<Dimension>(stop);
      return SUSPENDED;  // the next call decodes this MCU again
    }
    s.mcu_col = 0;
  }
  d.output_block_row = static_cast<Dimension>(d.output_block_row + 1);
  return finish_input_block_row(d);
}

// ---- Buffered mode ---------------------------------------------------------------------------

int coef_controller_absorb_buffered(Decompressor& d) {
  CoefControllerState& s = coef_state(d);
  BlockArray rows[MAX_SCAN_COMPONENTS];
  for (int sc = 0; sc < d.scan_component_count; ++sc) {
    const ComponentInfo& comp = *d.scan_components[sc];
    rows[sc] = d.memory->access_virtual_blocks(
        d, s.image_blocks[comp.index], static_cast<Dimension>(d.input_block_row * comp.v_sampling),
        static_cast<Dimension>(comp.v_sampling), true);
  }
  const int mcus_per_row = d.mcus_per_row;
  for (int y = s.mcu_row_offset; y < s.mcu_rows_per_block_row; ++y) {
    // Slot b of MCU m is block b0 + m x step[b], b0 its block in MCU 0: for a 2x2 component,
    // slot 1 of MCU 3 is block 7 of the upper block row. Each slot moves on by its step after
    // every MCU.
    int step[MAX_BLOCKS_PER_MCU];
    int slots = 0;
    for (int sc = 0; sc < d.scan_component_count; ++sc) {
      const ComponentInfo& comp = *d.scan_components[sc];
      for (int k = 0; k < comp.mcu_height; ++k) {
        for (int j = 0; j < comp.mcu_width; ++j) {
          step[slots] = comp.mcu_width;
          s.block_slots[slots] = &rows[sc][y + k][j] + s.mcu_col * comp.mcu_width;
          ++slots;
        }
      }
    }
    const int wanted = mcus_per_row - s.mcu_col;
    const int read = d.entropy_decoder->read_mcus(d, s.block_slots, step, wanted);
    if (read < wanted) {
      s.mcu_row_offset = static_cast<int16_t>(y);
      s.mcu_col = static_cast<Dimension>(s.mcu_col + read);
      return SUSPENDED;
    }
    s.mcu_col = 0;
  }
  return finish_input_block_row(d);
}

int coef_controller_decode_rows_buffered(Decompressor& d, SampleImage output) {
  CoefControllerState& s = coef_state(d);
  // A block row is transformed only once the scan being displayed has completed it.
  while (d.input_scan < d.output_scan ||
         (d.input_scan == d.output_scan && d.input_block_row <= d.output_block_row)) {
    if (d.input_controller->absorb_input(d) == SUSPENDED) return SUSPENDED;
  }
  const bool last_block_row = d.output_block_row >= d.total_block_rows - 1;
  for (int ci = 0; ci < d.component_count; ++ci) {
    ComponentInfo& comp = d.components[ci];
    if (!comp.needed) continue;
    BlockArray blocks = d.memory->access_virtual_blocks(
        d, s.image_blocks[ci], static_cast<Dimension>(d.output_block_row * comp.v_sampling),
        static_cast<Dimension>(comp.v_sampling), false);
    int block_rows = comp.v_sampling;
    if (last_block_row) {
      block_rows = comp.height_blocks % comp.v_sampling;
      if (block_rows == 0) block_rows = comp.v_sampling;
    }
    IdctRoutine idct = d.inverse_dct->idct_for_component[ci];
    SampleArray rows = output[ci];
    for (int r = 0; r < block_rows; ++r) {
      Dimension column = 0;
      for (Dimension x = 0; x < comp.width_blocks; ++x) {
        idct(d, comp, blocks[r][x], rows, column);
        column = static_cast<Dimension>(column + comp.block_output_size);
      }
      rows += comp.block_output_size;
    }
  }
  d.output_block_row = static_cast<Dimension>(d.output_block_row + 1);
  return d.output_block_row < d.total_block_rows ? ROW_DONE : SCAN_DONE;
}

void coef_controller_begin_output_pass(Decompressor& d) {
  CoefControllerState& s = coef_state(d);
  if (s.pub.block_stores != nullptr) {
    s.pub.decode_rows = d.block_smoothing && smoothing_check(d)
                            ? coef_controller_decode_rows_smoothed
                            : coef_controller_decode_rows_buffered;
  }
  d.output_block_row = 0;
}

}  // namespace

void create_coef_controller(Decompressor& d, bool image_sized_buffer) {
  auto* s = alloc_small<CoefControllerState>(d, POOL_IMAGE);
  s->pub.begin_input_pass = coef_controller_begin_input_pass;
  s->pub.begin_output_pass = coef_controller_begin_output_pass;
  s->progress_latch = nullptr;

  if (image_sized_buffer) {
    // Rounded up to whole MCUs so that the dummy blocks of interleaved edge MCUs have room; a
    // progressive file reads the neighbour rows of block smoothing, three block rows at a time.
    for (int ci = 0; ci < d.component_count; ++ci) {
      const ComponentInfo& comp = d.components[ci];
      const int access = d.progressive ? 3 * comp.v_sampling : comp.v_sampling;
      s->image_blocks[ci] = d.memory->request_virtual_blocks(
          d, POOL_IMAGE, true,
          static_cast<Dimension>(round_to_multiple(comp.width_blocks, comp.h_sampling)),
          static_cast<Dimension>(round_to_multiple(comp.height_blocks, comp.v_sampling)),
          static_cast<Dimension>(access));
    }
    s->pub.absorb_data = coef_controller_absorb_buffered;
    s->pub.decode_rows = coef_controller_decode_rows_buffered;
    s->pub.block_stores = s->image_blocks;
  } else {
    auto* buffer = static_cast<CoefBlock*>(
        d.memory->get_large(d, POOL_IMAGE, sizeof(CoefBlock) * MAX_BLOCKS_PER_MCU));
    clear_bytes(buffer, sizeof(CoefBlock) * MAX_BLOCKS_PER_MCU);
    for (int i = 0; i < MAX_BLOCKS_PER_MCU; ++i) s->block_slots[i] = &buffer[i];
    s->clear_blocks = idct_kernels_for(active_kernel_level()).clear_blocks;
    s->pub.absorb_data = coef_controller_absorb_nothing;
    s->pub.decode_rows = coef_controller_decode_rows_single_pass;
    s->pub.block_stores = nullptr;
  }
  d.coef_controller = &s->pub;
}

}  // namespace tarnel
