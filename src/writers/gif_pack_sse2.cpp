// The GIF code set in SSE2 (present on every x86-64 processor): 16 samples or 16 codes per step;
// tails run the plain code.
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

// Eight W-bit codes into the low 8W + k bits of a register, k being the tail's bit count (the
// low k bits stay zero). Pairs first: 32-bit lanes c0 + c1 2^W. Then quads in 64-bit lanes,
// both pairs of a lane scaled by a multiply: the low lane by 2^k, the high lane by 2^(R + k),
// R = 4W - 8 (W / 2) being the bits of a quad beyond its whole bytes. A byte shift of the high
// lane by 8 - W / 2 bytes then puts its quad at bit 4W + k. With W = 9, k = 0: the high quad
// sits at bit 68 and moves down 32 bits to bit 36.
struct GroupOfEight {
  GroupOfEight(int w, int k)
      : pair(_mm_set1_epi32(1 | (1 << (w + 16)))),
        even(_mm_set_epi32(0, 1 << (4 * w - 8 * (w / 2) + k), 0, 1 << k)),
        odd(_mm_set_epi32(0, 1 << (2 * w + 4 * w - 8 * (w / 2) + k), 0, 1 << (2 * w + k))),
        high_lane(_mm_set_epi32(-1, -1, 0, 0)) {}

  template <int W>
  __m128i operator()(const uint16_t* c) const {
    const __m128i pairs =
        _mm_madd_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(c)), pair);
    const __m128i quads =
        _mm_add_epi64(_mm_mul_epu32(pairs, even), _mm_mul_epu32(_mm_srli_epi64(pairs, 32), odd));
    return _mm_or_si128(_mm_move_epi64(quads),
                        _mm_srli_si128(_mm_and_si128(quads, high_lane), 8 - W / 2));
  }

  __m128i pair, even, odd, high_lane;
};

// Two groups of eight per step, 2W bytes. The second group starts at byte W, where the first
// left its last k bits; the step's last k bits carry into the next step.
template <int W>
uint8_t* pack_sse2(const uint16_t* c, int n, uint8_t* out, GifBitTail& tail) {
  const GroupOfEight group(W, tail.count);
  __m128i carry = _mm_cvtsi32_si128(static_cast<int>(tail.bits));
  for (; n >= 16; n -= 16, c += 16, out += 2 * W) {
    const __m128i a = _mm_or_si128(group.operator()<W>(c), carry);
    const __m128i b = _mm_or_si128(group.operator()<W>(c + 8), _mm_srli_si128(a, W));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), a);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + W), b);
    carry = _mm_srli_si128(b, W);
  }
  tail.bits = static_cast<uint32_t>(_mm_cvtsi128_si32(carry));
  return scalar::pack_groups_of_eight<W>(c, n, out, tail);
}

uint8_t* pack_codes(const uint16_t* codes, int n, int width, uint8_t* out, GifBitTail& tail) {
  return scalar::with_code_width(width, [&]<int W>() { return pack_sse2<W>(codes, n, out, tail); });
}

}  // namespace

const GifPackKernels sse2_gif_pack_kernels = {widen_samples, pack_codes};

}  // namespace tarnel

#endif
