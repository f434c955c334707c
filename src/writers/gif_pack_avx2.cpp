// The GIF code set in AVX2, compiled for that instruction set function by function so that the
// rest of the program runs on any x86-64 processor; chosen only where the processor has it.
// 16 samples or 32 codes per step; tails run the plain code.
#if defined(__x86_64__)

#include <immintrin.h>

#include "writers/gif_pack.h"

#define TARNEL_AVX2 __attribute__((target("avx2")))

namespace tarnel {
namespace {

TARNEL_AVX2 void widen_step(const Sample* in, uint16_t* out) {
  const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in));
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), _mm256_cvtepu8_epi16(v));
}

// Steps of 32 and 16, then one step over the last 16 (overlapping the one before) when n >= 16.
TARNEL_AVX2 void widen_samples(const Sample* in, uint16_t* out, int n) {
  if (n < 16) {
    scalar::widen_samples(in, out, n);
    return;
  }
  int i = 0;
  for (; i + 32 <= n; i += 32) {
    widen_step(in + i, out + i);
    widen_step(in + i + 16, out + i + 16);
  }
  if (i + 16 <= n) {
    widen_step(in + i, out + i);
    i += 16;
  }
  if (i < n) widen_step(in + n - 16, out + n - 16);
}

// Sixteen W-bit codes as two groups of eight, one in each 128-bit half, each in the low 8W + k
// bits of its half (k the tail's bit count), built as in the SSE2 set: pairs by a multiply-add,
// quads in 64-bit lanes scaled by 2^k (low lane) and 2^(R + k) (high lane), R = 4W - 8 (W / 2),
// then the high quad of each half shifted down 8 - W / 2 bytes onto bit 4W + k.
template <int W>
TARNEL_AVX2 __m256i two_groups_of_eight(const uint16_t* c, __m256i pair, __m256i even,
                                        __m256i odd) {
  const __m256i pairs =
      _mm256_madd_epi16(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(c)), pair);
  const __m256i quads = _mm256_add_epi64(_mm256_mul_epu32(pairs, even),
                                         _mm256_mul_epu32(_mm256_srli_epi64(pairs, 32), odd));
  const __m256i zero = _mm256_setzero_si256();
  return _mm256_or_si256(_mm256_blend_epi32(quads, zero, 0xCC),
                         _mm256_srli_si256(_mm256_blend_epi32(quads, zero, 0x33), 8 - W / 2));
}

// Four groups of eight per step, 4W bytes; group g starts at byte gW, where the group before
// left its last k bits, and the step's last k bits carry into the next step.
template <int W>
TARNEL_AVX2 uint8_t* pack_avx2(const uint16_t* c, int n, uint8_t* out, GifBitTail& tail) {
  constexpr int R = 4 * W - 8 * (W / 2);
  const int k = tail.count;
  const __m256i pair = _mm256_set1_epi32(1 | (1 << (W + 16)));
  const __m256i even = _mm256_setr_epi32(1 << k, 0, 1 << (R + k), 0, 1 << k, 0, 1 << (R + k), 0);
  const __m256i odd = _mm256_setr_epi32(1 << (2 * W + k), 0, 1 << (2 * W + R + k), 0,
                                        1 << (2 * W + k), 0, 1 << (2 * W + R + k), 0);
  __m128i carry = _mm_cvtsi32_si128(static_cast<int>(tail.bits));
  for (; n >= 32; n -= 32, c += 32, out += 4 * W) {
    const __m256i first = two_groups_of_eight<W>(c, pair, even, odd);
    const __m256i second = two_groups_of_eight<W>(c + 16, pair, even, odd);
    const __m128i g0 = _mm_or_si128(_mm256_castsi256_si128(first), carry);
    const __m128i g1 = _mm_or_si128(_mm256_extracti128_si256(first, 1), _mm_srli_si128(g0, W));
    const __m128i g2 = _mm_or_si128(_mm256_castsi256_si128(second), _mm_srli_si128(g1, W));
    const __m128i g3 = _mm_or_si128(_mm256_extracti128_si256(second, 1), _mm_srli_si128(g2, W));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), g0);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + W), g1);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 2 * W), g2);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 3 * W), g3);
    carry = _mm_srli_si128(g3, W);
  }
  tail.bits = static_cast<uint32_t>(_mm_cvtsi128_si32(carry));
  return scalar::pack_groups_of_eight<W>(c, n, out, tail);
}

TARNEL_AVX2 uint8_t* pack_codes(const uint16_t* codes, int n, int width, uint8_t* out,
                                GifBitTail& tail) {
  return scalar::with_code_width(width, [&]<int W>() { return pack_avx2<W>(codes, n, out, tail); });
}

}  // namespace

const GifPackKernels avx2_gif_pack_kernels = {widen_samples, pack_codes};

}  // namespace tarnel

#endif
