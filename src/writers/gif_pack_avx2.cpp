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
TARNEL_AVX2 __m256i two_groups_of_eight(__m256i codes, __m256i pair, __m256i even, __m256i odd,
                                        __m256i down) {
  const __m256i pairs = _mm256_madd_epi16(codes, pair);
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

TARNEL_AVX2 inline __m256i load_codes(const uint16_t* c) {
  return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(c));
}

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
    const __m256i first = two_groups_of_eight<W>(load_codes(c), pair, even, odd, down);
    const __m256i second = two_groups_of_eight<W>(load_codes(c + 16), pair, even, odd, down);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm256_castsi256_si128(first));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + W), _mm256_extracti128_si256(first, 1));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 2 * W), _mm256_castsi256_si128(second));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 3 * W), _mm256_extracti128_si256(second, 1));
  }
  if (n >= 16) {
    const __m256i last = two_groups_of_eight<W>(load_codes(c), pair, even, odd, down);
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

// Samples staged as codes in parts of at most STAGE_SAMPLES, each part packed as codes.
constexpr int STAGE_SAMPLES = 128;

template <int W>
TARNEL_AVX2 uint8_t* stage_and_pack(const Sample* in, int n, uint16_t clear, int cadence, int& left,
                                    uint8_t* out, GifBitTail& tail) {
  uint16_t staged[STAGE_SAMPLES + STAGE_SAMPLES / 32 + 2];
  while (n > 0) {
    const int take = n < STAGE_SAMPLES ? n : STAGE_SAMPLES;
    n -= take;
    // Runs up to a clear code, each widened in one call.
    int m = 0;
    for (int rest = take; rest > 0;) {
      const int run = rest < left ? rest : left;
      widen_samples(in, staged + m, run);
      in += run;
      m += run;
      rest -= run;
      left -= run;
      if (left == 0) {
        staged[m++] = clear;
        left = cadence;
      }
    }
    out = pack_avx2<W>(staged, m, out, tail);
  }
  return out;
}

// Stores 32 codes (low, high) as 4W bytes at out, zeros up to 16 - W bytes beyond; returns the
// end of the bytes.
template <int W>
[[gnu::always_inline]] TARNEL_AVX2 inline uint8_t* put_step(uint8_t* out, __m256i low, __m256i high,
                                                            __m256i pair, __m256i even, __m256i odd,
                                                            __m256i down) {
  const __m256i first = two_groups_of_eight<W>(low, pair, even, odd, down);
  const __m256i second = two_groups_of_eight<W>(high, pair, even, odd, down);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm256_castsi256_si128(first));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out + W), _mm256_extracti128_si256(first, 1));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 2 * W), _mm256_castsi256_si128(second));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 3 * W), _mm256_extracti128_si256(second, 1));
  return out + 4 * W;
}

// The codes straight from the samples, 32 per step: a step that holds no clear code widens 32
// samples in registers; one whose code j (0 to 31) is the clear code stages its 31 samples
// around it first (samples 0..j-1, the clear code, samples j..30). Inside the steps `left` 0
// means that the clear code comes next. The first few codes go one by one until the tail is
// empty, as in pack_avx2; the steps run while 64 samples remain (a staging step reads up to
// sample 62) or 32 for a step without the clear code, the rest is staged and packed as codes.
template <int W>
TARNEL_AVX2 uint8_t* pack_samples_avx2(const Sample* in, int n, uint16_t clear, int cadence,
                                       int& left, uint8_t* out, GifBitTail& tail) {
  const int lead = scalar::codes_to_byte_boundary(W, tail.count);
  if (lead < 0 || n < lead + 128) return stage_and_pack<W>(in, n, clear, cadence, left, out, tail);
  uint16_t codes[64];  // a staging step stores up to entry j + 32
  for (int i = 0; i < lead; ++i) {
    if (left == 0) {
      codes[i] = clear;
      left = cadence;
    } else {
      codes[i] = *in++;
      --left;
      --n;
    }
  }
  out = scalar::pack_codes_one_by_one(codes, lead, W, out, tail);
  constexpr int R = 4 * W - 8 * (W / 2);
  const __m256i pair = _mm256_set1_epi32(1 | (1 << (W + 16)));
  const __m256i even = _mm256_setr_epi32(1, 0, 1 << R, 0, 1, 0, 1 << R, 0);
  const __m256i odd =
      _mm256_setr_epi32(1 << (2 * W), 0, 1 << (2 * W + R), 0, 1 << (2 * W), 0, 1 << (2 * W + R), 0);
  const __m256i down = _mm256_load_si256(reinterpret_cast<const __m256i*>(DOWN<W>.data()));
  for (;;) {
    // The steps before the next clear code, as many as the samples allow.
    const int steps = (left < n ? left : n) / 32;
    const Sample* const stop = in + 32 * steps;
    for (; in != stop; in += 32) {
      out = put_step<W>(
          out, _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in))),
          _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 16))), pair,
          even, odd, down);
    }
    n -= 32 * steps;
    left -= 32 * steps;
    if (left >= 32 || n < 64) break;
    const int j = left;
    widen_step(in, codes);
    widen_step(in + 16, codes + 16);
    widen_step(in + j, codes + j + 1);
    widen_step(in + j + 16, codes + j + 17);
    codes[j] = clear;
    out = put_step<W>(out, load_codes(codes), load_codes(codes + 16), pair, even, odd, down);
    in += 31;
    n -= 31;
    left = cadence - (31 - j);
  }
  if (left == 0) {
    codes[0] = clear;
    left = cadence;
    out = scalar::pack_groups_of_eight<W>(codes, 1, out, tail);
  }
  return stage_and_pack<W>(in, n, clear, cadence, left, out, tail);
}

TARNEL_AVX2 uint8_t* pack_samples(const Sample* in, int n, int width, uint16_t clear, int cadence,
                                  int& left, uint8_t* out, GifBitTail& tail) {
  switch (width) {
    case 7:
      return pack_samples_avx2<7>(in, n, clear, cadence, left, out, tail);
    case 8:
      return pack_samples_avx2<8>(in, n, clear, cadence, left, out, tail);
    default:
      return pack_samples_avx2<9>(in, n, clear, cadence, left, out, tail);
  }
}

// 255 bytes as eight 32-byte moves, the last one overlapping the one before.
TARNEL_AVX2 void cut_blocks(const uint8_t* bytes, int count, uint8_t* blocks) {
  for (int b = 0; b < count; ++b, bytes += 255, blocks += 256) {
    blocks[0] = 255;
    __m256i v[8];
    for (int k = 0; k < 7; ++k) {
      v[k] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(bytes + 32 * k));
    }
    v[7] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(bytes + 223));
    for (int k = 0; k < 7; ++k) {
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(blocks + 1 + 32 * k), v[k]);
    }
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(blocks + 224), v[7]);
  }
}

}  // namespace

const GifPackKernels avx2_gif_pack_kernels = {widen_samples, pack_codes, pack_samples, cut_blocks};

}  // namespace tarnel

#endif
