// AVX2 building blocks of the accurate IDCT: the folded butterfly on eight transforms in 32-bit
// lanes, the cut of pass 1's results to the 16-bit workspace regrouped as pass 2's input pairs,
// and the clamp of pass 2. Every function carries the avx2 target itself; callers run them only
// on processors that have AVX2. Included by idct_simd_avx2.cpp and its test, on x86-64.
#pragma once

#include <immintrin.h>

#include <cstdint>

#include "core/decompressor.h"
#include "idct/idct_simd_kernels.h"

#define TARNEL_AVX2 __attribute__((target("avx2")))

namespace tarnel::idct_avx2 {

// Constants of the accurate method's AVX2 pass, each a whole vector so that every instruction
// takes it as a memory operand. A pair (ca, cb) multiplies 16-bit lanes interleaved (a, b): one
// _mm256_madd_epi16 gives a x ca + b x cb in each 32-bit lane.
struct alignas(32) Vec256 {
  int32_t lane[8];
};
constexpr int32_t pair_bits(int ca, int cb) {
  return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint16_t>(ca)) |
                              (static_cast<uint32_t>(static_cast<uint16_t>(cb)) << 16));
}
constexpr Vec256 splat_pair(int ca, int cb) {
  int32_t v = pair_bits(ca, cb);
  return Vec256{{v, v, v, v, v, v, v, v}};
}
constexpr Vec256 splat32(int32_t v) {
  return Vec256{{v, v, v, v, v, v, v, v}};
}

// The constants of accurate_butterfly4 (idct_simd_kernels.h): the same folded products on the
// same input pairs (x0, x4), (x2, x6), (x1, x5), (x3, x7), and the same descaling terms.
struct AccurateConstants {
  Vec256 e0, e1, e3, e2;      // on (x0, x4) and (x2, x6)
  Vec256 o0a, o1a, o2a, o3a;  // on (x1, x5)
  Vec256 o0b, o1b, o2b, o3b;  // on (x3, x7)
  Vec256 round1, round2;      // ACCURATE_ROUND1 and 2, added once to e0 and e1
  Vec256 low10_mask, bias;    // the clamp (as accurate_clamp)
};
inline constexpr AccurateConstants ACCURATE{
    splat_pair(8192, 8192),
    splat_pair(8192, -8192),
    splat_pair(10703, 4433),
    splat_pair(4433, -10704),
    splat_pair(2260, 9633),
    splat_pair(6437, 2261),
    splat_pair(9633, -11362),
    splat_pair(11363, 6437),
    splat_pair(-6436, -11363),
    splat_pair(-11362, 9633),
    splat_pair(-2259, -6436),
    splat_pair(9633, 2260),
    splat32(idct_simd::ACCURATE_ROUND1),
    splat32(idct_simd::ACCURATE_ROUND2),
    splat32(0x03FF03FF),
    splat32(0x01800180),
};

TARNEL_AVX2 inline __m256i vec(const Vec256& v) {
  return _mm256_load_si256(reinterpret_cast<const __m256i*>(v.lane));
}

// The constants' address, hidden from the optimiser: knowing the values, it would build each
// splat in a general register and broadcast it (three instructions) instead of reading it from
// the table as part of the instruction that uses it.
TARNEL_AVX2 inline const AccurateConstants& accurate_constants() {
  const AccurateConstants* k = &ACCURATE;
  asm("" : "+r"(k));
  return *k;
}

// One 1-D pass on eight transforms at once: p04, p26, p15, p37 hold the interleaved input pairs
// of the eight lanes, y receives the eight results in 32 bits, the rounding term included.
TARNEL_AVX2 inline void accurate_pass_pairs(__m256i p04, __m256i p26, __m256i p15, __m256i p37,
                                            __m256i round, const AccurateConstants& k,
                                            __m256i y[8]) {
  __m256i e0 = _mm256_add_epi32(_mm256_madd_epi16(p04, vec(k.e0)), round);
  __m256i e1 = _mm256_add_epi32(_mm256_madd_epi16(p04, vec(k.e1)), round);
  __m256i e3 = _mm256_madd_epi16(p26, vec(k.e3));
  __m256i e2 = _mm256_madd_epi16(p26, vec(k.e2));
  __m256i s10 = _mm256_add_epi32(e0, e3);
  __m256i s13 = _mm256_sub_epi32(e0, e3);
  __m256i s11 = _mm256_add_epi32(e1, e2);
  __m256i s12 = _mm256_sub_epi32(e1, e2);
  __m256i o0 =
      _mm256_add_epi32(_mm256_madd_epi16(p15, vec(k.o0a)), _mm256_madd_epi16(p37, vec(k.o0b)));
  __m256i o1 =
      _mm256_add_epi32(_mm256_madd_epi16(p15, vec(k.o1a)), _mm256_madd_epi16(p37, vec(k.o1b)));
  __m256i o2 =
      _mm256_add_epi32(_mm256_madd_epi16(p15, vec(k.o2a)), _mm256_madd_epi16(p37, vec(k.o2b)));
  __m256i o3 =
      _mm256_add_epi32(_mm256_madd_epi16(p15, vec(k.o3a)), _mm256_madd_epi16(p37, vec(k.o3b)));
  y[0] = _mm256_add_epi32(s10, o3);
  y[7] = _mm256_sub_epi32(s10, o3);
  y[1] = _mm256_add_epi32(s11, o2);
  y[6] = _mm256_sub_epi32(s11, o2);
  y[2] = _mm256_add_epi32(s12, o1);
  y[5] = _mm256_sub_epi32(s12, o1);
  y[3] = _mm256_add_epi32(s13, o0);
  y[4] = _mm256_sub_epi32(s13, o0);
}

// Workspace rows k and m (32-bit lanes in column order 0-7, 1024 already added) become the
// second pass's pairs of those rows: 32-bit lane a (0-3) of the low half holds columns a and
// a + 4 of row k, of the high half those of row m, each the low 16 bits of the value >> 11, that
// is bits 11 to 26. Columns 0-3 shift right by 11 into the low halves of the lanes, columns 4-7
// left by 5 into the high halves.
TARNEL_AVX2 inline __m256i workspace_pairs(__m256i row_k, __m256i row_m) {
  __m256i low = _mm256_permute2x128_si256(row_k, row_m, 0x20);   // columns 0-3 of k | of m
  __m256i high = _mm256_permute2x128_si256(row_k, row_m, 0x31);  // columns 4-7 of k | of m
  return _mm256_blend_epi16(_mm256_srli_epi32(low, 11), _mm256_slli_epi32(high, 5), 0xAA);
}

// The clamp of pass 2 on two result vectors, as accurate_clamp (idct_simd_kernels.h) does it on
// four lanes: bits 18 to 27 of the sum hold t = w + 512; the sample is t - 384 limited to 0..255.
TARNEL_AVX2 inline __m256i accurate_pass2_clamp(__m256i a, __m256i b, const AccurateConstants& k) {
  __m256i t = _mm256_packs_epi32(_mm256_srli_epi32(a, 18), _mm256_srli_epi32(b, 18));
  t = _mm256_and_si256(t, vec(k.low10_mask));
  return _mm256_subs_epu16(t, vec(k.bias));
}

}  // namespace tarnel::idct_avx2
