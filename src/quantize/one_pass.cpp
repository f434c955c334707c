// The one-pass colour quantizer: an evenly spaced colormap chosen before any pixel is seen, with
// no dithering, ordered dithering or Floyd-Steinberg error diffusion.
#include <cstddef>
#include <cstdint>

#include "core/modules.h"
#include "errors/error_manager.h"
#include "memory/memory_manager.h"

namespace tarnel {
namespace {

constexpr int MAX_QUANT_COMPONENTS = 4;
constexpr int MAX_QUANT_COLORS = 256;
constexpr int DITHER_SIDE = 16;
constexpr int DITHER_MASK = DITHER_SIDE - 1;
// A widened index row accepts -255 to 510: 255 entries before index 0 and 255 after index 255.
constexpr int WIDENED_PAD = 255;
constexpr int WIDENED_SIZE = 256 + 2 * WIDENED_PAD;

using DitherTable = int16_t[DITHER_SIDE][DITHER_SIDE];

// The 16x16 ordered-dither matrix holds each value 0 to 255 once. Its bits, from the most
// significant, interleave the bits of r XOR c and of c, low bits first:
// row 0 reads 0, 192, 48, 240, ...; row 1 reads 128, 64, 176, 112, ...
struct DitherMatrix {
  uint8_t m[DITHER_SIDE][DITHER_SIDE];
  constexpr DitherMatrix() : m{} {
    for (int r = 0; r < DITHER_SIDE; ++r) {
      for (int c = 0; c < DITHER_SIDE; ++c) {
        int x = r ^ c, v = 0;
        for (int bit = 0; bit < 4; ++bit) {
          v = (v << 1) | ((x >> bit) & 1);
          v = (v << 1) | ((c >> bit) & 1);
        }
        m[r][c] = static_cast<uint8_t>(v);
      }
    }
  }
};
constexpr DitherMatrix ORDERED_DITHER_MATRIX{};

// What Floyd-Steinberg needs of a component value v: its share of the colour index and the
// error it leaves, v minus its level. With 6 levels (block size 1), v = 30 gives 1 and -21.
struct DiffusionEntry {
  int16_t index;
  int16_t error;
};

// A component's diffusion entries are read at corrected values -256 to 511, those outside 0..255
// giving the entry of 0 or 255 (the range limit): entry DIFFUSION_PAD + v for value v. Errors
// stay within -127..128 (two levels), so a correction (7 e + acc + 8) >> 4 stays within -127..128
// and a corrected value within -127..383.
constexpr int DIFFUSION_PAD = 256;
constexpr int DIFFUSION_SIZE = 256 + 2 * DIFFUSION_PAD;

struct OnePassQuantizer {
  ColorQuantizer pub;  // must stay first
  SampleArray built_colormap;
  int16_t built_colormap_size;
  SampleArray index_tables;
  bool index_tables_widened;
  int16_t level_counts[MAX_QUANT_COMPONENTS];
  int16_t dither_row;
  DitherTable* dither_matrices[MAX_QUANT_COMPONENTS];
  int16_t* error_rows[MAX_QUANT_COMPONENTS];
  bool reverse_row;
  // Three components: per component and corrected value (see DIFFUSION_PAD).
  DiffusionEntry (*diffusion_table)[DIFFUSION_SIZE];
};

OnePassQuantizer& self(Decompressor& d) {
  return module_self<OnePassQuantizer>(d.color_quantizer);
}

// The level value j of m + 1 evenly spaced levels from 0 to 255: for 6 levels 0, 51, ..., 255.
int level_value(int32_t j, int32_t m) {
  return static_cast<int>((j * 255 + m / 2) / m);
}

// The largest sample value that maps to level j: for 6 levels the bounds are 26, 77, 128, 179,
// 230.
int level_upper_bound(int32_t j, int32_t m) {
  return static_cast<int>(((2 * j + 1) * 255 + m) / (2 * m));
}

// Equal level counts b^n <= K first, then one more level for a component while the total stays
// within K, visiting green, red, blue for RGB: 256 RGB colours give 6, 7, 6 = 252.
int choose_level_counts(Decompressor& d, int16_t* counts) {
  const int n = d.output_color_components;
  const int32_t target = d.color_target;
  int32_t b = 1;
  for (;;) {
    ++b;
    int32_t power = 1;
    for (int i = 0; i < n; ++i) power *= b;
    if (power > target) break;
  }
  --b;
  if (b < 2) fatal(d, Msg::QuantFewColors, 1 << n);

  int32_t total = 1;
  for (int i = 0; i < n; ++i) {
    counts[i] = static_cast<int16_t>(b);
    total *= b;
  }
  static constexpr int RGB_ORDER[3] = {1, 0, 2};
  const bool rgb = d.output_color_space == ColorSpace::RGB;
  bool changed;
  do {
    changed = false;
    for (int i = 0; i < n; ++i) {
      const int j = rgb ? RGB_ORDER[i] : i;
      const int32_t t = (total / counts[j]) * (counts[j] + 1);
      if (t > target) break;
      ++counts[j];
      total = t;
      changed = true;
    }
  } while (changed);
  return static_cast<int>(total);
}

// Block size of component i: the product of the level counts of the later components.
int block_size(const OnePassQuantizer& q, int n, int i) {
  int b = 1;
  for (int k = i + 1; k < n; ++k) b *= q.level_counts[k];
  return b;
}

void build_colormap(Decompressor& d) {
  OnePassQuantizer& q = self(d);
  const int n = d.output_color_components;
  const int total = choose_level_counts(d, q.level_counts);
  if (n == 3) {
    trace(d, 1, Msg::QuantizingCube, total, q.level_counts[0], q.level_counts[1],
          q.level_counts[2]);
  } else {
    trace(d, 1, Msg::QuantizingColors, total);
  }
  q.built_colormap = d.memory->alloc_sample_array(d, POOL_IMAGE, static_cast<Dimension>(total),
                                                  static_cast<Dimension>(n));
  q.built_colormap_size = static_cast<int16_t>(total);
  for (int i = 0; i < n; ++i) {
    const int levels = q.level_counts[i];
    const int blk = block_size(q, n, i);
    SampleRow row = q.built_colormap[i];
    for (int p = 0; p < total; ++p) {
      row[p] = static_cast<Sample>(level_value((p / blk) % levels, levels - 1));
    }
  }
}

// Entry v of a component's row is l * B_i for the nearest level l of v; a widened row also
// reads entry 0 at indices -255..-1 and entry 255 at 256..510.
void build_index_tables(Decompressor& d, bool widened) {
  OnePassQuantizer& q = self(d);
  const int n = d.output_color_components;
  const Dimension width = widened ? WIDENED_SIZE : 256;
  q.index_tables = d.memory->alloc_sample_array(d, POOL_IMAGE, width, static_cast<Dimension>(n));
  q.index_tables_widened = widened;
  for (int i = 0; i < n; ++i) {
    if (widened) q.index_tables[i] += WIDENED_PAD;
    SampleRow row = q.index_tables[i];
    const int m = q.level_counts[i] - 1;
    const int blk = block_size(q, n, i);
    int level = 0;
    int bound = level_upper_bound(0, m);
    for (int v = 0; v < 256; ++v) {
      while (v > bound) bound = level_upper_bound(++level, m);
      row[v] = static_cast<Sample>(level * blk);
    }
    if (widened) {
      for (int k = 1; k <= WIDENED_PAD; ++k) {
        row[-k] = row[0];
        row[255 + k] = row[255];
      }
    }
  }
}

// D(r, c) = ((255 - 2M(r, c)) * 255) / (512 * (N - 1)), truncated toward zero: for N = 2 the
// offsets run from -127 to 127, for N = 6 from -25 to 25.
DitherTable* make_dither_table(Decompressor& d, int levels) {
  auto* table = alloc_small<DitherTable>(d, POOL_IMAGE);
  const int32_t den = 512 * static_cast<int32_t>(levels - 1);
  for (int r = 0; r < DITHER_SIDE; ++r) {
    for (int c = 0; c < DITHER_SIDE; ++c) {
      const int32_t num = (255 - 2 * static_cast<int32_t>(ORDERED_DITHER_MATRIX.m[r][c])) * 255;
      (*table)[r][c] = static_cast<int16_t>(num / den);
    }
  }
  return table;
}

void make_dither_tables(Decompressor& d) {
  OnePassQuantizer& q = self(d);
  for (int i = 0; i < d.output_color_components; ++i) {
    DitherTable* shared = nullptr;
    for (int k = 0; k < i; ++k) {
      if (q.level_counts[k] == q.level_counts[i]) {
        shared = q.dither_matrices[k];
        break;
      }
    }
    q.dither_matrices[i] = shared != nullptr ? shared : make_dither_table(d, q.level_counts[i]);
  }
}

void alloc_error_rows(Decompressor& d) {
  OnePassQuantizer& q = self(d);
  const size_t bytes = (static_cast<size_t>(d.scaled_width) + 2) * sizeof(int16_t);
  for (int i = 0; i < d.output_color_components; ++i) {
    q.error_rows[i] = static_cast<int16_t*>(d.memory->get_large(d, POOL_IMAGE, bytes));
  }
}

// ---- quantize_rows variants ------------------------------------------------------------------

void one_pass_map_three(Decompressor& d, SampleArray in, SampleArray out, int row_total) {
  OnePassQuantizer& q = self(d);
  const Sample* t0 = q.index_tables[0];
  const Sample* t1 = q.index_tables[1];
  const Sample* t2 = q.index_tables[2];
  const size_t width = d.scaled_width;
  const size_t fours = width & ~size_t{3};
  for (int row = 0; row < row_total; ++row) {
    const Sample* s = in[row];
    SampleRow o = out[row];
    size_t x = 0;
    // Four pixels per turn, the rest one by one.
    for (; x < fours; x += 4, s += 12) {
#pragma GCC unroll 4
      for (int k = 0; k < 4; ++k) {
        o[x + k] = static_cast<Sample>(t0[s[3 * k]] + t1[s[3 * k + 1]] + t2[s[3 * k + 2]]);
      }
    }
    for (; x < width; ++x, s += 3) o[x] = static_cast<Sample>(t0[s[0]] + t1[s[1]] + t2[s[2]]);
  }
}

void one_pass_map_general(Decompressor& d, SampleArray in, SampleArray out, int row_total) {
  OnePassQuantizer& q = self(d);
  const int n = d.output_color_components;
  const Dimension width = d.scaled_width;
  for (int row = 0; row < row_total; ++row) {
    const Sample* s = in[row];
    SampleRow o = out[row];
    for (Dimension x = 0; x < width; ++x) {
      int index = 0;
      for (int i = 0; i < n; ++i) index += q.index_tables[i][*s++];
      o[x] = static_cast<Sample>(index);
    }
  }
}

// Sixteen columns per turn, one per dither column, with the row's dither offsets widened to
// 32 bits first; the last columns of the row from the start of the dither row again.
void one_pass_dither_three(Decompressor& d, SampleArray in, SampleArray out, int row_total) {
  OnePassQuantizer& q = self(d);
  const Sample* t0 = q.index_tables[0];
  const Sample* t1 = q.index_tables[1];
  const Sample* t2 = q.index_tables[2];
  const size_t width = d.scaled_width;
  const size_t full = width & ~size_t{DITHER_MASK};
  int dither_row = q.dither_row;
  for (int row = 0; row < row_total; ++row) {
    int32_t offsets[3][DITHER_SIDE];
    for (int i = 0; i < 3; ++i) {
      for (int c = 0; c < DITHER_SIDE; ++c) offsets[i][c] = (*q.dither_matrices[i])[dither_row][c];
    }
    const Sample* s = in[row];
    SampleRow o = out[row];
    size_t x = 0;
    for (; x < full; x += DITHER_SIDE, s += 3 * DITHER_SIDE) {
#pragma GCC unroll 16
      for (int c = 0; c < DITHER_SIDE; ++c) {
        o[x + c] =
            static_cast<Sample>(t0[s[3 * c] + offsets[0][c]] + t1[s[3 * c + 1] + offsets[1][c]] +
                                t2[s[3 * c + 2] + offsets[2][c]]);
      }
    }
    for (int c = 0; x < width; ++x, ++c, s += 3) {
      o[x] = static_cast<Sample>(t0[s[0] + offsets[0][c]] + t1[s[1] + offsets[1][c]] +
                                 t2[s[2] + offsets[2][c]]);
    }
    dither_row = (dither_row + 1) & DITHER_MASK;
  }
  q.dither_row = static_cast<int16_t>(dither_row);
}

void one_pass_dither_general(Decompressor& d, SampleArray in, SampleArray out, int row_total) {
  OnePassQuantizer& q = self(d);
  const int n = d.output_color_components;
  const Dimension width = d.scaled_width;
  int dither_row = q.dither_row;
  for (int row = 0; row < row_total; ++row) {
    SampleRow o = out[row];
    clear_bytes(o, width);
    for (int i = 0; i < n; ++i) {
      const Sample* t = q.index_tables[i];
      const int16_t* offsets = (*q.dither_matrices[i])[dither_row];
      const Sample* s = in[row] + i;
      int col = 0;
      for (Dimension x = 0; x < width; ++x, s += n) {
        o[x] = static_cast<Sample>(o[x] + t[*s + offsets[col]]);
        col = (col + 1) & DITHER_MASK;
      }
    }
    dither_row = (dither_row + 1) & DITHER_MASK;
  }
  q.dither_row = static_cast<int16_t>(dither_row);
}

// Floyd-Steinberg on serpentine rows. The accumulator of column x (entry x + 1) carries
// sixteenths of error left by the previous row; cur carries 7 times the error of the previous
// pixel of this row. A pixel's error e goes 7/16 ahead, 3/16 below-behind, 5/16 below and 1/16
// below-ahead.
void one_pass_diffuse(Decompressor& d, SampleArray in, SampleArray out, int row_total) {
  OnePassQuantizer& q = self(d);
  const int n = d.output_color_components;
  const int width = d.scaled_width;
  const Sample* limit = d.range_limit;
  for (int row = 0; row < row_total; ++row) {
    SampleRow o = out[row];
    clear_bytes(o, static_cast<size_t>(width));
    for (int i = 0; i < n; ++i) {
      const Sample* t = q.index_tables[i];
      const Sample* levels = q.built_colormap[i];
      int16_t* acc = q.error_rows[i] + 1;  // acc[x] belongs to column x
      int x, step, end;
      if (q.reverse_row) {
        x = width - 1;
        step = -1;
        end = -1;
      } else {
        x = 0;
        step = 1;
        end = width;
      }
      const Sample* s = in[row] + x * n + i;
      const int sample_step = step * n;
      int cur = 0, below = 0, prev_below = 0;
      for (; x != end; x += step, s += sample_step) {
        cur = (cur + acc[x] + 8) >> 4;
        const int v = limit[cur + *s];
        const int k = t[v];
        o[x] = static_cast<Sample>(o[x] + k);
        const int e = v - levels[k];
        acc[x - step] = static_cast<int16_t>(prev_below + 3 * e);
        prev_below = below + 5 * e;
        below = e;
        cur = 7 * e;
      }
      acc[x - step] = static_cast<int16_t>(prev_below);
    }
    q.reverse_row = !q.reverse_row;
  }
}

// Floyd-Steinberg for three components at once, one serpentine row in direction STEP, with the
// same arithmetic as one_pass_diffuse: the corrected value reads its entry directly (the
// range limit is in the table). Example: below = 2, acc = 5, sample 100 give entry
// 100 + ((14 + 5 + 8) >> 4) = 101.
// The share a pixel leaves below-behind and below is added straight into the accumulators
// instead of being carried: accumulator x, once read, takes below + 5e (the error of the pixel
// before plus 5 times this one's), and the next pixel adds its 3e to it. The accumulator behind
// the first pixel is a padding entry outside the row; it starts at 0.
template <int STEP>
void diffuse_three_row(const DiffusionEntry (*table)[DIFFUSION_SIZE], const Sample* s, SampleRow o,
                       int16_t* acc0, int16_t* acc1, int16_t* acc2, int width) {
  const DiffusionEntry* t0 = table[0] + DIFFUSION_PAD;
  const DiffusionEntry* t1 = table[1] + DIFFUSION_PAD;
  const DiffusionEntry* t2 = table[2] + DIFFUSION_PAD;
  intptr_t x = STEP > 0 ? 0 : width - 1;
  const intptr_t end = STEP > 0 ? width : -1;
  s += 3 * x;
  acc0[x - STEP] = 0;
  acc1[x - STEP] = 0;
  acc2[x - STEP] = 0;
  intptr_t below0 = 0, below1 = 0, below2 = 0;
  for (; x != end; x += STEP, s += 3 * STEP) {
    const DiffusionEntry e0 = t0[((7 * below0 + acc0[x] + 8) >> 4) + s[0]];
    const DiffusionEntry e1 = t1[((7 * below1 + acc1[x] + 8) >> 4) + s[1]];
    const DiffusionEntry e2 = t2[((7 * below2 + acc2[x] + 8) >> 4) + s[2]];
    o[x] = static_cast<Sample>(e0.index + e1.index + e2.index);
    acc0[x - STEP] = static_cast<int16_t>(acc0[x - STEP] + 3 * e0.error);
    acc1[x - STEP] = static_cast<int16_t>(acc1[x - STEP] + 3 * e1.error);
    acc2[x - STEP] = static_cast<int16_t>(acc2[x - STEP] + 3 * e2.error);
    acc0[x] = static_cast<int16_t>(below0 + 5 * e0.error);
    acc1[x] = static_cast<int16_t>(below1 + 5 * e1.error);
    acc2[x] = static_cast<int16_t>(below2 + 5 * e2.error);
    below0 = e0.error;
    below1 = e1.error;
    below2 = e2.error;
  }
}

void one_pass_diffuse_three(Decompressor& d, SampleArray in, SampleArray out, int row_total) {
  OnePassQuantizer& q = self(d);
  const int width = d.scaled_width;
  for (int row = 0; row < row_total; ++row) {
    if (q.reverse_row) {
      diffuse_three_row<-1>(q.diffusion_table, in[row], out[row], q.error_rows[0] + 1,
                            q.error_rows[1] + 1, q.error_rows[2] + 1, width);
    } else {
      diffuse_three_row<1>(q.diffusion_table, in[row], out[row], q.error_rows[0] + 1,
                           q.error_rows[1] + 1, q.error_rows[2] + 1, width);
    }
    q.reverse_row = !q.reverse_row;
  }
}

void build_diffusion_table(Decompressor& d) {
  OnePassQuantizer& q = self(d);
  if (q.diffusion_table == nullptr) {
    q.diffusion_table = static_cast<DiffusionEntry(*)[DIFFUSION_SIZE]>(
        d.memory->get_small(d, POOL_IMAGE, 3 * sizeof(DiffusionEntry[DIFFUSION_SIZE])));
  }
  for (int i = 0; i < 3; ++i) {
    for (int u = -DIFFUSION_PAD; u < 256 + DIFFUSION_PAD; ++u) {
      const int v = u < 0 ? 0 : u > 255 ? 255 : u;
      const int k = q.index_tables[i][v];
      DiffusionEntry& entry = q.diffusion_table[i][DIFFUSION_PAD + u];
      entry.index = static_cast<int16_t>(k);
      entry.error = static_cast<int16_t>(v - q.built_colormap[i][k]);
    }
  }
}

// ---- Operations ------------------------------------------------------------------------------

void one_pass_begin_pass(Decompressor& d, bool /*prescan*/) {
  OnePassQuantizer& q = self(d);
  d.colormap = q.built_colormap;
  d.colormap_size = q.built_colormap_size;
  const bool three = d.output_color_components == 3;
  switch (d.dither) {
    case DitherMode::None:
      q.pub.quantize_rows = three ? one_pass_map_three : one_pass_map_general;
      break;
    case DitherMode::Ordered:
      q.pub.quantize_rows = three ? one_pass_dither_three : one_pass_dither_general;
      q.dither_row = 0;
      if (!q.index_tables_widened) build_index_tables(d, true);
      if (q.dither_matrices[0] == nullptr) make_dither_tables(d);
      break;
    case DitherMode::FloydSteinberg: {
      q.pub.quantize_rows = three ? one_pass_diffuse_three : one_pass_diffuse;
      if (three) build_diffusion_table(d);
      q.reverse_row = false;
      if (q.error_rows[0] == nullptr) alloc_error_rows(d);
      const size_t bytes = (static_cast<size_t>(d.scaled_width) + 2) * sizeof(int16_t);
      for (int i = 0; i < d.output_color_components; ++i) clear_bytes(q.error_rows[i], bytes);
      break;
    }
    default:
      fatal(d, Msg::NotCompiled);
  }
}

void one_pass_end_pass(Decompressor&) {}

void one_pass_adopt_colormap(Decompressor& d) {
  fatal(d, Msg::ModeChange);
}

}  // namespace

void create_one_pass_quantizer(Decompressor& d) {
  auto* q = alloc_small<OnePassQuantizer>(d, POOL_IMAGE);
  q->pub.begin_pass = one_pass_begin_pass;
  q->pub.end_pass = one_pass_end_pass;
  q->pub.adopt_colormap = one_pass_adopt_colormap;
  q->error_rows[0] = nullptr;
  q->dither_matrices[0] = nullptr;
  q->diffusion_table = nullptr;
  d.color_quantizer = &q->pub;

  if (d.output_color_components > MAX_QUANT_COMPONENTS) {
    fatal(d, Msg::QuantComponents, MAX_QUANT_COMPONENTS);
  }
  if (d.color_target > MAX_QUANT_COLORS) fatal(d, Msg::QuantManyColors, MAX_QUANT_COLORS);

  build_colormap(d);
  build_index_tables(d, d.dither == DitherMode::Ordered);
  if (d.dither == DitherMode::FloydSteinberg) alloc_error_rows(d);
}

}  // namespace tarnel
