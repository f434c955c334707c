// The GIF code set in AVX2, compiled for that instruction set function by function so that the
// rest of the program runs on any x86-64 processor; chosen only where the processor has it.
// 16 or 32 samples or 32 codes per step; heads and tails run the plain code.
#if defined(__x86_64__)

#include <immintrin.h>

#include <array>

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

// Sixteen W-bit codes as two groups of eight, one in each 128-bit half, each in the low 8W bits
// of its half, built as in the SSE2 set: pairs by a multiply-add, quads in 64-bit lanes by
// multiplies, the high quad raised by R = 4W - 8 (W / 2) bits; then a byte shuffle brings the
// high quad of each half down 8 - W / 2 bytes onto bit 4W, and the low quad is or'ed in.
template <int W>
TARNEL_AVX2 __m256i two_groups_of_eight(const uint16_t* c, __m256i pair, __m256i even, __m256i odd,
                                        __m256i down) {
  const __m256i pairs =
      _mm256_madd_epi16(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(c)), pair);
  const __m256i quads = _mm256_add_epi64(_mm256_mul_epu32(pairs, even),
                                         _mm256_mul_epu32(_mm256_srli_epi64(pairs, 32), odd));
  return _mm256_or_si256(_mm256_blend_epi32(quads, _mm256_setzero_si256(), 0xCC),
                         _mm256_shuffle_epi8(quads, down));
}

// The byte shuffle of two_groups_of_eight: byte j of a half takes byte j + 8 - W / 2 when that
// lies in the high lane (8 to 15), else zero. With W = 9: bytes 4 to 11 take bytes 8 to 15.
template <int W>
constexpr std::array<int8_t, 32> down_shuffle() {
  std::array<int8_t, 32> bytes{};
  for (int j = 0; j < 32; ++j) {
    const int from = j % 16 + 8 - W / 2;
    bytes[j] = static_cast<int8_t>(from >= 8 && from < 16 ? from : -128);
  }
  return bytes;
}
template <int W>
alignas(32) constexpr std::array<int8_t, 32> DOWN = down_shuffle<W>();

// The first few codes go one by one until the tail is empty; from there every group of eight
// is exactly W bytes, stored W bytes after the one before (whose store left zeros there).
// Four groups per step, then two more if 16 codes are left.
template <int W>
TARNEL_AVX2 uint8_t* pack_avx2(const uint16_t* c, int n, uint8_t* out, GifBitTail& tail) {
  const int lead = scalar::codes_to_byte_boundary(W, tail.count);
  if (lead < 0 || n < lead + 32) return scalar::pack_groups_of_eight<W>(c, n, out, tail);
  out = scalar::pack_codes_one_by_one(c, lead, W, out, tail);
  c += lead;
  n -= lead;
  constexpr int R = 4 * W - 8 * (W / 2);
  const __m256i pair = _mm256_set1_epi32(1 | (1 << (W + 16)));
  const __m256i even = _mm256_setr_epi32(1, 0, 1 << R, 0, 1, 0, 1 << R, 0);
  const __m256i odd =
      _mm256_setr_epi32(1 << (2 * W), 0, 1 << (2 * W + R), 0, 1 << (2 * W), 0, 1 << (2 * W + R), 0);
  const __m256i down = _mm256_load_si256(reinterpret_cast<const __m256i*>(DOWN<W>.data()));
  for (; n >= 32; n -= 32, c += 32, out += 4 * W) {
    const __m256i first = two_groups_of_eight<W>(c, pair, even, odd, down);
    const __m256i second = two_groups_of_eight<W>(c + 16, pair, even, odd, down);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm256_castsi256_si128(first));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + W), _mm256_extracti128_si256(first, 1));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 2 * W), _mm256_castsi256_si128(second));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 3 * W), _mm256_extracti128_si256(second, 1));
  }
  if (n >= 16) {
    const __m256i last = two_groups_of_eight<W>(c, pair, even, odd, down);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm256_castsi256_si128(last));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + W), _mm256_extracti128_si256(last, 1));
    n -= 16;
    c += 16;
    out += 2 * W;
  }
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
