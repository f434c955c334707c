// The row set in SSE2 (present on every x86-64 processor): 8 or 16 samples per step in 16-bit
// lanes, exactly the plain arithmetic; row ends and tails run the plain code.
#if defined(__x86_64__)

#include <emmintrin.h>

#include "postproc/row_kernels.h"

namespace tarnel {
namespace {

__m128i load8(const Sample* p) {
  return _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)),
                           _mm_setzero_si128());
}

__m128i times3(__m128i x) {
  return _mm_add_epi16(_mm_add_epi16(x, x), x);
}

// (C x + 32768) >> 16 for 16-bit x and constant C, exactly: with C x = hi 2^16 + lo (lo taken
// unsigned) the half carries into hi when lo >= 32768. Example: C = 26345, x = 127 gives
// 3345815 = 51 x 65536 + 3479, so 51.
__m128i scaled_round(__m128i x, int16_t c) {
  const __m128i k = _mm_set1_epi16(c);
  return _mm_add_epi16(_mm_mulhi_epi16(x, k), _mm_srli_epi16(_mm_mullo_epi16(x, k), 15));
}

// The colour terms of 8 chroma pairs, as the tables give them:
//   red   = (91881 xr + 32768) >> 16  = xr + ((26345 xr + 32768) >> 16)
//   blue  = (116130 xb + 32768) >> 16 = 2 xb + ((-14942 xb + 32768) >> 16)
//   green = (-22554 xb - 46802 xr + 32768) >> 16 = -xr + ((-22554 xb + 18734 xr + 32768) >> 16)
// (91881 = 65536 + 26345, 116130 = 131072 - 14942, 46802 = 65536 - 18734.)
struct Terms {
  __m128i red, green, blue;
};
Terms colour_terms(__m128i cb, __m128i cr) {
  const __m128i center = _mm_set1_epi16(SAMPLE_CENTER);
  const __m128i xb = _mm_sub_epi16(cb, center);
  const __m128i xr = _mm_sub_epi16(cr, center);
  Terms t;
  t.red = _mm_add_epi16(xr, scaled_round(xr, 26345));
  t.blue = _mm_add_epi16(_mm_add_epi16(xb, xb), scaled_round(xb, -14942));
  // Each 32-bit lane holds a pair (xb, xr), weighted (-22554, 18734).
  const __m128i weights = _mm_set1_epi32(18734 * 65536 + (-22554 & 0xFFFF));
  const __m128i half = _mm_set1_epi32(1 << 15);
  __m128i lo = _mm_madd_epi16(_mm_unpacklo_epi16(xb, xr), weights);
  __m128i hi = _mm_madd_epi16(_mm_unpackhi_epi16(xb, xr), weights);
  lo = _mm_srai_epi32(_mm_add_epi32(lo, half), 16);
  hi = _mm_srai_epi32(_mm_add_epi32(hi, half), 16);
  t.green = _mm_sub_epi16(_mm_packs_epi32(lo, hi), xr);
  return t;
}

// Writes 8 pixels R G B from unclamped 16-bit sums (clamped to 0..255 by the packing). It
// stores 26 bytes: the 2 past the 24 of these pixels must belong to pixels written later.
void store_rgb8(Sample* out, __m128i r, __m128i g, __m128i b) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i rg = _mm_packus_epi16(r, g);                                   // R0..R7 G0..G7
  const __m128i rg_pairs = _mm_unpacklo_epi8(rg, _mm_srli_si128(rg, 8));       // R0 G0 R1 G1 ..
  const __m128i b_pairs = _mm_unpacklo_epi8(_mm_packus_epi16(b, zero), zero);  // B0 0 B1 0 ..
  const __m128i low_mask = _mm_set1_epi64x(0xFFFFFF);
  const __m128i high_mask = _mm_set1_epi64x(0xFFFFFF000000);
  for (int half = 0; half < 2; ++half) {
    // R G B 0 R G B 0 per 64 bits, closed up to R G B R G B 0 0.
    const __m128i quads =
        half == 0 ? _mm_unpacklo_epi16(rg_pairs, b_pairs) : _mm_unpackhi_epi16(rg_pairs, b_pairs);
    const __m128i packed = _mm_or_si128(_mm_and_si128(quads, low_mask),
                                        _mm_and_si128(_mm_srli_epi64(quads, 8), high_mask));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out + 12 * half), packed);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out + 12 * half + 6), _mm_srli_si128(packed, 8));
  }
}

void double_row(const Sample* in, Sample* out, int width) {
  const int inputs = (width + 1) >> 1;
  int i = 0;
  for (; i + 16 <= inputs; i += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 2 * i), _mm_unpacklo_epi8(v, v));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 2 * i + 16), _mm_unpackhi_epi8(v, v));
  }
  scalar::double_row(in + i, out + 2 * i, width - 2 * i);
}

// The smooth rows work per sample boundary k | k + 1, 8 boundaries at a time, as in the AVX2
// set: with l and r the samples (2x1) or column sums (2x2) on either side and t = l + r,
// o[2k + 1] = 2 l + t and o[2k + 2] = 2 r + t before rounding, one 16-bit lane each (low byte
// first) stored from o + 2k + 1. The boundaries 0 .. w - 2 give o[1] .. o[2w - 2]; o[0] and
// o[2w - 1] are the plain row ends.
void smooth_2x1_row(const Sample* s, Sample* o, int w) {
  const __m128i one = _mm_set1_epi16(1);
  const __m128i two = _mm_set1_epi16(2);
  int k = 0;
  for (; k + 9 <= w; k += 8) {
    const __m128i l = load8(s + k), r = load8(s + k + 1);
    const __m128i t = _mm_add_epi16(l, r);
    const __m128i right_of_k =
        _mm_srli_epi16(_mm_add_epi16(_mm_add_epi16(_mm_add_epi16(l, l), t), two), 2);
    const __m128i left_of_next =
        _mm_srli_epi16(_mm_add_epi16(_mm_add_epi16(_mm_add_epi16(r, r), t), one), 2);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(o + 2 * k + 1),
                     _mm_or_si128(right_of_k, _mm_slli_epi16(left_of_next, 8)));
  }
  scalar::smooth_2x1_pairs(s, o, k, w - 1);
  scalar::smooth_2x1_ends(s, o, w);
}

void smooth_2x2_row(const Sample* s, const Sample* n, Sample* o, int w) {
  const __m128i seven = _mm_set1_epi16(7);
  const __m128i eight = _mm_set1_epi16(8);
  int k = 0;
  for (; k + 9 <= w; k += 8) {
    const __m128i l = _mm_add_epi16(times3(load8(s + k)), load8(n + k));
    const __m128i r = _mm_add_epi16(times3(load8(s + k + 1)), load8(n + k + 1));
    const __m128i t = _mm_add_epi16(l, r);
    const __m128i right_of_k =
        _mm_srli_epi16(_mm_add_epi16(_mm_add_epi16(_mm_add_epi16(l, l), t), seven), 4);
    const __m128i left_of_next =
        _mm_srli_epi16(_mm_add_epi16(_mm_add_epi16(_mm_add_epi16(r, r), t), eight), 4);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(o + 2 * k + 1),
                     _mm_or_si128(right_of_k, _mm_slli_epi16(left_of_next, 8)));
  }
  scalar::smooth_2x2_pairs(s, n, o, k, w - 1);
  scalar::smooth_2x2_ends(s, n, o, w);
}

template <bool Bgr>
void ycc_rgb_row(const YccContext& c, const Sample* y, const Sample* cb, const Sample* cr,
                 Sample* out, int width) {
  int j = 0;
  for (; j + 9 <= width; j += 8) {
    const Terms t = colour_terms(load8(cb + j), load8(cr + j));
    const __m128i luma = load8(y + j);
    const __m128i red = _mm_add_epi16(luma, t.red), blue = _mm_add_epi16(luma, t.blue);
    store_rgb8(out + 3 * j, Bgr ? blue : red, _mm_add_epi16(luma, t.green), Bgr ? red : blue);
  }
  scalar::ycc_rgb_row<Bgr>(c, y + j, cb + j, cr + j, out + 3 * j, width - j);
}

// 16 pixels of one row from the terms of 8 chroma pairs, each term doubled.
template <bool Bgr>
void merged_16(Sample* out, const Sample* y, const Terms& t) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i luma = _mm_loadu_si128(reinterpret_cast<const __m128i*>(y));
  const __m128i y_lo = _mm_unpacklo_epi8(luma, zero);
  const __m128i y_hi = _mm_unpackhi_epi8(luma, zero);
  const __m128i first = Bgr ? t.blue : t.red, last = Bgr ? t.red : t.blue;
  store_rgb8(out, _mm_add_epi16(y_lo, _mm_unpacklo_epi16(first, first)),
             _mm_add_epi16(y_lo, _mm_unpacklo_epi16(t.green, t.green)),
             _mm_add_epi16(y_lo, _mm_unpacklo_epi16(last, last)));
  store_rgb8(out + 24, _mm_add_epi16(y_hi, _mm_unpackhi_epi16(first, first)),
             _mm_add_epi16(y_hi, _mm_unpackhi_epi16(t.green, t.green)),
             _mm_add_epi16(y_hi, _mm_unpackhi_epi16(last, last)));
}

template <bool Bgr>
void merged_2x1_row(const YccContext& c, const Sample* y, const Sample* cb, const Sample* cr,
                    Sample* out, int width) {
  int p = 0;
  for (; 2 * p + 17 <= width; p += 8) {
    merged_16<Bgr>(out + 6 * p, y + 2 * p, colour_terms(load8(cb + p), load8(cr + p)));
  }
  scalar::merged_2x1_row<Bgr>(c, y + 2 * p, cb + p, cr + p, out + 6 * p, width - 2 * p);
}

template <bool Bgr>
void merged_2x2_row(const YccContext& c, const Sample* y0, const Sample* y1, const Sample* cb,
                    const Sample* cr, Sample* out0, Sample* out1, int width) {
  int p = 0;
  for (; 2 * p + 17 <= width; p += 8) {
    const Terms t = colour_terms(load8(cb + p), load8(cr + p));
    merged_16<Bgr>(out0 + 6 * p, y0 + 2 * p, t);
    merged_16<Bgr>(out1 + 6 * p, y1 + 2 * p, t);
  }
  scalar::merged_2x2_row<Bgr>(c, y0 + 2 * p, y1 + 2 * p, cb + p, cr + p, out0 + 6 * p, out1 + 6 * p,
                              width - 2 * p);
}

// One row of a pair at a time: the first keeps the colour terms of every step in `held`
// (48 bytes per 16 pixels, at the step's own output offset), the second reads them back; the
// row ends are plain 2x1 rows.
template <bool Bgr>
void merged_2x2_first(const YccContext& c, const Sample* y0, const Sample* cb, const Sample* cr,
                      Sample* out0, Sample* held, int width) {
  int p = 0;
  for (; 2 * p + 17 <= width; p += 8) {
    const Terms t = colour_terms(load8(cb + p), load8(cr + p));
    __m128i* keep = reinterpret_cast<__m128i*>(held + 6 * p);
    _mm_storeu_si128(keep, t.red);
    _mm_storeu_si128(keep + 1, t.green);
    _mm_storeu_si128(keep + 2, t.blue);
    merged_16<Bgr>(out0 + 6 * p, y0 + 2 * p, t);
  }
  scalar::merged_2x1_row<Bgr>(c, y0 + 2 * p, cb + p, cr + p, out0 + 6 * p, width - 2 * p);
}
template <bool Bgr>
void merged_2x2_second(const YccContext& c, const Sample* y1, const Sample* cb, const Sample* cr,
                       const Sample* held, Sample* out1, int width) {
  int p = 0;
  for (; 2 * p + 17 <= width; p += 8) {
    const __m128i* kept = reinterpret_cast<const __m128i*>(held + 6 * p);
    const Terms t{_mm_loadu_si128(kept), _mm_loadu_si128(kept + 1), _mm_loadu_si128(kept + 2)};
    merged_16<Bgr>(out1 + 6 * p, y1 + 2 * p, t);
  }
  scalar::merged_2x1_row<Bgr>(c, y1 + 2 * p, cb + p, cr + p, out1 + 6 * p, width - 2 * p);
}

}  // namespace

const RowKernels sse2_row_kernels = {
    double_row,
    smooth_2x1_row,
    smooth_2x2_row,
    ycc_rgb_row<false>,
    merged_2x1_row<false>,
    merged_2x2_row<false>,
    merged_2x2_first<false>,
    merged_2x2_second<false>,
    ycc_rgb_row<true>,
    merged_2x1_row<true>,
    merged_2x2_row<true>,
    merged_2x2_first<true>,
    merged_2x2_second<true>,
};

}  // namespace tarnel

#endif
