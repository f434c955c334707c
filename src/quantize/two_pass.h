// The two-pass colour quantizer: a histogram of the image, a palette by median cut, and the
// mapping of pixels to their nearest palette colour through a lazily filled inverse colormap.
#pragma once

#include <cstdint>

#include "core/cpu_features.h"
#include "core/decompressor.h"
#include "core/modules.h"

namespace tarnel {

// Colour space is cut into 32 x 64 x 32 cells: pixel (R, G, B) falls in (R >> 3, G >> 2, B >> 3).
constexpr int RED_CELLS = 32;
constexpr int GREEN_CELLS = 64;
constexpr int BLUE_CELLS = 32;
constexpr int RED_SHIFT = 3;
constexpr int GREEN_SHIFT = 2;
constexpr int BLUE_SHIFT = 3;
constexpr uint16_t CELL_MAX = 65535;

// One block of cells per red index: 64 green rows of 32 blue cells (4096 bytes).
using CellRow = uint16_t[BLUE_CELLS];
using CellBlock = CellRow*;
constexpr size_t CELL_BLOCK_BYTES = sizeof(CellRow) * GREEN_CELLS;

// The inverse-colormap cache is filled in blocks of 4 x 8 x 4 cells.
constexpr int FILL_RED_CELLS = 4;
constexpr int FILL_GREEN_CELLS = 8;
constexpr int FILL_BLUE_CELLS = 4;
constexpr int FILL_BLOCK_CELLS = FILL_RED_CELLS * FILL_GREEN_CELLS * FILL_BLUE_CELLS;  // 128

// Error limits are addressed from -255 to 255.
constexpr int ERROR_LIMIT_RANGE = 255;

struct QuantizeKernels;

struct TwoPassQuantizer {
  ColorQuantizer pub;  // must stay first
  SampleArray chosen_colormap;
  int16_t wanted_colors;
  // 32 block pointers: cell_table[r][g][b]. The prescan's counts end up here (the vector path
  // counts in count_rows and moves them here when the prescan ends); while mapping, 0 is an
  // empty cell and a filled one holds colour index + 1, on the vector path the colour's palette
  // slot (see palette_slot).
  CellBlock* cell_table;
  bool cells_need_clearing;
  int16_t* error_row;  // (scaled_width + 2) x 3 accumulators
  bool reverse_row;
  int16_t* error_limit_table;  // addressed from -255 to 255
  // The kernels of the level active at creation. The fields below serve the vector path (AVX2
  // with BMI2) and are made at the first pass that uses them.
  const QuantizeKernels* kernels;
  // Cell row (r, g) of cell_table at entry (r | g << 5), r < 32, g < 64: a pixel's red and
  // green bits pick its row directly, e.g. pixel (200, 37, 90) -> entry 25 | 9 << 5.
  uint16_t** cell_rows;
  // The prescan's counts on the vector path, 32 bits wide so that a pixel is one increment:
  // cell row (r, g) at count_rows[r | g << 5], 32 counts. An image has fewer than 2^32 pixels;
  // the counts go to cell_table, saturated at CELL_MAX, when the prescan ends.
  uint32_t** count_rows;
  // The colormap as 16-bit lanes in slots of four: colour i in slot palette_slot(i), the same
  // lanes less DIFFUSION_BELOW_BIAS in the slot after it. PALETTE_SLOTS slots of (R, G, B, 0)
  // for rows scanned left to right, then as many of (0, R, G, B) for right to left.
  int16_t* lane_palette;
  // Every block of the cache was filled at the start of the mapping pass (large images on the
  // vector path), so the mapping loops skip the test for empty cells.
  bool cache_full;
};

// The vector path keeps every accumulator of error_row plus DIFFUSION_BIAS, the rounding term
// of (acc + 7 e + 8) >> 4, so that the correction is one add and one shift: a true 21 is held
// as 29. The error a pixel carries to the next accumulator travels plus DIFFUSION_BELOW_BIAS,
// which becomes 6 x 10924 = 65544, i.e. 8 in 16 bits, by the time it reaches the row.
constexpr int16_t DIFFUSION_BIAS = 8;
constexpr int16_t DIFFUSION_BELOW_BIAS = 10924;

// From this many pixels on, the vector path fills the whole cache when a mapping pass starts:
// a large image reaches nearly every block anyway.
constexpr int64_t FULL_CACHE_PIXELS = 2000000;

// The vector path's cell value of colour i, which is also its slot in lane_palette: i in the low
// byte, so that a row takes the byte as it is; never 0, which marks an empty cell; eight bytes
// per slot, an address scale. Colour i takes slots i + 256 and i + 257 for even i, i + 512 and
// i + 513 for odd i: slots 256..511 for the even colours, 513..768 for the odd ones, none shared.
// Example: colour 5 in slot 517 (0x205), colour 6 in slot 262 (0x106).
constexpr int PALETTE_SLOTS = 769;
constexpr uint16_t palette_slot(int i) {
  return static_cast<uint16_t>(i + 256 * (1 + (i & 1)));
}

// One median-cut box; cell indices, bounds inclusive.
struct ColorBox {
  int16_t red_low, red_high;
  int16_t green_low, green_high;
  int16_t blue_low, blue_high;
  int32_t spread;
  int32_t occupied_cells;
};

inline TwoPassQuantizer& two_pass_quantizer(Decompressor& d) {
  return module_self<TwoPassQuantizer>(d.color_quantizer);
}

// ---- Histogram and palette choice (two_pass.cpp) ---------------------------------------------

void two_pass_count_colors(Decompressor& d, SampleArray source_rows, SampleArray output_rows,
                           int row_total);
void two_pass_choose_palette(Decompressor& d);
// Bit b of occupied[r][g] is set when cell (r, g, b) is not empty: cells (3, 10, 5) and
// (3, 10, 9) alone give occupied[3][10] = 0x220.
using OccupiedCells = uint32_t[RED_CELLS][GREEN_CELLS];
void find_occupied_cells(Decompressor& d, OccupiedCells& occupied);
void shrink_box(const OccupiedCells& occupied, ColorBox& box);
void box_color(Decompressor& d, const OccupiedCells& occupied, const ColorBox& box, int index);

// ---- Inverse colormap and mapping (inverse_colormap.cpp) -------------------------------------

void two_pass_map_plain(Decompressor& d, SampleArray source_rows, SampleArray output_rows,
                        int row_total);
void two_pass_map_diffused(Decompressor& d, SampleArray source_rows, SampleArray output_rows,
                           int row_total);
void fill_cell_block(Decompressor& d, int r, int g, int b);
int candidate_colors(Decompressor& d, int red0, int green0, int blue0, Sample* list);
void nearest_in_block(Decompressor& d, int red0, int green0, int blue0, int count,
                      const Sample* list, Sample* result);
void build_error_limit(Decompressor& d);

// ---- Kernel table -----------------------------------------------------------------------------

using QuantizeRows = void (*)(Decompressor& d, SampleArray source_rows, SampleArray output_rows,
                              int row_total);

// The per-pixel work of both passes and the layouts it keeps. The plain kernels hold a filled
// cell as colour index + 1 and the accumulators as they are; the vector ones (AVX2 with BMI2)
// hold palette slots and biased accumulators, and count the prescan in count_rows.
struct QuantizeKernels {
  void (*begin_prescan)(Decompressor& d);  // before the prescan's first row
  QuantizeRows count_colors;               // the prescan's rows
  void (*end_prescan)(Decompressor& d);    // the counts to cell_table, then the palette
  void (*begin_mapping)(Decompressor& d);  // before a mapping pass, the colormap known
  QuantizeRows map_plain;
  QuantizeRows map_diffused;
  // The colours that may be nearest to some cell of a fill block, and the nearest per cell
  // (see candidate_colors and nearest_in_block).
  int (*candidate_colors)(Decompressor& d, int red0, int green0, int blue0, Sample* list);
  void (*nearest_in_block)(Decompressor& d, int red0, int green0, int blue0, int count,
                           const Sample* list, Sample* result);
  uint16_t (*cell_value)(int colour);  // a filled cell of colour i: i + 1, or palette_slot(i)
  int16_t error_bias;                  // held by every accumulator beyond its value
  int64_t full_cache_pixels;           // from this many pixels on, mapping fills the whole cache
};

// The table for `level`; a level above what this build holds or the processor runs gives the
// table of the best level below it.
const QuantizeKernels& quantize_kernels_for(KernelLevel level);

// ---- Vector variants (two_pass_avx2_bmi2.cpp, x86-64 only) ------------------------------------

extern const QuantizeKernels avx2_bmi2_quantize_kernels;

void two_pass_count_colors_avx2_bmi2(Decompressor& d, SampleArray source_rows,
                                     SampleArray output_rows, int row_total);
void clear_counts_avx2_bmi2(Decompressor& d);
void take_counts_avx2_bmi2(Decompressor& d);
int candidate_colors_avx2_bmi2(Decompressor& d, int red0, int green0, int blue0, Sample* list);
void nearest_in_block_avx2_bmi2(Decompressor& d, int red0, int green0, int blue0, int count,
                                const Sample* list, Sample* result);
void two_pass_map_plain_avx2_bmi2(Decompressor& d, SampleArray source_rows, SampleArray output_rows,
                                  int row_total);
void two_pass_map_diffused_avx2_bmi2(Decompressor& d, SampleArray source_rows,
                                     SampleArray output_rows, int row_total);

}  // namespace tarnel
