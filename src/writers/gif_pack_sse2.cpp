// The GIF code set in SSE2 (present on every x86-64 processor): 16 or 32 samples or 16 codes per
// step; heads and tails run the plain code.
#if defined(__x86_64__)

#include <emmintrin.h>

#include "writers/gif_pack.h"

namespace tarnel {
namespace {

// Steps of 32 and 16, then one step over the last 16 (overlapping the one before) when n >= 16.
void widen_samples(const Sample* in, uint16_t* out, int n) {
  if (n < 16) {
    scalar::widen_samples(in, out, n);
    return;
  }
  const __m128i zero = _mm_setzero_si128();
  auto step = [&](int i) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_unpacklo_epi8(v, zero));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i + 8), _mm_unpackhi_epi8(v, zero));
  };
  int i = 0;
  for (; i + 32 <= n; i += 32) {
    step(i);
    step(i + 16);
  }
  if (i + 16 <= n) {
    step(i);
    i += 16;
  }
  if (i < n) step(n - 16);
}

// Eight W-bit codes into the low 8W bits of a register. Pairs first: 32-bit lanes c0 + c1 2^W.
// Then quads in 64-bit lanes, both pairs of a lane put in place by a multiply: the high lane's
// quad is raised by R = 4W - 8 (W / 2) bits, those of a quad beyond its whole bytes, so that a
// byte shift by 8 - W / 2 bytes brings it down onto bit 4W. With W = 9: the high quad sits at
// bit 68 and moves down 32 bits to bit 36.
template <int W>
struct GroupOfEight {
  static constexpr int R = 4 * W - 8 * (W / 2);

  __m128i operator()(const uint16_t* c) const {
    const __m128i pairs =
        _mm_madd_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(c)), pair);
    const __m128i quads =
        _mm_add_epi64(_mm_mul_epu32(pairs, even), _mm_mul_epu32(_mm_srli_epi64(pairs, 32), odd));
    return _mm_or_si128(_mm_move_epi64(quads),
                        _mm_srli_si128(_mm_and_si128(quads, high_lane), 8 - W / 2));
  }

  const __m128i pair = _mm_set1_epi32(1 | (1 << (W + 16)));
  const __m128i even = _mm_set_epi32(0, 1 << R, 0, 1);
  const __m128i odd = _mm_set_epi32(0, 1 << (2 * W + R), 0, 1 << (2 * W));
  const __m128i high_lane = _mm_set_epi32(-1, -1, 0, 0);
};

// The first few codes go one by one until the tail is empty; from there every group of eight
// is exactly W bytes, stored W bytes after the one before (whose store left zeros there).
// Two groups per step.
template <int W>
uint8_t* pack_sse2(const uint16_t* c, int n, uint8_t* out, GifBitTail& tail) {
  const int lead = scalar::codes_to_byte_boundary(W, tail.count);
  if (lead < 0 || n < lead + 16) return scalar::pack_groups_of_eight<W>(c, n, out, tail);
  out = scalar::pack_codes_one_by_one(c, lead, W, out, tail);
  c += lead;
  n -= lead;
  const GroupOfEight<W> group;
  for (; n >= 16; n -= 16, c += 16, out += 2 * W) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), group(c));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + W), group(c + 8));
  }
  return scalar::pack_groups_of_eight<W>(c, n, out, tail);
}

uint8_t* pack_codes(const uint16_t* codes, int n, int width, uint8_t* out, GifBitTail& tail) {
  return scalar::with_code_width(width, [&]<int W>() { return pack_sse2<W>(codes, n, out, tail); });
}

}  // namespace

const GifPackKernels sse2_gif_pack_kernels = {widen_samples, pack_codes, nullptr,
                                              scalar::cut_blocks};

}  // namespace tarnel

#endif
