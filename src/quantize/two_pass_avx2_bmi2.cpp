// The two-pass quantizer's per-pixel loops in AVX2 with BMI2, compiled for those instruction
// sets function by function and chosen only where the processor has them: the histogram count
// and the Floyd-Steinberg mapping, with exactly the plain arithmetic.
#if defined(__x86_64__)

#include <immintrin.h>

#include <cstdint>
#include <cstring>
#include <limits>

#include "memory/memory_manager.h"
#include "quantize/two_pass.h"

#define TARNEL_AVX2_BMI2 __attribute__((target("avx2,bmi2")))

namespace tarnel {
namespace {

// A pixel's samples R, G, B as the bytes 0, 1, 2 of a word: its cell row entry is
// (R >> 3) | (G >> 2) << 5 and its blue cell B >> 3, each one bit extraction.
constexpr uint64_t ROW_BITS = 0x0000FCF8;
constexpr uint64_t BLUE_BITS = 0x00F80000;

// The three samples at p, read without touching p[3].
inline uint64_t load_pixel(const Sample* p) {
  return uint64_t{p[0]} | uint64_t{p[1]} << 8 | uint64_t{p[2]} << 16;
}

// The pixel whose samples are the bytes SHIFT / 8 to SHIFT / 8 + 2 of w.
template <int SHIFT>
TARNEL_AVX2_BMI2 inline void count_one(uint32_t* const* rows, uint64_t w) {
  ++rows[_pext_u64(w, ROW_BITS << SHIFT)][_pext_u64(w, BLUE_BITS << SHIFT)];
}

}  // namespace

// Sixteen pixels per eight 8-byte reads while 50 bytes remain in the row, then eight per four
// while 26 remain, the rest one by one.
TARNEL_AVX2_BMI2 void two_pass_count_colors_avx2_bmi2(Decompressor& d, SampleArray source_rows,
                                                      SampleArray /*output_rows*/, int row_total) {
  uint32_t* const* rows = two_pass_quantizer(d).count_rows;
  const size_t width = d.scaled_width;
  for (int row = 0; row < row_total; ++row) {
    const Sample* s = source_rows[row];
    const Sample* const end = s + 3 * width;
    const Sample* const sixteen_end = width >= 17 ? end - 49 : s;
    for (; s < sixteen_end; s += 48) {
      // Each read after the counts before it: reading all eight first would keep more words
      // alive than there are registers.
      for (int k = 0; k < 8; ++k) {
        uint64_t w;
        std::memcpy(&w, s + 6 * k, sizeof w);
        count_one<0>(rows, w);
        count_one<24>(rows, w);
      }
    }
    const Sample* const eight_end = width >= 9 ? end - 25 : s;
    for (; s < eight_end; s += 24) {
      uint64_t w[4];
      for (int k = 0; k < 4; ++k) std::memcpy(&w[k], s + 6 * k, sizeof w[k]);
      for (int k = 0; k < 4; ++k) {
        count_one<0>(rows, w[k]);
        count_one<24>(rows, w[k]);
      }
    }
    for (; s != end; s += 3) count_one<0>(rows, load_pixel(s));
  }
}

TARNEL_AVX2_BMI2 void clear_counts_avx2_bmi2(Decompressor& d) {
  uint32_t* const* rows = two_pass_quantizer(d).count_rows;
  for (int i = 0; i < RED_CELLS * GREEN_CELLS; ++i) {
    for (int k = 0; k < BLUE_CELLS; k += 8) {
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(rows[i] + k), _mm256_setzero_si256());
    }
  }
}

// Each count becomes min(count, CELL_MAX): the unsigned minimum, then the pack (whose signed
// saturation no longer acts); the packs interleave the halves of their inputs, which the
// permutation undoes.
TARNEL_AVX2_BMI2 void take_counts_avx2_bmi2(Decompressor& d) {
  const TwoPassQuantizer& q = two_pass_quantizer(d);
  const __m256i most = _mm256_set1_epi32(CELL_MAX);
  for (int g = 0; g < GREEN_CELLS; ++g) {
    for (int r = 0; r < RED_CELLS; ++r) {
      const uint32_t* from = q.count_rows[r | g << 5];
      uint16_t* to = q.cell_table[r][g];
      for (int k = 0; k < BLUE_CELLS; k += 16) {
        const __m256i low =
            _mm256_min_epu32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(from + k)), most);
        const __m256i high = _mm256_min_epu32(
            _mm256_loadu_si256(reinterpret_cast<const __m256i*>(from + k + 8)), most);
        const __m256i packed = _mm256_permute4x64_epi64(_mm256_packus_epi32(low, high), 0xD8);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(to + k), packed);
      }
    }
  }
}

namespace {

// The palette slot of an empty cell after filling its block; out of line, rarely taken.
[[gnu::noinline]] size_t fill_and_read(Decompressor& d, uint64_t w) {
  const int r = static_cast<int>(w & 0xFF) >> RED_SHIFT;
  const int g = static_cast<int>((w >> 8) & 0xFF) >> GREEN_SHIFT;
  const int b = static_cast<int>((w >> 16) & 0xFF) >> BLUE_SHIFT;
  fill_cell_block(d, r, g, b);
  return two_pass_quantizer(d).cell_table[r][g][b];
}

// One row of Floyd-Steinberg with a pixel's three components in 16-bit lanes, lanes 0 to 2
// (LANE 0, rows scanned left to right) or 1 to 3 (LANE 1, right to left); the fourth lane
// carries whatever its neighbour held and is never looked at. Accumulators are read and written
// as four lanes: left to right the spare lane of the store lands on the current column's red,
// right to left (one lane lower) on its blue, both already read and rewritten one pixel later.
// Accumulators hold their value plus DIFFUSION_BIAS (8). Per pixel, with e the pixel's error and
// c the correction:
//   c = limit((acc + 8 + 7 e_prev) >> 4): a multiply, an add and a shift after the error;
//       limit(v) = sign(v) avg(min(|v|, 48), min(|v|, 15)): v for |v| <= 15, (|v| + 16) / 2 up
//       to 47, 32 beyond (the error-limit table);
//   value = c + sample saturated to 0..255 (the range limit, exact for -32..287);
//   the column behind gets prev + 3e, prev becomes below + 5e, below e: the pair (prev, below)
//   sits in the halves of one register and takes (3e, 5e) in one multiply of the error pair.
//   The pair's upper half is e + DIFFUSION_BELOW_BIAS (the slot after the colour's is biased), so
//   prev = (e_prev + B) + 5 (e + B) = e_prev + 5e + 6B carries 6B = 8 in 16 bits: the bias of
//   the stored accumulators. Example: e_prev = 2, e = -1: prev = 2 - 5 + 8 = 5 (true -3).
struct RowContext {
  Decompressor* d;
  uint16_t* const* rows;
  const int16_t* palette;  // the lane palette of this direction
  // Constants, read from here so that they stay in registers as they are.
  __m128i k48, k15, k7, k35, twice;
  uint64_t row_bits, blue_bits;
};

template <int LANE, bool FULL>
struct Diffuser {
  __m128i state;  // prev | below + DIFFUSION_BELOW_BIAS
  __m128i error;  // the previous pixel's error in the lower half

  // One pixel: samples in `pixel` and accumulators from the row above in `above` (16-bit
  // lanes), the column behind written at `behind`; stores its colour index, the low byte of
  // its cell value, at `o`.
  TARNEL_AVX2_BMI2 inline void step(const RowContext& c, __m128i pixel, __m128i above,
                                    int16_t* behind, Sample* o) {
    const __m128i sum = _mm_srai_epi16(_mm_add_epi16(above, _mm_mullo_epi16(error, c.k7)), 4);
    const __m128i size = _mm_abs_epi16(sum);
    const __m128i limited = _mm_avg_epu16(_mm_min_epi16(size, c.k48), _mm_min_epi16(size, c.k15));
    const __m128i value = _mm_add_epi16(_mm_sign_epi16(limited, sum), pixel);
    const __m128i bytes = _mm_packus_epi16(value, value);
    const auto w = static_cast<uint64_t>(_mm_cvtsi128_si64(bytes));
    size_t cell = c.rows[_pext_u64(w, c.row_bits)][_pext_u64(w, c.blue_bits)];
    if (!FULL && cell == 0) [[unlikely]] {
      cell = fill_and_read(*c.d, w >> (8 * LANE));
    }
    *o = static_cast<Sample>(cell);
    const __m128i color = _mm_loadu_si128(reinterpret_cast<const __m128i*>(c.palette + 4 * cell));
    error = _mm_sub_epi16(_mm_shuffle_epi8(bytes, c.twice), color);
    const __m128i sums = _mm_add_epi16(state, _mm_mullo_epi16(error, c.k35));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(behind), sums);
    state = _mm_unpackhi_epi64(sums, error);
  }

  // The state at the start of a row: no error before the first pixel.
  TARNEL_AVX2_BMI2 static inline Diffuser start() {
    return {_mm_setr_epi16(DIFFUSION_BIAS, DIFFUSION_BIAS, DIFFUSION_BIAS, DIFFUSION_BIAS,
                           DIFFUSION_BELOW_BIAS, DIFFUSION_BELOW_BIAS, DIFFUSION_BELOW_BIAS,
                           DIFFUSION_BELOW_BIAS),
            _mm_setzero_si128()};
  }

  // The samples of the pixel at p, any position in the row.
  TARNEL_AVX2_BMI2 static inline __m128i pixel_at_edge(const Sample* p) {
    return _mm_cvtepu8_epi16(
        _mm_cvtsi64_si128(static_cast<long long>(load_pixel(p) << (8 * LANE))));
  }
  // The same from an 8-byte read starting LANE bytes before p.
  TARNEL_AVX2_BMI2 static inline __m128i pixel_inside(const Sample* p) {
    return _mm_cvtepu8_epi16(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p - LANE)));
  }

  // Accumulators at p: four entries anywhere in error_row; left to right, where the row has
  // them, sixteen bytes (all lanes beyond the fourth are never looked at). Right to left a
  // 16-byte read would overlap the store of the pixel before, still in flight, and wait for it.
  TARNEL_AVX2_BMI2 static inline __m128i above_at_edge(const int16_t* p) {
    return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p));
  }
  TARNEL_AVX2_BMI2 static inline __m128i above_inside(const int16_t* p) {
    if constexpr (LANE == 0) {
      return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    } else {
      return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p));
    }
  }

  // What the last pixel left for its own column, the three lanes exactly.
  TARNEL_AVX2_BMI2 inline void finish(int16_t* column) const {
    column[0] = static_cast<int16_t>(_mm_extract_epi16(state, LANE));
    column[1] = static_cast<int16_t>(_mm_extract_epi16(state, LANE + 1));
    column[2] = static_cast<int16_t>(_mm_extract_epi16(state, LANE + 2));
  }
};

// Out of line, so that the loops take the constants as values in registers.
[[gnu::noinline]] TARNEL_AVX2_BMI2 RowContext make_context(Decompressor& d, int lane) {
  const TwoPassQuantizer& q = two_pass_quantizer(d);
  RowContext c;
  c.d = &d;
  c.rows = q.cell_rows;
  c.palette = q.lane_palette + 4 * PALETTE_SLOTS * lane;
  c.k48 = _mm_set1_epi16(48);
  c.k15 = _mm_set1_epi16(15);
  c.k7 = _mm_set1_epi16(7);
  c.k35 = _mm_setr_epi16(3, 3, 3, 3, 5, 5, 5, 5);
  // Bytes 0 to 3 widened to 16 bits, twice: (x0, x1, x2, x3, x0, x1, x2, x3).
  c.twice = _mm_setr_epi8(0, -1, 1, -1, 2, -1, 3, -1, 0, -1, 1, -1, 2, -1, 3, -1);
  c.row_bits = ROW_BITS << (8 * lane);
  c.blue_bits = BLUE_BITS << (8 * lane);
  return c;
}

// Left to right: 8-byte reads of the samples and 16-byte reads of the accumulators up to the
// third pixel from the end, eight pixels per turn.
template <bool FULL>
TARNEL_AVX2_BMI2 void forward_row(const RowContext& c, const Sample* s, Sample* o, int16_t* acc,
                                  int width) {
  using D = Diffuser<0, FULL>;
  D f = D::start();
  const ptrdiff_t inside = width > 2 ? width - 2 : 0;
  const ptrdiff_t turns = inside / 8;
  // k runs over 3x for the turns, from below zero to zero.
  const Sample* s_end = s + 24 * turns;
  int16_t* a_end = acc + 24 * turns;
  Sample* o_pos = o;
  for (ptrdiff_t k = -24 * turns; k != 0; k += 24, o_pos += 8) {
#pragma GCC unroll 8
    for (int i = 0; i < 8; ++i) {
      f.step(c, D::pixel_inside(s_end + k + 3 * i), D::above_inside(a_end + k + 3 * i),
             a_end + k + 3 * i - 3, o_pos + i);
    }
  }
  int x = static_cast<int>(8 * turns);
  for (; x < inside; ++x) {
    f.step(c, D::pixel_inside(s + 3 * x), D::above_inside(acc + 3 * x), acc + 3 * x - 3, o + x);
  }
  for (; x < width; ++x) {
    f.step(c, D::pixel_at_edge(s + 3 * x), D::above_at_edge(acc + 3 * x), acc + 3 * x - 3, o + x);
  }
  f.finish(acc + 3 * (width - 1));
}

// Right to left, lanes 1 to 3: accumulators read from one entry before the column, the column
// behind written from one entry before it; 8-byte sample reads from one byte before the pixel
// and 16-byte accumulator reads for all but the two rightmost pixels and pixel 0, eight pixels
// per turn.
template <bool FULL>
TARNEL_AVX2_BMI2 void reverse_row(const RowContext& c, const Sample* s, Sample* o, int16_t* acc,
                                  int width) {
  using D = Diffuser<1, FULL>;
  D f = D::start();
  int x = width - 1;
  for (; x >= 1 && x >= width - 2; --x) {
    f.step(c, D::pixel_at_edge(s + 3 * x), D::above_at_edge(acc + 3 * x - 1), acc + 3 * x + 2,
           o + x);
  }
  // Pixels x down to 1 (x of them): x mod 8 first, then turns of eight; k runs over 3 (x - 1)
  // down to zero, from the base of pixel 1.
  for (; x >= 1 && (x & 7) != 0; --x) {
    f.step(c, D::pixel_inside(s + 3 * x), D::above_inside(acc + 3 * x - 1), acc + 3 * x + 2, o + x);
  }
  const Sample* s_base = s + 3;
  int16_t* a_base = acc + 3;
  Sample* o_pos = o + x;
  for (ptrdiff_t k = 3 * (x - 1); k >= 0; k -= 24, o_pos -= 8) {
#pragma GCC unroll 8
    for (int i = 0; i < 8; ++i) {
      f.step(c, D::pixel_inside(s_base + k - 3 * i), D::above_inside(a_base + k - 3 * i - 1),
             a_base + k - 3 * i + 2, o_pos - i);
    }
  }
  f.step(c, D::pixel_at_edge(s), D::above_at_edge(acc - 1), acc + 2, o);
  f.finish(acc);
}

// The colour index (the cell value's low byte) of the pixel whose samples are the bytes SHIFT / 8
// to SHIFT / 8 + 2 of w, filling its block first when it is still empty.
template <int SHIFT, bool FULL>
TARNEL_AVX2_BMI2 inline Sample plain_value(Decompressor& d, uint16_t* const* rows, uint64_t w) {
  size_t cell = rows[_pext_u64(w, ROW_BITS << SHIFT)][_pext_u64(w, BLUE_BITS << SHIFT)];
  if (!FULL && cell == 0) [[unlikely]] {
    cell = fill_and_read(d, w >> SHIFT);
  }
  return static_cast<Sample>(cell);
}

// Two pixels per 8-byte read while 8 bytes remain in the row, the rest one by one.
template <bool FULL>
TARNEL_AVX2_BMI2 void plain_row(Decompressor& d, uint16_t* const* rows, const Sample* s, Sample* o,
                                int width) {
  const Sample* const end = s + 3 * static_cast<size_t>(width);
  const Sample* const pair_end = width >= 3 ? end - 7 : s;
  Sample* p = o;
  for (; s < pair_end; s += 6, p += 2) {
    uint64_t w;
    std::memcpy(&w, s, sizeof w);
    p[0] = plain_value<0, FULL>(d, rows, w);
    p[1] = plain_value<24, FULL>(d, rows, w);
  }
  for (; s != end; s += 3, ++p) *p = plain_value<0, FULL>(d, rows, load_pixel(s));
}

}  // namespace

TARNEL_AVX2_BMI2 void two_pass_map_plain_avx2_bmi2(Decompressor& d, SampleArray source_rows,
                                                   SampleArray output_rows, int row_total) {
  const TwoPassQuantizer& q = two_pass_quantizer(d);
  for (int row = 0; row < row_total; ++row) {
    if (q.cache_full) {
      plain_row<true>(d, q.cell_rows, source_rows[row], output_rows[row], d.scaled_width);
    } else {
      plain_row<false>(d, q.cell_rows, source_rows[row], output_rows[row], d.scaled_width);
    }
  }
}

TARNEL_AVX2_BMI2 void two_pass_map_diffused_avx2_bmi2(Decompressor& d, SampleArray source_rows,
                                                      SampleArray output_rows, int row_total) {
  TwoPassQuantizer& q = two_pass_quantizer(d);
  const int width = d.scaled_width;
  if (width == 0) return;
  int16_t* acc = q.error_row + 3;  // acc[3x + c] belongs to column x
  const RowContext forward = make_context(d, 0);
  const RowContext reverse = make_context(d, 1);
  for (int row = 0; row < row_total; ++row) {
    Sample* o = output_rows[row];
    if (q.reverse_row) {
      if (q.cache_full) {
        reverse_row<true>(reverse, source_rows[row], o, acc, width);
      } else {
        reverse_row<false>(reverse, source_rows[row], o, acc, width);
      }
    } else if (q.cache_full) {
      forward_row<true>(forward, source_rows[row], o, acc, width);
    } else {
      forward_row<false>(forward, source_rows[row], o, acc, width);
    }
    q.reverse_row = !q.reverse_row;
  }
}

namespace {

// Eight colours' nearest and farthest weighted squared distances from the block's box: on an
// axis of the box low..high a value x is max(low - x, x - high, 0) away at the nearest and
// max(high - x, x - low) at the farthest (high - x up to the box's middle, as the plain rule).
struct Distances {
  __m256i nearest, farthest;
};

TARNEL_AVX2_BMI2 inline __m256i axis_near(__m256i x, __m256i low, __m256i high) {
  return _mm256_max_epi32(_mm256_max_epi32(_mm256_sub_epi32(low, x), _mm256_sub_epi32(x, high)),
                          _mm256_setzero_si256());
}

TARNEL_AVX2_BMI2 inline __m256i axis_far(__m256i x, __m256i low, __m256i high) {
  return _mm256_max_epi32(_mm256_sub_epi32(high, x), _mm256_sub_epi32(x, low));
}

TARNEL_AVX2_BMI2 inline __m256i squared(__m256i t) {
  return _mm256_mullo_epi32(t, t);
}

[[gnu::always_inline]] TARNEL_AVX2_BMI2 inline Distances box_distances(const Sample* reds,
                                                                       const Sample* greens,
                                                                       const Sample* blues,
                                                                       const int (&low)[3],
                                                                       const int (&high)[3]) {
  const __m256i r = _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(reds)));
  const __m256i g = _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(greens)));
  const __m256i b = _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(blues)));
  const __m256i rl = _mm256_set1_epi32(low[0]), rh = _mm256_set1_epi32(high[0]);
  const __m256i gl = _mm256_set1_epi32(low[1]), gh = _mm256_set1_epi32(high[1]);
  const __m256i bl = _mm256_set1_epi32(low[2]), bh = _mm256_set1_epi32(high[2]);
  // Weights 2 and 3 for red and green, 1 for blue.
  const __m256i nr = _mm256_slli_epi32(axis_near(r, rl, rh), 1);
  const __m256i fr = _mm256_slli_epi32(axis_far(r, rl, rh), 1);
  const __m256i three = _mm256_set1_epi32(3);
  const __m256i ng = _mm256_mullo_epi32(axis_near(g, gl, gh), three);
  const __m256i fg = _mm256_mullo_epi32(axis_far(g, gl, gh), three);
  const __m256i nb = axis_near(b, bl, bh);
  const __m256i fb = axis_far(b, bl, bh);
  Distances t;
  t.nearest = _mm256_add_epi32(_mm256_add_epi32(squared(nr), squared(ng)), squared(nb));
  t.farthest = _mm256_add_epi32(_mm256_add_epi32(squared(fr), squared(fg)), squared(fb));
  return t;
}

}  // namespace

// The plain rule of candidate_colors eight colours at a time: the same list, in the same order.
TARNEL_AVX2_BMI2 int candidate_colors_avx2_bmi2(Decompressor& d, int red0, int green0, int blue0,
                                                Sample* list) {
  const int count = d.colormap_size;
  const int low[3] = {red0, green0, blue0};
  const int high[3] = {red0 + 24, green0 + 28, blue0 + 24};
  alignas(32) int32_t nearest[256];
  __m256i limit = _mm256_set1_epi32(std::numeric_limits<int32_t>::max());
  int i = 0;
  for (; i + 8 <= count; i += 8) {
    const Distances t =
        box_distances(d.colormap[0] + i, d.colormap[1] + i, d.colormap[2] + i, low, high);
    _mm256_store_si256(reinterpret_cast<__m256i*>(nearest + i), t.nearest);
    limit = _mm256_min_epi32(limit, t.farthest);
  }
  if (i < count) {
    // The last colours from copies, the lanes beyond the colormap never chosen.
    Sample tail[3][8] = {};
    for (int k = 0; k < count - i; ++k) {
      for (int c = 0; c < 3; ++c) tail[c][k] = d.colormap[c][i + k];
    }
    const Distances t = box_distances(tail[0], tail[1], tail[2], low, high);
    const __m256i lane = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
    const __m256i used = _mm256_cmpgt_epi32(_mm256_set1_epi32(count - i), lane);
    const __m256i never = _mm256_set1_epi32(std::numeric_limits<int32_t>::max());
    _mm256_store_si256(reinterpret_cast<__m256i*>(nearest + i),
                       _mm256_blendv_epi8(never, t.nearest, used));
    limit = _mm256_min_epi32(limit, _mm256_blendv_epi8(never, t.farthest, used));
  }
  // The smallest farthest distance in every lane.
  limit = _mm256_min_epi32(limit, _mm256_permute2x128_si256(limit, limit, 1));
  limit = _mm256_min_epi32(limit, _mm256_shuffle_epi32(limit, 0x4E));
  limit = _mm256_min_epi32(limit, _mm256_shuffle_epi32(limit, 0xB1));
  int n = 0;
  for (int k = 0; k < count; k += 8) {
    const __m256i beyond =
        _mm256_cmpgt_epi32(_mm256_load_si256(reinterpret_cast<const __m256i*>(nearest + k)), limit);
    auto chosen = static_cast<uint32_t>(~_mm256_movemask_ps(_mm256_castsi256_ps(beyond)) & 0xFF);
    while (chosen != 0) {
      list[n++] = static_cast<Sample>(k + __builtin_ctz(chosen));
      chosen &= chosen - 1;
    }
  }
  return n;
}

// The plain rule of nearest_in_block with the distances of eight cells at a time: cell
// 8v + lane of the block has red step v / 4, green step 2 (v mod 4) + lane / 4 and blue step
// lane mod 4, and its distance to a colour is the sum of the squared weighted axis differences
// (the sums the plain code reaches by increments). A distance (at most 2^20) is kept as
// 256 distance + colour index, so that one minimum keeps the nearest colour and, of equal
// distances, the lower index: the earlier candidate, as the list is in index order. Example:
// distance 5 to colour 9 and to colour 3 give 1289 and 1283; 1283 wins, colour 3.
TARNEL_AVX2_BMI2 void nearest_in_block_avx2_bmi2(Decompressor& d, int red0, int green0, int blue0,
                                                 int count, const Sample* list, Sample* result) {
  constexpr int VECTORS = FILL_BLOCK_CELLS / 8;
  __m256i best[VECTORS];
  for (int v = 0; v < VECTORS; ++v)
    best[v] = _mm256_set1_epi32(std::numeric_limits<int32_t>::max());
  // Weighted steps: 12 per green cell, 8 per blue cell.
  const __m256i green_steps = _mm256_setr_epi32(0, 0, 0, 0, 12, 12, 12, 12);
  const __m256i blue_steps = _mm256_setr_epi32(0, 8, 16, 24, 0, 8, 16, 24);
  for (int n = 0; n < count; ++n) {
    const int c = list[n];
    const int32_t dr = (red0 - d.colormap[0][c]) * 2;
    const int32_t dg = (green0 - d.colormap[1][c]) * 3;
    const int32_t db = blue0 - d.colormap[2][c];
    const __m256i blue = _mm256_add_epi32(_mm256_set1_epi32(db), blue_steps);
    const __m256i blue2 = _mm256_mullo_epi32(blue, blue);
    __m256i green_blue[4];
    for (int k = 0; k < 4; ++k) {
      const __m256i green = _mm256_add_epi32(_mm256_set1_epi32(dg + 24 * k), green_steps);
      green_blue[k] =
          _mm256_slli_epi32(_mm256_add_epi32(_mm256_mullo_epi32(green, green), blue2), 8);
    }
    for (int ir = 0; ir < FILL_RED_CELLS; ++ir) {
      const int32_t red = dr + 16 * ir;
      const __m256i red2 = _mm256_set1_epi32(red * red * 256 + c);
      for (int k = 0; k < 4; ++k) {
        const int v = 4 * ir + k;
        best[v] = _mm256_min_epi32(best[v], _mm256_add_epi32(green_blue[k], red2));
      }
    }
  }
  for (int v = 0; v < VECTORS; ++v) {
    alignas(32) int32_t lanes[8];
    _mm256_store_si256(reinterpret_cast<__m256i*>(lanes), best[v]);
    for (int lane = 0; lane < 8; ++lane) result[8 * v + lane] = static_cast<Sample>(lanes[lane]);
  }
}

namespace {

// The vector path's row table: entry r | g << 5 points at cell row (r, g).
void make_cell_rows(Decompressor& d, TwoPassQuantizer& q) {
  if (q.cell_rows != nullptr) return;
  q.cell_rows = static_cast<uint16_t**>(
      d.memory->get_small(d, POOL_IMAGE, RED_CELLS * GREEN_CELLS * sizeof(uint16_t*)));
  for (int g = 0; g < GREEN_CELLS; ++g) {
    for (int r = 0; r < RED_CELLS; ++r) q.cell_rows[r | g << 5] = q.cell_table[r][g];
  }
}

// The vector prescan's count rows (see two_pass.h), 256 rows of 128 bytes per allocation.
void make_count_rows(Decompressor& d, TwoPassQuantizer& q) {
  if (q.count_rows != nullptr) return;
  constexpr int ROWS = RED_CELLS * GREEN_CELLS;
  constexpr int ROWS_PER_PART = 256;
  q.count_rows =
      static_cast<uint32_t**>(d.memory->get_small(d, POOL_IMAGE, ROWS * sizeof(uint32_t*)));
  for (int first = 0; first < ROWS; first += ROWS_PER_PART) {
    auto* part = static_cast<uint32_t*>(
        d.memory->get_large(d, POOL_IMAGE, ROWS_PER_PART * BLUE_CELLS * sizeof(uint32_t)));
    for (int i = 0; i < ROWS_PER_PART; ++i) q.count_rows[first + i] = part + BLUE_CELLS * i;
  }
}

// End of the vector prescan: the counts go to cell_table, then the palette is chosen.
void two_pass_choose_palette_from_counts(Decompressor& d) {
  take_counts_avx2_bmi2(d);
  two_pass_choose_palette(d);
}

// The colormap in the vector path's lane layouts; slots no colour uses stay 0 and are never read.
void make_lane_palette(Decompressor& d, TwoPassQuantizer& q) {
  constexpr size_t LANES = PALETTE_SLOTS * 4;
  if (q.lane_palette == nullptr) {
    q.lane_palette =
        static_cast<int16_t*>(d.memory->get_small(d, POOL_IMAGE, 2 * LANES * sizeof(int16_t)));
  }
  int16_t* forward = q.lane_palette;
  int16_t* reverse = q.lane_palette + LANES;
  for (size_t k = 0; k < LANES; ++k) forward[k] = reverse[k] = 0;
  for (int i = 0; i < d.colormap_size; ++i) {
    int16_t* f = forward + 4 * palette_slot(i);
    int16_t* r = reverse + 4 * palette_slot(i);
    for (int c = 0; c < 3; ++c) f[c] = r[c + 1] = d.colormap[c][i];
    for (int lane = 0; lane < 4; ++lane) {
      f[4 + lane] = static_cast<int16_t>(f[lane] - DIFFUSION_BELOW_BIAS);
      r[4 + lane] = static_cast<int16_t>(r[lane] - DIFFUSION_BELOW_BIAS);
    }
  }
}

void begin_prescan(Decompressor& d) {
  make_count_rows(d, two_pass_quantizer(d));
  clear_counts_avx2_bmi2(d);
}

void begin_mapping(Decompressor& d) {
  TwoPassQuantizer& q = two_pass_quantizer(d);
  make_cell_rows(d, q);
  if (d.dither == DitherMode::FloydSteinberg) make_lane_palette(d, q);
}

}  // namespace

const QuantizeKernels avx2_bmi2_quantize_kernels = {
    begin_prescan,
    two_pass_count_colors_avx2_bmi2,
    two_pass_choose_palette_from_counts,
    begin_mapping,
    two_pass_map_plain_avx2_bmi2,
    two_pass_map_diffused_avx2_bmi2,
    candidate_colors_avx2_bmi2,
    nearest_in_block_avx2_bmi2,
    palette_slot,
    DIFFUSION_BIAS,
    FULL_CACHE_PIXELS,
};

}  // namespace tarnel

#endif
