// Block smoothing for output passes of a progressive image whose low-frequency AC coefficients
// are still incomplete: while such a coefficient is zero, a private copy of the block receives an
// estimate from the DC values of the block and its eight neighbours. Stored data never changes.
#include <cstdint>

#include "core/modules.h"
#include "idct/coef_controller_private.h"
#include "memory/memory_manager.h"

namespace tarnel {
namespace {

constexpr int LATCH_GROUP = 6;  // entries 1..5: progress of zigzag positions 1..5; 0 unused

// The five smoothed coefficients by latch entry (= zigzag position 1..5): AC01, AC10, AC20,
// AC11, AC02 at natural positions 1, 8, 16, 9, 2.
constexpr int SMOOTHED_NATURAL[LATCH_GROUP] = {0, 1, 8, 16, 9, 2};

int16_t low16(int32_t v) {
  return static_cast<int16_t>(v);
}
int32_t low32(int64_t v) {
  return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(v)));
}

// The rounded quotient num / (256 x q), halves away from zero, held below 2^al when only the
// high bits have arrived (al > 0). Arithmetic is 32-bit with wrap-around, as on the reference
// machine. Q00 = Q01 = 16 with DC4 = 10, DC6 = 2: num = 36 x 16 x 8 = 4608 and
// (2048 + 4608) / 4096 = 1.
int16_t predict(int32_t num, int32_t q, int al) {
  auto magnitude = [&](int32_t n) {
    int32_t pred = low32(static_cast<int64_t>(q) * 128 + n) / (q * 256);
    if (al > 0 && pred >= (1 << al)) pred = (1 << al) - 1;
    return pred;
  };
  if (num >= 0) return low16(magnitude(num));
  return low16(-magnitude(low32(-static_cast<int64_t>(num))));
}

// weight x Q00 x combination, the combination having been formed in 16 bits.
int32_t numerator(int32_t weight, int32_t q00, int32_t combination) {
  return low32(static_cast<int64_t>(weight) * q00 * low16(combination));
}

}  // namespace

bool smoothing_check(Decompressor& d) {
  CoefControllerState& s = coef_state(d);
  if (!d.progressive || d.coef_progress == nullptr) return false;
  if (s.progress_latch == nullptr) {
    s.progress_latch = alloc_small_array<int16_t>(
        d, POOL_IMAGE, static_cast<size_t>(LATCH_GROUP) * static_cast<size_t>(d.component_count));
  }
  bool incomplete = false;
  for (int ci = 0; ci < d.component_count; ++ci) {
    const QuantTable* quant = d.components[ci].latched_quant;
    if (quant == nullptr) return false;
    const uint16_t* q = quant->values;
    if (q[0] == 0 || q[1] == 0 || q[8] == 0 || q[16] == 0 || q[9] == 0 || q[2] == 0) return false;
    const int16_t* progress = d.coef_progress[ci];
    if (progress[0] < 0) return false;  // no DC data yet
    int16_t* latch = s.progress_latch + LATCH_GROUP * ci;
    for (int k = 1; k < LATCH_GROUP; ++k) {
      latch[k] = progress[k];
      if (latch[k] != 0) incomplete = true;
    }
  }
  return incomplete;
}

int coef_controller_decode_rows_smoothed(Decompressor& d, SampleImage output) {
  CoefControllerState& s = coef_state(d);

  // During a DC scan the block row below is read too, so the input must be one further ahead.
  while (d.input_scan <= d.output_scan && !d.input_controller->eoi_seen) {
    if (d.input_scan == d.output_scan) {
      const int ahead = d.Ss == 0 ? 1 : 0;
      if (d.input_block_row > d.output_block_row + ahead) break;
    }
    if (d.input_controller->absorb_input(d) == SUSPENDED) return SUSPENDED;
  }

  const bool first_block_row = d.output_block_row == 0;
  const bool last_block_row = d.output_block_row >= d.total_block_rows - 1;
  for (int ci = 0; ci < d.component_count; ++ci) {
    ComponentInfo& comp = d.components[ci];
    if (!comp.needed) continue;
    const int v = comp.v_sampling;
    int n = v;
    if (last_block_row) {
      n = comp.height_blocks % v;
      if (n == 0) n = v;
    }
    int first_row = d.output_block_row * v;
    int access_rows = last_block_row ? n : 2 * n;
    if (!first_block_row) {
      first_row -= v;
      access_rows += v;
    }
    BlockArray rows =
        d.memory->access_virtual_blocks(d, s.image_blocks[ci], static_cast<Dimension>(first_row),
                                        static_cast<Dimension>(access_rows), false);
    if (!first_block_row) rows += v;  // rows[0] is the first row of this block row

    const uint16_t* qv = comp.latched_quant->values;
    const int32_t q00 = qv[0];
    const int32_t divisor[LATCH_GROUP] = {0, qv[1], qv[8], qv[16], qv[9], qv[2]};
    const int16_t* latch = s.progress_latch + LATCH_GROUP * ci;
    IdctRoutine idct = d.inverse_dct->idct_for_component[ci];
    const int last_x = comp.width_blocks - 1;

    for (int r = 0; r < n; ++r) {
      // Beyond the image's top and bottom the current row stands in for the missing one.
      BlockRow above = rows[r == 0 && first_block_row ? r : r - 1];
      BlockRow current = rows[r];
      BlockRow below = rows[r == n - 1 && last_block_row ? r : r + 1];
      int16_t dc1 = above[0][0], dc2 = dc1, dc3 = dc1;
      int16_t dc4 = current[0][0], dc5 = dc4, dc6 = dc4;
      int16_t dc7 = below[0][0], dc8 = dc7, dc9 = dc7;
      SampleArray out = output[ci] + r * comp.block_output_size;
      Dimension column = 0;

      for (int x = 0; x <= last_x; ++x) {
        CoefBlock workspace;
        copy_blocks(current + x, &workspace, 1);
        if (x < last_x) {  // at the right edge the current block's column stands in
          dc3 = above[x + 1][0];
          dc6 = current[x + 1][0];
          dc9 = below[x + 1][0];
        }
        const int32_t combination[LATCH_GROUP] = {
            0,
            dc4 - dc6,
            dc2 - dc8,
            dc2 + dc8 - 2 * dc5,
            dc1 - dc3 - dc7 + dc9,
            dc4 + dc6 - 2 * dc5,
        };
        constexpr int32_t weight[LATCH_GROUP] = {0, 36, 36, 9, 5, 9};
        for (int k = 1; k < LATCH_GROUP; ++k) {
          const int al = latch[k];
          Coef& coef = workspace[SMOOTHED_NATURAL[k]];
          if (al == 0 || coef != 0) continue;  // complete, or already has data
          coef = predict(numerator(weight[k], q00, combination[k]), divisor[k], al);
        }
        idct(d, comp, workspace, out, column);
        column = static_cast<Dimension>(column + comp.block_output_size);
        dc1 = dc2;
        dc2 = dc3;
        dc4 = dc5;
        dc5 = dc6;
        dc7 = dc8;
        dc8 = dc9;
      }
    }
  }
  d.output_block_row = static_cast<Dimension>(d.output_block_row + 1);
  return d.output_block_row < d.total_block_rows ? ROW_DONE : SCAN_DONE;
}

}  // namespace tarnel
