// The one-pass quantizer's Floyd-Steinberg rows of three components in AVX2, compiled for that
// instruction set function by function and chosen only where the processor has it. The three
// components run side by side in 16-bit lanes 0 to 2 (lane 3 is spare); their table entries
// come in one gather.
#if defined(__x86_64__)

#include "quantize/one_pass_avx2.h"

#include <immintrin.h>

#include <cstddef>

#define TARNEL_AVX2 __attribute__((target("avx2")))

namespace tarnel {
namespace {

// The three samples at p, read without touching p[3].
inline int load_pixel(const Sample* p) {
  return static_cast<int>(uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16);
}

struct Constants {
  __m128i k2048, k35, k7;
  __m128i table_offsets;  // 32-bit lanes: component i's entries start at 256 i
  __m128i gather_lanes;   // lanes 0 to 2
  __m128i errors_twice;   // the high halves of the four entries as 16-bit lanes, twice
  __m128i index_bytes;    // the low bytes of the first three entries, then zeros
};

// Out of line, so that the loops take the constants as values in registers.
[[gnu::noinline]] TARNEL_AVX2 Constants make_constants() {
  Constants k;
  k.k2048 = _mm_set1_epi16(2048);
  k.k35 = _mm_setr_epi16(3, 3, 3, 3, 5, 5, 5, 5);
  k.k7 = _mm_set1_epi16(7);
  k.table_offsets = _mm_setr_epi32(0, 256, 512, 0);
  k.gather_lanes = _mm_setr_epi32(-1, -1, -1, 0);
  k.errors_twice = _mm_setr_epi8(2, 3, 6, 7, 10, 11, -1, -1, 2, 3, 6, 7, 10, 11, -1, -1);
  k.index_bytes = _mm_setr_epi8(0, 4, 8, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1);
  return k;
}

// Per pixel, with e the errors of the three components: the correction is
// (acc + 7 e_prev + 8) >> 4 (one multiply-high by 2048), value = correction + sample saturated
// to 0..255 (the range limit, exact for -255..510), the table gives the index shares and e; the
// column behind gets prev + 3e, prev becomes below + 5e and below e, the pair (prev, below)
// held in the halves of one register. Example: with 6 levels a value 30 gives share 1, e = -21.
template <int STEP>
struct Row {
  const Constants& k;
  const uint32_t* table;
  int16_t* a0;
  int16_t* a1;
  int16_t* a2;
  Sample* o;
  __m128i state;  // prev | below
  __m128i seven;  // 7 e of the previous pixel

  TARNEL_AVX2 inline void step(__m128i pixel, ptrdiff_t x) {
    // Lanes 0 to 2 replaced; the rest of `seven` stays in the spare lanes.
    __m128i above = _mm_insert_epi16(seven, a0[x], 0);
    above = _mm_insert_epi16(above, a1[x], 1);
    above = _mm_insert_epi16(above, a2[x], 2);
    const __m128i sum = _mm_mulhrs_epi16(_mm_add_epi16(above, seven), k.k2048);
    const __m128i bytes = _mm_packus_epi16(_mm_add_epi16(sum, pixel), _mm_setzero_si128());
    const __m128i where = _mm_add_epi32(_mm_cvtepu8_epi32(bytes), k.table_offsets);
    const __m128i entries = _mm_mask_i32gather_epi32(
        _mm_setzero_si128(), reinterpret_cast<const int*>(table), where, k.gather_lanes, 4);
    const __m128i error = _mm_shuffle_epi8(entries, k.errors_twice);
    const __m128i index =
        _mm_sad_epu8(_mm_shuffle_epi8(entries, k.index_bytes), _mm_setzero_si128());
    o[x] = static_cast<Sample>(_mm_cvtsi128_si32(index));
    const __m128i sums = _mm_add_epi16(state, _mm_mullo_epi16(error, k.k35));
    a0[x - STEP] = static_cast<int16_t>(_mm_extract_epi16(sums, 0));
    a1[x - STEP] = static_cast<int16_t>(_mm_extract_epi16(sums, 1));
    a2[x - STEP] = static_cast<int16_t>(_mm_extract_epi16(sums, 2));
    state = _mm_unpackhi_epi64(sums, error);
    seven = _mm_mullo_epi16(error, k.k7);
  }

  // The samples of pixel x from an 8-byte read (x at most width - 3) or from its three bytes.
  TARNEL_AVX2 static inline __m128i inside(const Sample* s, ptrdiff_t x) {
    return _mm_cvtepu8_epi16(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(s + 3 * x)));
  }
  TARNEL_AVX2 static inline __m128i at_edge(const Sample* s, ptrdiff_t x) {
    return _mm_cvtepu8_epi16(_mm_cvtsi32_si128(load_pixel(s + 3 * x)));
  }

  // What the last pixel left for its own column.
  TARNEL_AVX2 inline void finish(ptrdiff_t x) {
    a0[x] = static_cast<int16_t>(_mm_extract_epi16(state, 0));
    a1[x] = static_cast<int16_t>(_mm_extract_epi16(state, 1));
    a2[x] = static_cast<int16_t>(_mm_extract_epi16(state, 2));
  }
};

}  // namespace

TARNEL_AVX2 void diffuse_three_row_avx2(const Sample* s, Sample* o, int16_t* const acc[3],
                                        const uint32_t* table, int width, bool reverse) {
  if (width <= 0) return;
  const Constants k = make_constants();
  const __m128i zero = _mm_setzero_si128();
  const ptrdiff_t w = width;
  const ptrdiff_t inside_end = w - 2;  // pixels below it take 8-byte reads
  if (!reverse) {
    Row<1> r{k, table, acc[0], acc[1], acc[2], o, zero, zero};
    ptrdiff_t x = 0;
    for (; x < inside_end; ++x) r.step(Row<1>::inside(s, x), x);
    for (; x < w; ++x) r.step(Row<1>::at_edge(s, x), x);
    r.finish(w - 1);
  } else {
    Row<-1> r{k, table, acc[0], acc[1], acc[2], o, zero, zero};
    ptrdiff_t x = w - 1;
    for (; x >= 0 && x >= inside_end; --x) r.step(Row<-1>::at_edge(s, x), x);
    for (; x >= 0; --x) r.step(Row<-1>::inside(s, x), x);
    r.finish(0);
  }
}

namespace {

// The ordered-dither colour index of the pixel whose samples are `pixel` (32-bit lanes).
TARNEL_AVX2 inline Sample dithered(const uint32_t* table, __m128i pixel, const int32_t* offset,
                                   __m128i index_bytes) {
  const __m128i where =
      _mm_add_epi32(pixel, _mm_loadu_si128(reinterpret_cast<const __m128i*>(offset)));
  const __m128i entries = _mm_i32gather_epi32(reinterpret_cast<const int*>(table), where, 4);
  const __m128i sum = _mm_sad_epu8(_mm_shuffle_epi8(entries, index_bytes), _mm_setzero_si128());
  return static_cast<Sample>(_mm_cvtsi128_si32(sum));
}

// The samples of pixel x as 32-bit lanes from a 4-byte read (x at most width - 2; lane 3 is the
// next pixel's first sample).
TARNEL_AVX2 inline __m128i pixel_lanes(const Sample* s, ptrdiff_t x) {
  int32_t word;
  __builtin_memcpy(&word, s + 3 * x, sizeof word);
  return _mm_cvtepu8_epi32(_mm_cvtsi32_si128(word));
}

}  // namespace

TARNEL_AVX2 void dither_three_row_avx2(const Sample* s, Sample* o, const uint32_t* table,
                                       const int32_t (*offsets)[4], int width) {
  if (width <= 0) return;
  const __m128i index_bytes = make_constants().index_bytes;
  const ptrdiff_t inside = width - 1;  // pixels below it take 4-byte reads
  ptrdiff_t x = 0;
  for (; x + 16 <= inside; x += 16) {
#pragma GCC unroll 16
    for (int c = 0; c < 16; ++c) {
      o[x + c] = dithered(table, pixel_lanes(s, x + c), offsets[c], index_bytes);
    }
  }
  for (; x < inside; ++x) {
    o[x] = dithered(table, pixel_lanes(s, x), offsets[x & 15], index_bytes);
  }
  o[x] = dithered(table, _mm_cvtepu8_epi32(_mm_cvtsi32_si128(load_pixel(s + 3 * x))),
                  offsets[x & 15], index_bytes);
}

}  // namespace tarnel

#endif
