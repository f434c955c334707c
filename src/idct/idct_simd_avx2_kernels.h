// AVX2 building blocks of the accurate, 4x4 and 2x2 IDCTs: their constant tables, the accurate
// butterfly on eight transforms in 32-bit lanes, the cut of a first pass's results to the 16-bit
// workspace regrouped as the second pass's input pairs, and the clamp of the last pass. Every
// function carries the avx2 target itself; callers run them only on processors that have AVX2.
// Included by idct_simd_avx2.cpp and its test, on x86-64.
#pragma once

#include <immintrin.h>

#include <cstdint>

#include "core/decompressor.h"
#include "idct/idct_simd_kernels.h"

#ifndef TARNEL_AVX2
#define TARNEL_AVX2 __attribute__((target("avx2")))
#endif

namespace tarnel::idct_avx2 {

// The kernels' constants are whole vectors, so that every instruction takes its constant as a
// memory operand. A pair (ca, cb) multiplies 16-bit lanes interleaved (a, b): one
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

// The kernels read their constant tables through a volatile pointer: not knowing the values, the
// optimiser takes each constant from the table as a memory operand of the instruction that uses
// it, instead of building it in a general register and broadcasting it (three instructions).
template <typename T>
struct OpaqueTable {
  const T* volatile address;
  TARNEL_AVX2 const T& get() const { return *address; }
};
inline const OpaqueTable<AccurateConstants> accurate_table{&ACCURATE};

TARNEL_AVX2 inline const AccurateConstants& accurate_constants() {
  return accurate_table.get();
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

// Workspace rows k and m (32-bit lanes in column order 0-7, the rounding term already added)
// become the second pass's pairs of those rows: 32-bit lane a (0-3) of the low half holds columns
// a and a + 4 of row k, of the high half those of row m, each the low 16 bits of the value
// shifted right by Shift (11 for the accurate method, 12 for the 4x4 routine), that is bits Shift
// to Shift + 15. Columns 0-3 shift right by Shift into the low halves of the lanes, columns 4-7
// left by 16 - Shift into the high halves.
template <int Shift = 11>
TARNEL_AVX2 inline __m256i workspace_pairs(__m256i row_k, __m256i row_m) {
  // An insert and an extract rather than a two-source lane permute, which processors with
  // 128-bit vector units take in many operations.
  __m256i low = _mm256_inserti128_si256(row_k, _mm256_castsi256_si128(row_m), 1);  // 0-3 of k | m
  __m256i high = _mm256_inserti128_si256(row_m, _mm256_extracti128_si256(row_k, 1), 0);  // 4-7
  return _mm256_blend_epi16(_mm256_srli_epi32(low, Shift), _mm256_slli_epi32(high, 16 - Shift),
                            0xAA);
}

// The clamp of the last pass on two result vectors, as accurate_clamp (idct_simd_kernels.h) does
// it on four lanes: bits Shift to Shift + 9 of the sum hold t = w + 512 (the sum carries 2^(Shift
// + 9) beyond the rounding term); the sample is t - 384 limited to 0..255. Shift is 18 for the
// accurate method, 19 for the 4x4 routine.
template <int Shift = 18>
TARNEL_AVX2 inline __m256i clamp_field(__m256i a, __m256i b, __m256i low10_mask, __m256i bias) {
  __m256i t = _mm256_packs_epi32(_mm256_srli_epi32(a, Shift), _mm256_srli_epi32(b, Shift));
  return _mm256_subs_epu16(_mm256_and_si256(t, low10_mask), bias);
}
TARNEL_AVX2 inline __m256i accurate_pass2_clamp(__m256i a, __m256i b, const AccurateConstants& k) {
  return clamp_field<18>(a, b, vec(k.low10_mask), vec(k.bias));
}

constexpr Vec256 two_pairs(int a0, int a1, int b0, int b1) {
  int32_t a = pair_bits(a0, a1), b = pair_bits(b0, b1);
  return Vec256{{a, a, b, b, a, a, b, b}};
}
constexpr Vec256 two_values(int32_t a, int32_t b) {
  return Vec256{{a, a, b, b, a, a, b, b}};
}

// The 4x4 routine's constants. Pass 1 runs on the input pairs of the accurate method, eight
// columns in the lanes: t0 = p0 << 14 is (p0, p4) times (16384, 0), so p4 takes no part; t2 is
// (p2, p6) times (15137, -6270); u0 and u2 gather p1, p5 and p3, p7 like the accurate odd part.
// Pass 2 has four rows only and runs on lanes that hold, per row, two pairs at once: in the
// first vector the pairs (0, 4) and (1, 5), in the second (2, 6) and (3, 7); the constants of
// lanes 0, 1, 4, 5 make t10 (s_*) or t12 (d_*) and those of lanes 2, 3, 6, 7 make u0 or u2.
struct Reduced4Constants {
  Vec256 t0, t2, u0a, u0b, u2a, u2b, round1;  // pass 1
  Vec256 s_a, s_b, d_a, d_b, round2, sign;    // pass 2
  Vec256 low10_mask, bias;                    // the clamp (clamp_field<19>)
};
// Pass 2 adds 2^18 for rounding and 2^28 (w + 512 into bits 19 to 28) to the t lanes only, so
// that each result carries them once; sign turns u0 - t12 into a2 = t12 - u0.
inline constexpr Reduced4Constants REDUCED4{
    splat_pair(16384, 0),
    splat_pair(15137, -6270),
    splat_pair(8697, 11893),
    splat_pair(-17799, -1730),
    splat_pair(20995, -4926),
    splat_pair(7373, -4176),
    splat32(2048),
    two_pairs(16384, 0, 8697, 11893),
    two_pairs(15137, -6270, -17799, -1730),
    two_pairs(16384, 0, 20995, -4926),
    two_pairs(-15137, 6270, 7373, -4176),
    two_values(262144 + (512 << 19), 0),
    two_values(1, -1),
    splat32(0x03FF03FF),
    splat32(0x01800180),
};

constexpr Vec256 pairs4(int a0, int a1, int b0, int b1, int c0, int c1, int d0, int d1) {
  int32_t a = pair_bits(a0, a1), b = pair_bits(b0, b1), c = pair_bits(c0, c1),
          d = pair_bits(d0, d1);
  return Vec256{{a, b, c, d, a, b, c, d}};
}

// The 2x2 routine's constants. Pass 1, eight columns in the lanes: t10 = p0 << 15 is the pair
// (p0, p0) times (16384, 16384); u0 gathers p1, p5 and p3, p7. Pass 2 has two rows, one per
// half, whose lanes hold the pairs of columns (0, 4), (1, 5), (0, 4) again, (3, 7): times
// b0_pass2 they give p0 << 14, u0's part from p1 and p5, p0 << 14, and its part from p3 and p7,
// whose sum is b0; b1_pass2 negates the u0 parts, giving b1.
struct Reduced2Constants {
  Vec256 t10, u0a, u0b, round1;       // pass 1
  Vec256 b0_pass2, b1_pass2, round2;  // pass 2
  Vec256 low10_mask, bias;            // the clamp (clamp_field<20>)
};
// Pass 2 adds 2^19 for rounding and 2^29 (w + 512 into bits 20 to 29).
inline constexpr Reduced2Constants REDUCED2{
    splat_pair(16384, 16384),
    splat_pair(29692, 6967),
    splat_pair(-10426, -5906),
    splat32(4096),
    pairs4(16384, 0, 29692, 6967, 16384, 0, -10426, -5906),
    pairs4(16384, 0, -29692, -6967, 16384, 0, 10426, 5906),
    splat32(524288 + (512 << 20)),
    splat32(0x03FF03FF),
    splat32(0x01800180),
};
inline const OpaqueTable<Reduced4Constants> reduced4_table{&REDUCED4};
inline const OpaqueTable<Reduced2Constants> reduced2_table{&REDUCED2};

}  // namespace tarnel::idct_avx2
