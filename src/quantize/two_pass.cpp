// The two-pass colour quantizer: module record, pass control, the histogram and the palette
// choice by median cut. The mapping pass lives in inverse_colormap.cpp.
#include "quantize/two_pass.h"

#include <bit>
#include <cstdint>
#include <cstring>

#include "core/cpu_features.h"
#include "errors/error_manager.h"
#include "memory/memory_manager.h"

namespace tarnel {
namespace {

constexpr int MIN_WANTED_COLORS = 8;
constexpr int MAX_WANTED_COLORS = 256;

// Cell widths in sample units (8, 4, 8) times the distance weights (2, 3, 1).
constexpr int32_t RED_LENGTH = 16;
constexpr int32_t GREEN_LENGTH = 12;
constexpr int32_t BLUE_LENGTH = 8;

void two_pass_end_pass_nothing(Decompressor&) {}

void two_pass_adopt_colormap(Decompressor& d) {
  two_pass_quantizer(d).cells_need_clearing = true;
}

// The bits low..high of a cell row's occupancy: blue cells 2..4 -> 0x1C.
uint32_t blue_range(int low, int high) {
  return (~0u >> (31 - high)) & (~0u << low);
}

// Bit i set when cells[i] is not 0, for i = 0 to 3, from one 8-byte read: bit 15 of each lane
// becomes "lane not 0" ((lane & 0x7FFF) + 0x7FFF carries into it unless the low bits are 0),
// and the multiply by 1 + 2^15 + 2^30 + 2^45 gathers lane i's bit (at 16i) at bit 45 + i, where
// no other product lands. Cells 0, 7, 0, 65535 give 0b1010.
uint32_t nonzero_lanes(const uint16_t* cells) {
  if constexpr (std::endian::native != std::endian::little) {
    uint32_t bits = 0;
    for (int i = 0; i < 4; ++i) bits |= uint32_t{cells[i] != 0} << i;
    return bits;
  }
  uint64_t w;
  std::memcpy(&w, cells, sizeof w);
  constexpr uint64_t LOW = 0x7FFF7FFF7FFF7FFFu;
  const uint64_t top = (((w & LOW) + LOW) | w) & ~LOW;
  constexpr uint64_t GATHER = 1 | uint64_t{1} << 15 | uint64_t{1} << 30 | uint64_t{1} << 45;
  return static_cast<uint32_t>(((top >> 15) * GATHER) >> 45) & 0xF;
}

// Set bits of v; the plain bit count, since the processor's count instruction is not assumed.
int count_bits(uint32_t v) {
  v = v - ((v >> 1) & 0x55555555u);
  v = (v & 0x33333333u) + ((v >> 2) & 0x33333333u);
  v = (v + (v >> 4)) & 0x0F0F0F0Fu;
  return static_cast<int>((v * 0x01010101u) >> 24);
}

// Moves low up to the first occupied plane, then high down to the last one. A box without any
// occupied plane keeps its bounds.
template <typename Occupied>
void shrink_axis(int16_t& low, int16_t& high, Occupied occupied) {
  if (high > low) {
    for (int i = low; i <= high; ++i) {
      if (occupied(i)) {
        low = static_cast<int16_t>(i);
        break;
      }
    }
  }
  if (high > low) {
    for (int i = high; i >= low; --i) {
      if (occupied(i)) {
        high = static_cast<int16_t>(i);
        break;
      }
    }
  }
}

// The next box to cut: while the boxes are at most half the wanted number, the one with the most
// occupied cells, afterwards the one with the largest spread; never a box of spread 0, and the
// earliest box wins ties. Returns null when no box can be cut.
ColorBox* pick_box(ColorBox* boxes, int count, int wanted) {
  ColorBox* pick = nullptr;
  int32_t best = 0;
  const bool by_population = count * 2 <= wanted;
  for (int i = 0; i < count; ++i) {
    ColorBox& b = boxes[i];
    if (b.spread == 0) continue;
    const int32_t value = by_population ? b.occupied_cells : b.spread;
    if (value > best) {
      best = value;
      pick = &b;
    }
  }
  return pick;
}

// Cuts `box` across its longest weighted axis at the middle cell; `other` takes the upper half.
// Lengths red 160, green 144, blue 160 cut along red: red beats green, blue does not beat red.
void split_box(ColorBox& box, ColorBox& other) {
  other = box;
  const int32_t red = (box.red_high - box.red_low) * RED_LENGTH;
  const int32_t green = (box.green_high - box.green_low) * GREEN_LENGTH;
  const int32_t blue = (box.blue_high - box.blue_low) * BLUE_LENGTH;
  int16_t* low = &box.green_low;
  int16_t* high = &box.green_high;
  int16_t* other_low = &other.green_low;
  int32_t longest = green;
  if (red > green) {
    low = &box.red_low;
    high = &box.red_high;
    other_low = &other.red_low;
    longest = red;
  }
  if (blue > longest) {
    low = &box.blue_low;
    high = &box.blue_high;
    other_low = &other.blue_low;
  }
  const int mid = (*low + *high) / 2;
  *high = static_cast<int16_t>(mid);
  *other_low = static_cast<int16_t>(mid + 1);
}

// Fills every block not yet known; the same cells as filling them on first use.
void fill_whole_cache(Decompressor& d, TwoPassQuantizer& q) {
  for (int r = 0; r < RED_CELLS; r += FILL_RED_CELLS) {
    for (int g = 0; g < GREEN_CELLS; g += FILL_GREEN_CELLS) {
      for (int b = 0; b < BLUE_CELLS; b += FILL_BLUE_CELLS) {
        if (q.cell_table[r][g][b] == 0) fill_cell_block(d, r, g, b);
      }
    }
  }
  q.cache_full = true;
}

void two_pass_begin_pass(Decompressor& d, bool prescan) {
  TwoPassQuantizer& q = two_pass_quantizer(d);
  const QuantizeKernels& k = *q.kernels;
  if (d.dither != DitherMode::None) d.dither = DitherMode::FloydSteinberg;
  if (prescan) {
    k.begin_prescan(d);
    q.pub.quantize_rows = k.count_colors;
    q.pub.end_pass = k.end_prescan;
    q.cells_need_clearing = true;
  } else {
    q.pub.quantize_rows = d.dither == DitherMode::FloydSteinberg ? k.map_diffused : k.map_plain;
    q.pub.end_pass = two_pass_end_pass_nothing;
    if (d.colormap_size < 1) fatal(d, Msg::QuantFewColors, 1);
    if (d.colormap_size > MAX_WANTED_COLORS) fatal(d, Msg::QuantManyColors, MAX_WANTED_COLORS);
    k.begin_mapping(d);
    if (d.dither == DitherMode::FloydSteinberg) {
      const size_t bytes = (static_cast<size_t>(d.scaled_width) + 2) * 3 * sizeof(int16_t);
      if (q.error_row == nullptr) {
        q.error_row = static_cast<int16_t*>(d.memory->get_large(d, POOL_IMAGE, bytes));
      }
      for (size_t i = 0; i < bytes / sizeof(int16_t); ++i) q.error_row[i] = k.error_bias;
      if (q.error_limit_table == nullptr) build_error_limit(d);
      q.reverse_row = false;
    }
  }
  if (q.cells_need_clearing) {
    for (int r = 0; r < RED_CELLS; ++r) clear_bytes(q.cell_table[r], CELL_BLOCK_BYTES);
    q.cells_need_clearing = false;
  }
  q.cache_full = false;
  if (!prescan && int64_t{d.scaled_width} * d.scaled_height >= k.full_cache_pixels) {
    fill_whole_cache(d, q);
  }
}

void nothing_to_prepare(Decompressor&) {}

uint16_t index_plus_one(int i) {
  return static_cast<uint16_t>(i + 1);
}

const QuantizeKernels scalar_quantize_kernels = {
    nothing_to_prepare,
    two_pass_count_colors,
    two_pass_choose_palette,
    nothing_to_prepare,
    two_pass_map_plain,
    two_pass_map_diffused,
    candidate_colors,
    nearest_in_block,
    index_plus_one,
    int16_t{0},
    INT64_MAX,
};

}  // namespace

// Adds each pixel to its cell; a cell stops counting at 65535.
void two_pass_count_colors(Decompressor& d, SampleArray source_rows, SampleArray /*output_rows*/,
                           int row_total) {
  TwoPassQuantizer& q = two_pass_quantizer(d);
  CellBlock* cells = q.cell_table;
  const Dimension width = d.scaled_width;
  for (int row = 0; row < row_total; ++row) {
    const Sample* s = source_rows[row];
    const Sample* const end = s + 3 * static_cast<size_t>(width);
    for (; s != end; s += 3) {
      const size_t r = s[0], g = s[1], b = s[2];
      uint16_t& cell = cells[r >> RED_SHIFT][g >> GREEN_SHIFT][b >> BLUE_SHIFT];
      cell = static_cast<uint16_t>(cell + (cell != CELL_MAX));
    }
  }
}

void find_occupied_cells(Decompressor& d, OccupiedCells& occupied) {
  const TwoPassQuantizer& q = two_pass_quantizer(d);
  for (int r = 0; r < RED_CELLS; ++r) {
    for (int g = 0; g < GREEN_CELLS; ++g) {
      const uint16_t* cells = q.cell_table[r][g];
      uint32_t bits = 0;
      for (int k = 0; k < BLUE_CELLS; k += 4) bits |= nonzero_lanes(cells + k) << k;
      occupied[r][g] = bits;
    }
  }
}

// Narrows the box to its occupied cells (red, then green, then blue), then measures its spread,
// the weighted squared diagonal, and counts its occupied cells.
void shrink_box(const OccupiedCells& occupied, ColorBox& box) {
  uint32_t blues = blue_range(box.blue_low, box.blue_high);
  shrink_axis(box.red_low, box.red_high, [&](int r) {
    for (int g = box.green_low; g <= box.green_high; ++g) {
      if ((occupied[r][g] & blues) != 0) return true;
    }
    return false;
  });
  shrink_axis(box.green_low, box.green_high, [&](int g) {
    for (int r = box.red_low; r <= box.red_high; ++r) {
      if ((occupied[r][g] & blues) != 0) return true;
    }
    return false;
  });
  // The blue planes occupied anywhere in the red and green ranges, in one word.
  uint32_t planes = 0;
  for (int r = box.red_low; r <= box.red_high; ++r) {
    for (int g = box.green_low; g <= box.green_high; ++g) planes |= occupied[r][g];
  }
  shrink_axis(box.blue_low, box.blue_high, [&](int k) { return ((planes >> k) & 1) != 0; });

  const int32_t dr = (box.red_high - box.red_low) * RED_LENGTH;
  const int32_t dg = (box.green_high - box.green_low) * GREEN_LENGTH;
  const int32_t db = (box.blue_high - box.blue_low) * BLUE_LENGTH;
  box.spread = dr * dr + dg * dg + db * db;

  blues = blue_range(box.blue_low, box.blue_high);
  int32_t count = 0;
  for (int r = box.red_low; r <= box.red_high; ++r) {
    for (int g = box.green_low; g <= box.green_high; ++g) {
      count += count_bits(occupied[r][g] & blues);
    }
  }
  box.occupied_cells = count;
}

// Palette entry `index` is the mean of the box's cell centres weighted by their counts, rounded:
// a box holding only cell (31, 0, 0) gives (252, 2, 4). The sums are kept in 64 bits: a box of
// saturated cells can hold 65535 x 65536 pixels, whose weighted sums overflow 32 bits. Only the
// occupied cells are visited, and a cell row's count takes its red and green weights once.
void box_color(Decompressor& d, const OccupiedCells& occupied, const ColorBox& box, int index) {
  const TwoPassQuantizer& q = two_pass_quantizer(d);
  const uint32_t blues = blue_range(box.blue_low, box.blue_high);
  int64_t total = 0, red_sum = 0, green_sum = 0, blue_sum = 0;
  for (int r = box.red_low; r <= box.red_high; ++r) {
    for (int g = box.green_low; g <= box.green_high; ++g) {
      uint32_t bits = occupied[r][g] & blues;
      if (bits == 0) continue;
      const uint16_t* cells = q.cell_table[r][g];
      int64_t row_total = 0;
      for (; bits != 0; bits &= bits - 1) {
        const int k = std::countr_zero(bits);
        const int64_t n = cells[k];
        row_total += n;
        blue_sum += n * (8 * k + 4);
      }
      total += row_total;
      red_sum += row_total * (8 * r + 4);
      green_sum += row_total * (4 * g + 2);
    }
  }
  SampleArray map = d.colormap;
  if (total == 0) {  // only when the prescan saw no pixel at all
    map[0][index] = map[1][index] = map[2][index] = 0;
    return;
  }
  map[0][index] = static_cast<Sample>((red_sum + total / 2) / total);
  map[1][index] = static_cast<Sample>((green_sum + total / 2) / total);
  map[2][index] = static_cast<Sample>((blue_sum + total / 2) / total);
}

// End of the prescan: median cut of the histogram into at most wanted_colors boxes, whose
// weighted means become the colormap.
void two_pass_choose_palette(Decompressor& d) {
  TwoPassQuantizer& q = two_pass_quantizer(d);
  d.colormap = q.chosen_colormap;
  const int wanted = q.wanted_colors;
  auto* boxes = alloc_small_array<ColorBox>(d, POOL_IMAGE, static_cast<size_t>(wanted));
  OccupiedCells occupied;
  find_occupied_cells(d, occupied);
  boxes[0].red_low = 0;
  boxes[0].red_high = RED_CELLS - 1;
  boxes[0].green_low = 0;
  boxes[0].green_high = GREEN_CELLS - 1;
  boxes[0].blue_low = 0;
  boxes[0].blue_high = BLUE_CELLS - 1;
  shrink_box(occupied, boxes[0]);
  int count = 1;
  while (count < wanted) {
    ColorBox* pick = pick_box(boxes, count, wanted);
    if (pick == nullptr) break;
    split_box(*pick, boxes[count]);
    shrink_box(occupied, *pick);
    shrink_box(occupied, boxes[count]);
    ++count;
  }
  for (int i = 0; i < count; ++i) box_color(d, occupied, boxes[i], i);
  d.colormap_size = static_cast<int16_t>(count);
  trace(d, 1, Msg::SelectedColors, count);
  q.cells_need_clearing = true;
}

const QuantizeKernels& quantize_kernels_for(KernelLevel level) {
  const KernelLevel detected = detected_kernel_level();
  if (detected < level) level = detected;
#if defined(__x86_64__)
  if (level == KernelLevel::Avx2Bmi2) return avx2_bmi2_quantize_kernels;
#endif
  return scalar_quantize_kernels;
}

void create_two_pass_quantizer(Decompressor& d) {
  auto* q = alloc_small<TwoPassQuantizer>(d, POOL_IMAGE);
  q->pub.begin_pass = two_pass_begin_pass;
  q->pub.end_pass = two_pass_end_pass_nothing;
  q->pub.adopt_colormap = two_pass_adopt_colormap;
  q->error_row = nullptr;
  q->error_limit_table = nullptr;
  q->kernels = &quantize_kernels_for(active_kernel_level());
  q->cell_rows = nullptr;
  q->count_rows = nullptr;
  q->lane_palette = nullptr;
  q->cache_full = false;
  d.color_quantizer = &q->pub;

  if (d.output_color_components != 3) fatal(d, Msg::NotImplemented);

  q->cell_table =
      static_cast<CellBlock*>(d.memory->get_small(d, POOL_IMAGE, RED_CELLS * sizeof(CellBlock)));
  for (int r = 0; r < RED_CELLS; ++r) {
    q->cell_table[r] = static_cast<CellBlock>(d.memory->get_large(d, POOL_IMAGE, CELL_BLOCK_BYTES));
  }
  q->cells_need_clearing = true;

  if (d.allow_two_pass_quant) {
    const int wanted = d.color_target;
    if (wanted < MIN_WANTED_COLORS) fatal(d, Msg::QuantFewColors, MIN_WANTED_COLORS);
    if (wanted > MAX_WANTED_COLORS) fatal(d, Msg::QuantManyColors, MAX_WANTED_COLORS);
    q->wanted_colors = static_cast<int16_t>(wanted);
    q->chosen_colormap =
        d.memory->alloc_sample_array(d, POOL_IMAGE, static_cast<Dimension>(wanted), 3);
  } else {
    q->chosen_colormap = nullptr;
  }

  if (d.dither != DitherMode::None) d.dither = DitherMode::FloydSteinberg;
  if (d.dither == DitherMode::FloydSteinberg) {
    q->error_row = static_cast<int16_t*>(d.memory->get_large(
        d, POOL_IMAGE, (static_cast<size_t>(d.scaled_width) + 2) * 3 * sizeof(int16_t)));
    build_error_limit(d);
  }
}

}  // namespace tarnel
