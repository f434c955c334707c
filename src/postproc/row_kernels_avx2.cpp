// The row set in AVX2, compiled for that instruction set function by function so that the
// rest of the program runs on any x86-64 processor; chosen only where the processor has it.
// 16 or 32 samples per step in 16-bit lanes, exactly the plain arithmetic; row ends and tails run
// the plain code.
#if defined(__x86_64__)

#include <immintrin.h>

#include <array>
#include <cstddef>

#include "postproc/row_kernels.h"

#define TARNEL_AVX2 __attribute__((target("avx2")))

namespace tarnel {
namespace {

TARNEL_AVX2 __m256i load16(const Sample* p) {
  return _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
}

TARNEL_AVX2 __m256i times3(__m256i x) {
  return _mm256_add_epi16(_mm256_add_epi16(x, x), x);
}

TARNEL_AVX2 void store32(Sample* p, __m256i v) {
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v);
}

// The colour terms of 16 chroma pairs, with x = sample - 128, each equal to its table's:
//   red   = (91881 xr + 32768) >> 16  = (22970 (2 xr) + 16384) >> 15
//   blue  = (116130 xb + 32768) >> 16 = xb + ((25297 xb + 16384) >> 15)
//   green = (-22554 xb - 23401 (2 xr) + 32768) >> 16
// red and blue in one rounding multiply each (the simplified constants give the same value for
// every x from -128 to 127: xr = 127 gives red (5834380 + 16384) >> 15 = 178); green summed in
// 32 bits, its sums of the lower and the upper four pairs of each lane with the rounding half,
// still to be shifted down.
struct TermParts {
  __m256i red, blue, green_low, green_high;
};
TARNEL_AVX2 TermParts term_parts(__m256i cb, __m256i cr) {
  const __m256i center = _mm256_set1_epi16(SAMPLE_CENTER);
  const __m256i xb = _mm256_sub_epi16(cb, center);
  const __m256i xr = _mm256_sub_epi16(cr, center);
  const __m256i xr2 = _mm256_add_epi16(xr, xr);
  // Each 32-bit lane holds a pair (xb, 2 xr), weighted (-22554, -23401).
  const __m256i weights = _mm256_set1_epi32(static_cast<int32_t>(
      static_cast<uint32_t>(-23401 & 0xFFFF) << 16 | static_cast<uint32_t>(-22554 & 0xFFFF)));
  const __m256i half = _mm256_set1_epi32(1 << 15);
  return {_mm256_mulhrs_epi16(xr2, _mm256_set1_epi16(22970)),
          _mm256_add_epi16(xb, _mm256_mulhrs_epi16(xb, _mm256_set1_epi16(25297))),
          _mm256_add_epi32(_mm256_madd_epi16(_mm256_unpacklo_epi16(xb, xr2), weights), half),
          _mm256_add_epi32(_mm256_madd_epi16(_mm256_unpackhi_epi16(xb, xr2), weights), half)};
}

// The terms in pixel order: the in-lane pack undoes the in-lane unpack.
struct Terms {
  __m256i red, green, blue;
};
TARNEL_AVX2 Terms colour_terms(__m256i cb, __m256i cr) {
  const TermParts p = term_parts(cb, cr);
  return {
      p.red,
      _mm256_packs_epi32(_mm256_srai_epi32(p.green_low, 16), _mm256_srai_epi32(p.green_high, 16)),
      p.blue};
}

// Byte shuffles that spread 16 R, 16 G and 16 B samples over the 48 bytes of 16 pixels:
// masks[block][channel][i] picks the sample for byte 16 block + i, or zero (-128) where that
// byte is another channel's.
constexpr std::array<std::array<std::array<int8_t, 16>, 3>, 3> make_masks() {
  std::array<std::array<std::array<int8_t, 16>, 3>, 3> m{};
  for (int block = 0; block < 3; ++block) {
    for (int ch = 0; ch < 3; ++ch) {
      for (int i = 0; i < 16; ++i) {
        const int g = 16 * block + i;
        m[block][ch][i] = static_cast<int8_t>(g % 3 == ch ? g / 3 : -128);
      }
    }
  }
  return m;
}
alignas(16) constexpr auto rgb_masks = make_masks();

TARNEL_AVX2 __m128i to_bytes(__m256i v) {
  return _mm_packus_epi16(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1));
}

// Writes exactly 16 pixels R G B from unclamped 16-bit sums (clamped by the packing).
TARNEL_AVX2 void store_rgb16(Sample* out, __m256i r, __m256i g, __m256i b) {
  const __m128i channel[3] = {to_bytes(r), to_bytes(g), to_bytes(b)};
  for (int block = 0; block < 3; ++block) {
    __m128i v = _mm_setzero_si128();
    for (int ch = 0; ch < 3; ++ch) {
      const __m128i mask =
          _mm_load_si128(reinterpret_cast<const __m128i*>(rgb_masks[block][ch].data()));
      v = _mm_or_si128(v, _mm_shuffle_epi8(channel[ch], mask));
    }
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 16 * block), v);
  }
}

TARNEL_AVX2 void double_row(const Sample* in, Sample* out, int width) {
  const int inputs = (width + 1) >> 1;
  int i = 0;
  for (; i + 16 <= inputs; i += 16) {
    const __m256i v = load16(in + i);
    store32(out + 2 * i, _mm256_or_si256(v, _mm256_slli_epi16(v, 8)));
  }
  scalar::double_row(in + i, out + 2 * i, width - 2 * i);
}

// The smooth rows work per sample boundary k | k + 1, 16 boundaries at a time: with l and r
// the samples (2x1) or column sums (2x2) on either side and t = l + r, the output just right
// of k is 3 l + r = 2 l + t and the one just left of k + 1 is 3 r + l = 2 r + t, before
// rounding. Those are o[2k + 1] and o[2k + 2]: one 16-bit lane each (low byte first), stored
// from o + 2k + 1. The boundaries 0 .. w - 2 give o[1] .. o[2w - 2]; o[0] and o[2w - 1] are
// the plain row ends.
TARNEL_AVX2 void smooth_2x1_row(const Sample* s, Sample* o, int w) {
  const __m256i one = _mm256_set1_epi16(1);
  const __m256i two = _mm256_set1_epi16(2);
  int k = 0;
  for (; k + 17 <= w; k += 16) {
    const __m256i l = load16(s + k), r = load16(s + k + 1);
    const __m256i t = _mm256_add_epi16(l, r);
    const __m256i right_of_k =
        _mm256_srli_epi16(_mm256_add_epi16(_mm256_add_epi16(_mm256_add_epi16(l, l), t), two), 2);
    const __m256i left_of_next =
        _mm256_srli_epi16(_mm256_add_epi16(_mm256_add_epi16(_mm256_add_epi16(r, r), t), one), 2);
    store32(o + 2 * k + 1, _mm256_or_si256(right_of_k, _mm256_slli_epi16(left_of_next, 8)));
  }
  scalar::smooth_2x1_pairs(s, o, k, w - 1);
  scalar::smooth_2x1_ends(s, o, w);
}

TARNEL_AVX2 void smooth_2x2_row(const Sample* s, const Sample* n, Sample* o, int w) {
  const __m256i seven = _mm256_set1_epi16(7);
  const __m256i eight = _mm256_set1_epi16(8);
  int k = 0;
  for (; k + 17 <= w; k += 16) {
    const __m256i l = _mm256_add_epi16(times3(load16(s + k)), load16(n + k));
    const __m256i r = _mm256_add_epi16(times3(load16(s + k + 1)), load16(n + k + 1));
    const __m256i t = _mm256_add_epi16(l, r);
    const __m256i right_of_k =
        _mm256_srli_epi16(_mm256_add_epi16(_mm256_add_epi16(_mm256_add_epi16(l, l), t), seven), 4);
    const __m256i left_of_next =
        _mm256_srli_epi16(_mm256_add_epi16(_mm256_add_epi16(_mm256_add_epi16(r, r), t), eight), 4);
    store32(o + 2 * k + 1, _mm256_or_si256(right_of_k, _mm256_slli_epi16(left_of_next, 8)));
  }
  scalar::smooth_2x2_pairs(s, n, o, k, w - 1);
  scalar::smooth_2x2_ends(s, n, o, w);
}

template <bool Bgr>
TARNEL_AVX2 void ycc_rgb_row(const YccContext& c, const Sample* y, const Sample* cb,
                             const Sample* cr, Sample* out, int width) {
  int j = 0;
  for (; j + 16 <= width; j += 16) {
    const Terms t = colour_terms(load16(cb + j), load16(cr + j));
    const __m256i luma = load16(y + j);
    const __m256i red = _mm256_add_epi16(luma, t.red), blue = _mm256_add_epi16(luma, t.blue);
    store_rgb16(out + 3 * j, Bgr ? blue : red, _mm256_add_epi16(luma, t.green), Bgr ? red : blue);
  }
  scalar::ycc_rgb_row<Bgr>(c, y + j, cb + j, cr + j, out + 3 * j, width - j);
}

// The merged rows work on 16 chroma pairs, 32 pixels of a row, at a time, entirely in bytes.
// With t a colour term and y a luminance sample, clamp(y + t) to 0..255 is
// (y +sat max(t, 0)) -sat max(-t, 0) in unsigned saturating byte arithmetic, since one of the
// two is 0: y = 200, t = 100 gives 255 - 0 = 255; y = 50, t = -80 gives 50 - 80 -> 0.
// So each term is kept as its positive and its negative part, packed to bytes:
// packus(t, -t) holds per lane the 8 positive parts and then the 8 negative ones.

// The terms of 16 chroma pairs as term_parts gives them, green's high halves gathered by a
// blend, so that a lane's 8 values come in the order 0 4 1 5 2 6 3 7.
struct PackedTerms {
  __m256i red, green, blue;  // packus(t, -t) each
};
TARNEL_AVX2 PackedTerms packed_terms(const Sample* cb, const Sample* cr) {
  const TermParts p = term_parts(load16(cb), load16(cr));
  const __m256i green = _mm256_blend_epi16(_mm256_srli_epi32(p.green_low, 16), p.green_high, 0xAA);
  const __m256i zero = _mm256_setzero_si256();
  return {_mm256_packus_epi16(p.red, _mm256_sub_epi16(zero, p.red)),
          _mm256_packus_epi16(green, _mm256_sub_epi16(zero, green)),
          _mm256_packus_epi16(p.blue, _mm256_sub_epi16(zero, p.blue))};
}

// Byte shuffles: `green_positive` / `green_negative` spread the blended green order to one part
// per pixel (pixel b of a lane takes chroma pair b / 2, found at position 2c or 2(c - 4) + 1);
// `interleave[ch]` moves channel ch's 16 pixels of a lane to the byte positions they take in
// one of the three 16-byte blocks R G B R G B ... of those pixels: byte i of block k is channel
// (k + i) mod 3 of pixel (16 k + i) / 3, so each channel meets each position i exactly once over
// the three blocks. `from_green[k]` and `from_blue[k]` then select per byte which channel block
// k takes.
struct MergedMasks {
  std::array<int8_t, 32> green_positive, green_negative;
  std::array<std::array<int8_t, 32>, 3> interleave, from_green, from_blue;
};
constexpr MergedMasks make_merged_masks() {
  MergedMasks m{};
  for (int i = 0; i < 32; ++i) {
    const int b = i % 16;
    const int c = b / 2;
    const int position = c < 4 ? 2 * c : 2 * (c - 4) + 1;
    m.green_positive[i] = static_cast<int8_t>(position);
    m.green_negative[i] = static_cast<int8_t>(8 + position);
    for (int ch = 0; ch < 3; ++ch) {
      const int k = ((ch - b) % 3 + 3) % 3;
      m.interleave[ch][i] = static_cast<int8_t>((16 * k + b) / 3);
    }
    for (int k = 0; k < 3; ++k) {
      m.from_green[k][i] = static_cast<int8_t>((k + b) % 3 == 1 ? -128 : 0);
      m.from_blue[k][i] = static_cast<int8_t>((k + b) % 3 == 2 ? -128 : 0);
    }
  }
  return m;
}
alignas(32) constexpr MergedMasks merged_masks = make_merged_masks();

TARNEL_AVX2 __m256i mask(const std::array<int8_t, 32>& m) {
  return _mm256_load_si256(reinterpret_cast<const __m256i*>(m.data()));
}

// The terms of 32 pixels (pixels 2p and 2p + 1 share pair p), parts per pixel in pixel order.
struct PixelTerms {
  __m256i positive[3], negative[3];  // red, green, blue
};
TARNEL_AVX2 PixelTerms pixel_terms(const PackedTerms& t) {
  PixelTerms p;
  p.positive[0] = _mm256_unpacklo_epi8(t.red, t.red);
  p.negative[0] = _mm256_unpackhi_epi8(t.red, t.red);
  p.positive[1] = _mm256_shuffle_epi8(t.green, mask(merged_masks.green_positive));
  p.negative[1] = _mm256_shuffle_epi8(t.green, mask(merged_masks.green_negative));
  p.positive[2] = _mm256_unpacklo_epi8(t.blue, t.blue);
  p.negative[2] = _mm256_unpackhi_epi8(t.blue, t.blue);
  return p;
}

// 32 pixels of one row, 96 bytes: lane 0 gives bytes 0..47, lane 1 bytes 48..95.
template <bool Bgr>
TARNEL_AVX2 void merged_32(Sample* out, const Sample* y_in, const PixelTerms& t) {
  const __m256i y = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(y_in));
  __m256i ch[3];
  for (int c = 0; c < 3; ++c) {
    const int from = Bgr ? 2 - c : c;  // the term of output byte c of each pixel
    const __m256i v = _mm256_subs_epu8(_mm256_adds_epu8(y, t.positive[from]), t.negative[from]);
    ch[c] = _mm256_shuffle_epi8(v, mask(merged_masks.interleave[c]));
  }
  for (int k = 0; k < 3; ++k) {
    const __m256i block =
        _mm256_blendv_epi8(_mm256_blendv_epi8(ch[0], ch[1], mask(merged_masks.from_green[k])),
                           ch[2], mask(merged_masks.from_blue[k]));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 16 * k), _mm256_castsi256_si128(block));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 48 + 16 * k),
                     _mm256_extracti128_si256(block, 1));
  }
}

// The rows run whole steps of 32 pixels over the even part of the width; the rest of the even
// part is done by one more step ending at its end, overlapping the step before (it writes the
// same bytes again), and an odd last pixel by the plain code. Rows under 32 pixels are plain.
// Example: width 2001 runs pixels 0..1983 in 62 steps, 1968..1999 in one overlapping step and
// pixel 2000 plainly.
// The steps run over chroma index p and output offset o = 6 p.
template <bool Bgr>
TARNEL_AVX2 void merged_2x1_row(const YccContext& c, const Sample* y, const Sample* cb,
                                const Sample* cr, Sample* out, int width) {
  const int even = width & ~1;
  if (even < 32) {
    scalar::merged_2x1_row<Bgr>(c, y, cb, cr, out, width);
    return;
  }
  const ptrdiff_t pairs = even / 2, whole_steps_end = pairs - 15;
  ptrdiff_t p = 0, o = 0;
#pragma GCC unroll 2  // two steps per turn of the loop: half the loop overhead
  for (; p < whole_steps_end; p += 16, o += 96) {
    merged_32<Bgr>(out + o, y + 2 * p, pixel_terms(packed_terms(cb + p, cr + p)));
  }
  if (p < pairs) {
    p = pairs - 16;
    merged_32<Bgr>(out + 6 * p, y + 2 * p, pixel_terms(packed_terms(cb + p, cr + p)));
  }
  if (width & 1)
    scalar::merged_2x1_row<Bgr>(c, y + even, cb + pairs, cr + pairs, out + 3 * even, 1);
}

template <bool Bgr>
TARNEL_AVX2 void merged_2x2_row(const YccContext& c, const Sample* y0, const Sample* y1,
                                const Sample* cb, const Sample* cr, Sample* out0, Sample* out1,
                                int width) {
  const int even = width & ~1;
  if (even < 32) {
    scalar::merged_2x2_row<Bgr>(c, y0, y1, cb, cr, out0, out1, width);
    return;
  }
  const ptrdiff_t pairs = even / 2, whole_steps_end = pairs - 15;
  ptrdiff_t p = 0, o = 0;
  for (; p < whole_steps_end; p += 16, o += 96) {
    const PixelTerms t = pixel_terms(packed_terms(cb + p, cr + p));
    merged_32<Bgr>(out0 + o, y0 + 2 * p, t);
    merged_32<Bgr>(out1 + o, y1 + 2 * p, t);
  }
  if (p < pairs) {
    p = pairs - 16;
    const PixelTerms t = pixel_terms(packed_terms(cb + p, cr + p));
    merged_32<Bgr>(out0 + 6 * p, y0 + 2 * p, t);
    merged_32<Bgr>(out1 + 6 * p, y1 + 2 * p, t);
  }
  if (width & 1) {
    scalar::merged_2x2_row<Bgr>(c, y0 + even, y1 + even, cb + pairs, cr + pairs, out0 + 3 * even,
                                out1 + 3 * even, 1);
  }
}

// The first row of a pair, keeping the packed terms of every whole step in `held` (96 bytes per
// 32 pixels, at the step's own output offset) for merged_2x2_second. The overlapping last step
// is not kept: its bytes would fall on the step before.
template <bool Bgr>
TARNEL_AVX2 void merged_2x2_first(const YccContext& c, const Sample* y0, const Sample* cb,
                                  const Sample* cr, Sample* out0, Sample* held, int width) {
  const int even = width & ~1;
  if (even < 32) {
    scalar::merged_2x1_row<Bgr>(c, y0, cb, cr, out0, width);
    return;
  }
  const ptrdiff_t pairs = even / 2, whole_steps_end = pairs - 15;
  ptrdiff_t p = 0, o = 0;
#pragma GCC unroll 2  // two steps per turn of the loop: half the loop overhead
  for (; p < whole_steps_end; p += 16, o += 96) {
    const PackedTerms t = packed_terms(cb + p, cr + p);
    __m256i* keep = reinterpret_cast<__m256i*>(held + o);
    _mm256_storeu_si256(keep, t.red);
    _mm256_storeu_si256(keep + 1, t.green);
    _mm256_storeu_si256(keep + 2, t.blue);
    merged_32<Bgr>(out0 + o, y0 + 2 * p, pixel_terms(t));
  }
  if (p < pairs) {
    p = pairs - 16;
    merged_32<Bgr>(out0 + 6 * p, y0 + 2 * p, pixel_terms(packed_terms(cb + p, cr + p)));
  }
  if (width & 1)
    scalar::merged_2x1_row<Bgr>(c, y0 + even, cb + pairs, cr + pairs, out0 + 3 * even, 1);
}

template <bool Bgr>
TARNEL_AVX2 void merged_2x2_second(const YccContext& c, const Sample* y1, const Sample* cb,
                                   const Sample* cr, const Sample* held, Sample* out1, int width) {
  const int even = width & ~1;
  if (even < 32) {
    scalar::merged_2x1_row<Bgr>(c, y1, cb, cr, out1, width);
    return;
  }
  const ptrdiff_t pairs = even / 2, whole_steps_end = pairs - 15;
  ptrdiff_t p = 0, o = 0;
#pragma GCC unroll 2  // two steps per turn of the loop: half the loop overhead
  for (; p < whole_steps_end; p += 16, o += 96) {
    const __m256i* kept = reinterpret_cast<const __m256i*>(held + o);
    const PackedTerms t{_mm256_loadu_si256(kept), _mm256_loadu_si256(kept + 1),
                        _mm256_loadu_si256(kept + 2)};
    merged_32<Bgr>(out1 + o, y1 + 2 * p, pixel_terms(t));
  }
  if (p < pairs) {
    p = pairs - 16;
    merged_32<Bgr>(out1 + 6 * p, y1 + 2 * p, pixel_terms(packed_terms(cb + p, cr + p)));
  }
  if (width & 1)
    scalar::merged_2x1_row<Bgr>(c, y1 + even, cb + pairs, cr + pairs, out1 + 3 * even, 1);
}

}  // namespace

const RowKernels avx2_row_kernels = {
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
