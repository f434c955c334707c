// The mapping pass of the two-pass quantizer: nearest colours through a cache of cells filled a
// block at a time, with or without Floyd-Steinberg error diffusion.
#include <cstdint>
#include <limits>

#include "errors/error_manager.h"
#include "memory/memory_manager.h"
#include "quantize/two_pass.h"

namespace tarnel {
namespace {

constexpr int32_t FAR_AWAY = std::numeric_limits<int32_t>::max();

// Distance weights of red, green and blue.
constexpr int32_t RED_WEIGHT = 2;
constexpr int32_t GREEN_WEIGHT = 3;
constexpr int32_t BLUE_WEIGHT = 1;

// Sample distance between the centres of neighbouring cells, and the span of a block's cell
// centres from its first to its last cell.
constexpr int RED_STEP = 8, GREEN_STEP = 4, BLUE_STEP = 8;
constexpr int RED_SPAN = RED_STEP * (FILL_RED_CELLS - 1);        // 24
constexpr int GREEN_SPAN = GREEN_STEP * (FILL_GREEN_CELLS - 1);  // 28
constexpr int BLUE_SPAN = BLUE_STEP * (FILL_BLUE_CELLS - 1);     // 24

// The nearest and the farthest weighted squared distance of x from the range low..high.
void axis_terms(int32_t x, int32_t low, int32_t high, int32_t w, int32_t& near, int32_t& far) {
  const int32_t middle = (low + high) >> 1;
  int32_t t;
  if (x < low) {
    t = (x - low) * w;
    near = t * t;
    t = (x - high) * w;
    far = t * t;
  } else if (x > high) {
    t = (x - high) * w;
    near = t * t;
    t = (x - low) * w;
    far = t * t;
  } else {
    near = 0;
    t = (x <= middle ? x - high : x - low) * w;
    far = t * t;
  }
}

// The colour index of a pixel whose cell is still empty: fills the cell's block first. Kept out
// of line so that the mapping loop keeps nothing alive across the call.
[[gnu::noinline]] size_t filled_cell(Decompressor& d, CellBlock* cells, size_t r, size_t g,
                                     size_t b) {
  fill_cell_block(d, static_cast<int>(r >> RED_SHIFT), static_cast<int>(g >> GREEN_SHIFT),
                  static_cast<int>(b >> BLUE_SHIFT));
  return size_t{cells[r >> RED_SHIFT][g >> GREEN_SHIFT][b >> BLUE_SHIFT]} - 1u;
}

// The colour index of a pixel from its cell, filling the cell's block on first use.
inline size_t lookup(Decompressor& d, CellBlock* cells, size_t r, size_t g, size_t b) {
  const uint16_t cell = cells[r >> RED_SHIFT][g >> GREEN_SHIFT][b >> BLUE_SHIFT];
  return cell != 0 ? size_t{cell} - 1u : filled_cell(d, cells, r, g, b);
}

}  // namespace

// The colours that can be nearest for some cell of the block whose first cell is centred at
// (red0, green0, blue0): those whose nearest distance to the block's box of cell centres does
// not exceed the smallest farthest distance of any colour.
int candidate_colors(Decompressor& d, int red0, int green0, int blue0, Sample* list) {
  const int count = d.colormap_size;
  const Sample* reds = d.colormap[0];
  const Sample* greens = d.colormap[1];
  const Sample* blues = d.colormap[2];
  int32_t nearest[256];
  int32_t limit = FAR_AWAY;
  for (int i = 0; i < count; ++i) {
    int32_t nr, fr, ng, fg, nb, fb;
    axis_terms(reds[i], red0, red0 + RED_SPAN, RED_WEIGHT, nr, fr);
    axis_terms(greens[i], green0, green0 + GREEN_SPAN, GREEN_WEIGHT, ng, fg);
    axis_terms(blues[i], blue0, blue0 + BLUE_SPAN, BLUE_WEIGHT, nb, fb);
    nearest[i] = nr + ng + nb;
    const int32_t farthest = fr + fg + fb;
    if (farthest < limit) limit = farthest;
  }
  int n = 0;
  for (int i = 0; i < count; ++i) {
    if (nearest[i] <= limit) list[n++] = static_cast<Sample>(i);
  }
  return n;
}

// The exact nearest candidate for each of the block's 128 cells (red slowest, then green, then
// blue), with distances stepped by increments: moving d by a step s changes d^2 by 2sd + s^2,
// and that increment itself grows by 2s^2 per step. Ties keep the lower list entry.
void nearest_in_block(Decompressor& d, int red0, int green0, int blue0, int count,
                      const Sample* list, Sample* result) {
  int32_t best[FILL_BLOCK_CELLS];
  for (int32_t& b : best) b = FAR_AWAY;
  constexpr int32_t WR = RED_WEIGHT * RED_STEP;      // 16
  constexpr int32_t WG = GREEN_WEIGHT * GREEN_STEP;  // 12
  constexpr int32_t WB = BLUE_WEIGHT * BLUE_STEP;    // 8
  for (int n = 0; n < count; ++n) {
    const int c = list[n];
    const int32_t dr = (red0 - d.colormap[0][c]) * RED_WEIGHT;
    const int32_t dg = (green0 - d.colormap[1][c]) * GREEN_WEIGHT;
    const int32_t db = (blue0 - d.colormap[2][c]) * BLUE_WEIGHT;
    int32_t dist0 = dr * dr + dg * dg + db * db;
    int32_t inc_r = dr * 2 * WR + WR * WR;
    const int32_t inc_g0 = dg * 2 * WG + WG * WG;
    const int32_t inc_b0 = db * 2 * WB + WB * WB;
    int cell = 0;
    for (int ir = 0; ir < FILL_RED_CELLS; ++ir) {
      int32_t dist1 = dist0;
      int32_t inc_g = inc_g0;
      for (int ig = 0; ig < FILL_GREEN_CELLS; ++ig) {
        int32_t dist2 = dist1;
        int32_t inc_b = inc_b0;
        for (int ib = 0; ib < FILL_BLUE_CELLS; ++ib, ++cell) {
          if (dist2 < best[cell]) {
            best[cell] = dist2;
            result[cell] = static_cast<Sample>(c);
          }
          dist2 += inc_b;
          inc_b += 2 * WB * WB;
        }
        dist1 += inc_g;
        inc_g += 2 * WG * WG;
      }
      dist0 += inc_r;
      inc_r += 2 * WR * WR;
    }
  }
}

// Fills the 4 x 8 x 4 block of cells holding cell (r, g, b) with its colours' cell values, found
// by the quantizer's kernels.
void fill_cell_block(Decompressor& d, int r, int g, int b) {
  TwoPassQuantizer& q = two_pass_quantizer(d);
  const QuantizeKernels& k = *q.kernels;
  const int r_first = r & ~(FILL_RED_CELLS - 1);
  const int g_first = g & ~(FILL_GREEN_CELLS - 1);
  const int b_first = b & ~(FILL_BLUE_CELLS - 1);
  const int red0 = (r >> 2) * 32 + RED_STEP / 2;
  const int green0 = (g >> 3) * 32 + GREEN_STEP / 2;
  const int blue0 = (b >> 2) * 32 + BLUE_STEP / 2;
  Sample list[256];
  Sample best[FILL_BLOCK_CELLS];
  const int count = k.candidate_colors(d, red0, green0, blue0, list);
  k.nearest_in_block(d, red0, green0, blue0, count, list, best);
  const Sample* p = best;
  for (int ir = 0; ir < FILL_RED_CELLS; ++ir) {
    for (int ig = 0; ig < FILL_GREEN_CELLS; ++ig) {
      uint16_t* cells = q.cell_table[r_first + ir][g_first + ig] + b_first;
      for (int ib = 0; ib < FILL_BLUE_CELLS; ++ib) cells[ib] = k.cell_value(*p++);
    }
  }
}

// f(v) = v for |v| <= 15, then half the excess beyond 16 up to |v| = 47, then 32:
// f(20) = 18, f(47) = 31, f(48) = 32, f(-200) = -32.
void build_error_limit(Decompressor& d) {
  TwoPassQuantizer& q = two_pass_quantizer(d);
  auto* table = static_cast<int16_t*>(
      d.memory->get_small(d, POOL_IMAGE, (2 * ERROR_LIMIT_RANGE + 1) * sizeof(int16_t)));
  table += ERROR_LIMIT_RANGE;
  q.error_limit_table = table;
  for (int v = 0; v <= ERROR_LIMIT_RANGE; ++v) {
    int f;
    if (v <= 15) {
      f = v;
    } else if (v <= 47) {
      f = 16 + (v - 16) / 2;
    } else {
      f = 32;
    }
    table[v] = static_cast<int16_t>(f);
    table[-v] = static_cast<int16_t>(-f);
  }
}

void two_pass_map_plain(Decompressor& d, SampleArray source_rows, SampleArray output_rows,
                        int row_total) {
  CellBlock* cells = two_pass_quantizer(d).cell_table;
  const Dimension width = d.scaled_width;
  for (int row = 0; row < row_total; ++row) {
    const Sample* s = source_rows[row];
    SampleRow o = output_rows[row];
    for (Dimension x = 0; x < width; ++x, s += 3) {
      const size_t r = s[0], g = s[1], b = s[2];
      o[x] = static_cast<Sample>(lookup(d, cells, r, g, b));
    }
  }
}

namespace {

// The colormap packed four bytes per entry (red, green, blue, unused), so that the inner loop
// reaches a colour through one pointer.
using PackedColor = Sample[4];

// One row of Floyd-Steinberg, from left to right (STEP 1) or right to left (STEP -1). The error
// of a pixel goes 7/16 to the next pixel of the row, and 3/16, 5/16, 1/16 to the pixels behind,
// below and ahead of it on the next row; `prev` holds what the accumulator behind the current
// pixel collects, `below` the error of the pixel before (7 x below is its share for this one).
template <int STEP>
void diffuse_row(Decompressor& d, CellBlock* cells, const int16_t* limit_error, const Sample* limit,
                 const PackedColor* palette, const Sample* s, SampleRow o, int16_t* acc,
                 int width) {
  constexpr int PIXEL_STEP = 3 * STEP;
  int x = STEP > 0 ? 0 : width - 1;
  const int end = STEP > 0 ? width : -1;
  s += 3 * x;
  int16_t* a = acc + 3 * x;
  // Pointer-sized locals: the table indices need no widening inside the loop.
  intptr_t below0 = 0, below1 = 0, below2 = 0;
  intptr_t prev0 = 0, prev1 = 0, prev2 = 0;
  for (; x != end; x += STEP, s += PIXEL_STEP, a += PIXEL_STEP) {
    const size_t cur0 = limit[intptr_t{limit_error[(7 * below0 + a[0] + 8) >> 4]} + s[0]];
    const size_t cur1 = limit[intptr_t{limit_error[(7 * below1 + a[1] + 8) >> 4]} + s[1]];
    const size_t cur2 = limit[intptr_t{limit_error[(7 * below2 + a[2] + 8) >> 4]} + s[2]];
    const size_t index = lookup(d, cells, cur0, cur1, cur2);
    o[x] = static_cast<Sample>(index);
    const Sample* color = palette[index];
    const intptr_t e0 = static_cast<intptr_t>(cur0) - color[0];
    const intptr_t e1 = static_cast<intptr_t>(cur1) - color[1];
    const intptr_t e2 = static_cast<intptr_t>(cur2) - color[2];
    int16_t* behind = a - PIXEL_STEP;
    behind[0] = static_cast<int16_t>(prev0 + 3 * e0);
    behind[1] = static_cast<int16_t>(prev1 + 3 * e1);
    behind[2] = static_cast<int16_t>(prev2 + 3 * e2);
    prev0 = below0 + 5 * e0;
    prev1 = below1 + 5 * e1;
    prev2 = below2 + 5 * e2;
    below0 = e0;
    below1 = e1;
    below2 = e2;
  }
  int16_t* last = a - PIXEL_STEP;
  last[0] = static_cast<int16_t>(prev0);
  last[1] = static_cast<int16_t>(prev1);
  last[2] = static_cast<int16_t>(prev2);
}

}  // namespace

// Floyd-Steinberg on serpentine rows with each propagated correction limited to 32. Entries
// 3(x + 1) + c of error_row belong to column x and component c.
void two_pass_map_diffused(Decompressor& d, SampleArray source_rows, SampleArray output_rows,
                           int row_total) {
  TwoPassQuantizer& q = two_pass_quantizer(d);
  PackedColor palette[256];
  const int colors = d.colormap_size;
  for (int i = 0; i < colors; ++i) {
    palette[i][0] = d.colormap[0][i];
    palette[i][1] = d.colormap[1][i];
    palette[i][2] = d.colormap[2][i];
    palette[i][3] = 0;
  }
  const int width = d.scaled_width;
  int16_t* acc = q.error_row + 3;  // acc[3x + c] belongs to column x
  for (int row = 0; row < row_total; ++row) {
    if (q.reverse_row) {
      diffuse_row<-1>(d, q.cell_table, q.error_limit_table, d.range_limit, palette,
                      source_rows[row], output_rows[row], acc, width);
    } else {
      diffuse_row<1>(d, q.cell_table, q.error_limit_table, d.range_limit, palette, source_rows[row],
                     output_rows[row], acc, width);
    }
    q.reverse_row = !q.reverse_row;
  }
}

}  // namespace tarnel
