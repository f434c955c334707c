// SSE2 building blocks shared by the vector IDCT routines: the 8x8 transpose, the clamp through
// the range-limit rule done arithmetically, the fast and accurate methods' whole blocks, and the
// floating-point butterfly for any vector width. Included only by the idct_simd*.cpp files, on
// x86-64.
#pragma once

#include <emmintrin.h>

#include <cstdint>

#include "core/decompressor.h"

namespace tarnel::idct_simd {

// Eight rows of eight 16-bit values become eight columns: r[i] lane j <- r[j] lane i.
inline void transpose8x8(__m128i r[8]) {
  __m128i a0 = _mm_unpacklo_epi16(r[0], r[1]);  // 00 10 01 11 02 12 03 13
  __m128i a1 = _mm_unpackhi_epi16(r[0], r[1]);  // 04 14 05 15 06 16 07 17
  __m128i a2 = _mm_unpacklo_epi16(r[2], r[3]);
  __m128i a3 = _mm_unpackhi_epi16(r[2], r[3]);
  __m128i a4 = _mm_unpacklo_epi16(r[4], r[5]);
  __m128i a5 = _mm_unpackhi_epi16(r[4], r[5]);
  __m128i a6 = _mm_unpacklo_epi16(r[6], r[7]);
  __m128i a7 = _mm_unpackhi_epi16(r[6], r[7]);
  __m128i b0 = _mm_unpacklo_epi32(a0, a2);  // 00 10 20 30 01 11 21 31
  __m128i b1 = _mm_unpackhi_epi32(a0, a2);  // 02 12 22 32 03 13 23 33
  __m128i b2 = _mm_unpacklo_epi32(a1, a3);  // 04 .. 05 ..
  __m128i b3 = _mm_unpackhi_epi32(a1, a3);  // 06 .. 07 ..
  __m128i b4 = _mm_unpacklo_epi32(a4, a6);  // 40 50 60 70 41 51 61 71
  __m128i b5 = _mm_unpackhi_epi32(a4, a6);
  __m128i b6 = _mm_unpacklo_epi32(a5, a7);
  __m128i b7 = _mm_unpackhi_epi32(a5, a7);
  r[0] = _mm_unpacklo_epi64(b0, b4);  // 00 10 20 30 40 50 60 70
  r[1] = _mm_unpackhi_epi64(b0, b4);
  r[2] = _mm_unpacklo_epi64(b1, b5);
  r[3] = _mm_unpackhi_epi64(b1, b5);
  r[4] = _mm_unpacklo_epi64(b2, b6);
  r[5] = _mm_unpackhi_epi64(b2, b6);
  r[6] = _mm_unpacklo_epi64(b3, b7);
  r[7] = _mm_unpackhi_epi64(b3, b7);
}

// The clamp of the range-limit table as arithmetic. The table byte at 128 + (v & 1023) from
// range_limit depends only on the low 10 bits of v, and equals w + 128 limited to 0..255, where w
// is those 10 bits read as a signed number (-512..511). Example: v = 600 has w = 600 - 1024 =
// -424, so the sample is 0, the byte the table holds at 728.
//
// The callers form w with a left shift that puts bit 9 of v at the top of the lane followed by an
// arithmetic right shift; this packs two vectors of such w (-512..511 in 16-bit lanes) into 16
// samples: signed saturation to -128..127, then the top bit flipped, which adds 128.
inline __m128i clamp_pack(__m128i w_a, __m128i w_b) {
  return _mm_xor_si128(_mm_packs_epi16(w_a, w_b), _mm_set1_epi8(static_cast<char>(0x80)));
}

// Writes eight rows of eight clamped samples; rows[k] holds w of row k (16-bit lanes).
inline void store_rows(const __m128i rows[8], SampleArray output, Dimension column) {
  for (int r = 0; r < 8; r += 2) {
    __m128i s = clamp_pack(rows[r], rows[r + 1]);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(output[r] + column), s);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(output[r + 1] + column), _mm_unpackhi_epi64(s, s));
  }
}

// The dequantized coefficients of a block: row k as a vector, the low 16 bits of each product.
inline void dequantize(const CoefBlock& block, const int16_t* table, __m128i x[8]) {
  for (int k = 0; k < 8; ++k) {
    __m128i coef = _mm_loadu_si128(reinterpret_cast<const __m128i*>(block + 8 * k));
    __m128i mult = _mm_loadu_si128(reinterpret_cast<const __m128i*>(table + 8 * k));
    x[k] = _mm_mullo_epi16(coef, mult);
  }
}

// The fast method's MUL(v, k) = low 16 bits of (v x k) >> 8, exactly, in 16-bit lanes. With
// k = 256 m + f (m whole, |f| x 256 < 32768), (v x k) >> 8 = m v + ((v x f x 256) >> 16) because
// m v x 256 is a multiple of 256; the second term is the high half of a 16 x 16 product.
// Example: v = -1, k = 362 = 256 + 106: -1 + ((-1 x 27136) >> 16) = -1 - 1 = -2.
//
// The four fractions f x 256 as vectors, read by the multiplications from memory.
struct alignas(16) FastConstants {
  int16_t f362[8], f473[8], f277[8], f669[8];
};
inline constexpr FastConstants FAST_CONSTANTS{
    {106 * 256, 106 * 256, 106 * 256, 106 * 256, 106 * 256, 106 * 256, 106 * 256, 106 * 256},
    {-39 * 256, -39 * 256, -39 * 256, -39 * 256, -39 * 256, -39 * 256, -39 * 256, -39 * 256},
    {21 * 256, 21 * 256, 21 * 256, 21 * 256, 21 * 256, 21 * 256, 21 * 256, 21 * 256},
    {99 * 256, 99 * 256, 99 * 256, 99 * 256, 99 * 256, 99 * 256, 99 * 256, 99 * 256},
};
inline __m128i fraction(const int16_t (&f)[8]) {
  return _mm_load_si128(reinterpret_cast<const __m128i*>(f));
}

inline __m128i mul_362(__m128i v, const FastConstants& k) {  // 362 = 256 + 106
  return _mm_add_epi16(v, _mm_mulhi_epi16(v, fraction(k.f362)));
}
inline __m128i mul_473(__m128i v, const FastConstants& k) {  // 473 = 2 x 256 - 39
  return _mm_add_epi16(_mm_add_epi16(v, v), _mm_mulhi_epi16(v, fraction(k.f473)));
}
inline __m128i mul_277(__m128i v, const FastConstants& k) {  // 277 = 256 + 21
  return _mm_add_epi16(v, _mm_mulhi_epi16(v, fraction(k.f277)));
}
inline __m128i mul_minus_669(__m128i v, const FastConstants& k) {  // -669 = -3 x 256 + 99
  __m128i three_v = _mm_add_epi16(_mm_add_epi16(v, v), v);
  return _mm_sub_epi16(_mm_mulhi_epi16(v, fraction(k.f669)), three_v);
}

// The fast method's butterfly on eight vectors, every lane an independent transform; all
// additions wrap in 16 bits like the scalar routine's.
inline void fast_butterfly(const __m128i x[8], __m128i y[8], const FastConstants& k) {
  __m128i t10 = _mm_add_epi16(x[0], x[4]);
  __m128i t11 = _mm_sub_epi16(x[0], x[4]);
  __m128i t13 = _mm_add_epi16(x[2], x[6]);
  __m128i t12 = _mm_sub_epi16(mul_362(_mm_sub_epi16(x[2], x[6]), k), t13);
  __m128i e0 = _mm_add_epi16(t10, t13);
  __m128i e3 = _mm_sub_epi16(t10, t13);
  __m128i e1 = _mm_add_epi16(t11, t12);
  __m128i e2 = _mm_sub_epi16(t11, t12);

  __m128i z13 = _mm_add_epi16(x[5], x[3]);
  __m128i z10 = _mm_sub_epi16(x[5], x[3]);
  __m128i z11 = _mm_add_epi16(x[1], x[7]);
  __m128i z12 = _mm_sub_epi16(x[1], x[7]);
  __m128i o7 = _mm_add_epi16(z11, z13);
  __m128i u11 = mul_362(_mm_sub_epi16(z11, z13), k);
  __m128i z5 = mul_473(_mm_add_epi16(z10, z12), k);
  __m128i u10 = _mm_sub_epi16(mul_277(z12, k), z5);
  __m128i u12 = _mm_add_epi16(mul_minus_669(z10, k), z5);
  __m128i o6 = _mm_sub_epi16(u12, o7);
  __m128i o5 = _mm_sub_epi16(u11, o6);
  __m128i o4 = _mm_add_epi16(u10, o5);

  y[0] = _mm_add_epi16(e0, o7);
  y[7] = _mm_sub_epi16(e0, o7);
  y[1] = _mm_add_epi16(e1, o6);
  y[6] = _mm_sub_epi16(e1, o6);
  y[2] = _mm_add_epi16(e2, o5);
  y[5] = _mm_sub_epi16(e2, o5);
  y[4] = _mm_add_epi16(e3, o4);
  y[3] = _mm_sub_epi16(e3, o4);
}

// The whole fast IDCT of one block. Pass 1 runs on the rows as vectors (each lane a column);
// the transpose makes each lane a row for pass 2; a second transpose turns the results back
// into output rows. The zero shortcuts of the scalar routine give the same values as the full
// butterfly, so every column and row takes the butterfly here.
inline void fast_idct_block(const CoefBlock& block, const int16_t* table, SampleArray output,
                            Dimension column) {
  __m128i x[8], y[8];
  dequantize(block, table, x);
  fast_butterfly(x, y, FAST_CONSTANTS);
  transpose8x8(y);
  fast_butterfly(y, x, FAST_CONSTANTS);
  // Sample k = clamp(x[k] >> 5): bits 5 to 14 of x[k], read as signed, are w.
  for (int k = 0; k < 8; ++k) x[k] = _mm_srai_epi16(_mm_slli_epi16(x[k], 1), 6);
  transpose8x8(x);
  store_rows(x, output, column);
}

// A pair of 16-bit constants for _mm_madd_epi16 on lanes interleaved (a, b, a, b, ...): each
// 32-bit lane becomes a x ca + b x cb.
inline __m128i pair(int16_t ca, int16_t cb) {
  return _mm_set1_epi32(static_cast<int32_t>(
      static_cast<uint16_t>(ca) | (static_cast<uint32_t>(static_cast<uint16_t>(cb)) << 16)));
}

// The accurate method's butterfly, folded into products of 16-bit inputs with 16-bit constants.
// Every step of the scalar butterfly is an addition or a multiplication by a constant, so each
// result is a fixed sum of inputs times constants, and 32-bit arithmetic gives its low 32 bits
// whatever order it is summed in. Example: e3 = (x2 + x6) x 4433 + x2 x 6270 = x2 x 10703 +
// x6 x 4433. The odd results gather z1..z5 the same way (o0 takes x7 x (2446 - 7373 - 16069 +
// 9633) = x7 x -11363). Each pair of inputs is interleaved so that one _mm_madd_epi16 gives both
// products and their sum in 32 bits; no such sum reaches 2^31, so none wraps.
//
// p04, p26, p71, p53: the interleaved pairs (x0, x4), (x2, x6), (x7, x1), (x5, x3) of four lanes;
// y: the eight results of those four lanes, in 32 bits, before descaling.
inline void accurate_butterfly4(__m128i p04, __m128i p26, __m128i p71, __m128i p53, __m128i y[8]) {
  __m128i e0 = _mm_madd_epi16(p04, pair(8192, 8192));  // (x0 + x4) << 13
  __m128i e1 = _mm_madd_epi16(p04, pair(8192, -8192));
  __m128i e3 = _mm_madd_epi16(p26, pair(10703, 4433));
  __m128i e2 = _mm_madd_epi16(p26, pair(4433, -10704));
  __m128i s10 = _mm_add_epi32(e0, e3);
  __m128i s13 = _mm_sub_epi32(e0, e3);
  __m128i s11 = _mm_add_epi32(e1, e2);
  __m128i s12 = _mm_sub_epi32(e1, e2);

  __m128i o0 = _mm_add_epi32(_mm_madd_epi16(p71, pair(-11363, 2260)),
                             _mm_madd_epi16(p53, pair(9633, -6436)));
  __m128i o1 =
      _mm_add_epi32(_mm_madd_epi16(p71, pair(9633, 6437)), _mm_madd_epi16(p53, pair(2261, -11362)));
  __m128i o2 = _mm_add_epi32(_mm_madd_epi16(p71, pair(-6436, 9633)),
                             _mm_madd_epi16(p53, pair(-11362, -2259)));
  __m128i o3 =
      _mm_add_epi32(_mm_madd_epi16(p71, pair(2260, 11363)), _mm_madd_epi16(p53, pair(6437, 9633)));

  y[0] = _mm_add_epi32(s10, o3);
  y[7] = _mm_sub_epi32(s10, o3);
  y[1] = _mm_add_epi32(s11, o2);
  y[6] = _mm_sub_epi32(s11, o2);
  y[2] = _mm_add_epi32(s12, o1);
  y[5] = _mm_sub_epi32(s12, o1);
  y[3] = _mm_add_epi32(s13, o0);
  y[4] = _mm_sub_epi32(s13, o0);
}

// The descaling of the accurate method, on 32-bit lanes. Pass 1 keeps the low 16 bits of
// (y + 1024) >> 11, which are bits 11 to 26 of y + 1024; pass 2 keeps w of the clamp, bits 18 to
// 27 of y + 131072 read as signed. Each is taken by a left shift that brings the top wanted bit
// to bit 31 and an arithmetic right shift, so that a later pack to 16 bits never saturates.
// Example, pass 1: y + 1024 = 2^27 + 2^11 gives 1 (the 2^27 is beyond the 16 bits kept).
template <bool SecondPass>
inline __m128i accurate_descale(__m128i y) {
  if (SecondPass) {
    __m128i v = _mm_add_epi32(y, _mm_set1_epi32(131072));
    return _mm_srai_epi32(_mm_slli_epi32(v, 4), 22);
  }
  __m128i v = _mm_add_epi32(y, _mm_set1_epi32(1024));
  return _mm_srai_epi32(_mm_slli_epi32(v, 5), 16);
}

// One pass of the accurate method on eight vectors (each lane an independent transform), giving
// eight vectors of descaled 16-bit values.
template <bool SecondPass>
inline void accurate_pass(const __m128i x[8], __m128i out[8]) {
  __m128i lo[8], hi[8];
  accurate_butterfly4(_mm_unpacklo_epi16(x[0], x[4]), _mm_unpacklo_epi16(x[2], x[6]),
                      _mm_unpacklo_epi16(x[7], x[1]), _mm_unpacklo_epi16(x[5], x[3]), lo);
  accurate_butterfly4(_mm_unpackhi_epi16(x[0], x[4]), _mm_unpackhi_epi16(x[2], x[6]),
                      _mm_unpackhi_epi16(x[7], x[1]), _mm_unpackhi_epi16(x[5], x[3]), hi);
  for (int k = 0; k < 8; ++k) {
    out[k] =
        _mm_packs_epi32(accurate_descale<SecondPass>(lo[k]), accurate_descale<SecondPass>(hi[k]));
  }
}

// The whole accurate IDCT of one block, laid out like fast_idct_block. The 16-bit workspace
// between the passes is the vectors themselves, truncated exactly as the scalar routine's.
inline void accurate_idct_block(const CoefBlock& block, const int16_t* table, SampleArray output,
                                Dimension column) {
  __m128i x[8], y[8];
  dequantize(block, table, x);
  accurate_pass<false>(x, y);
  transpose8x8(y);
  accurate_pass<true>(y, x);
  transpose8x8(x);
  store_rows(x, output, column);
}

// The floating-point method's butterfly on vectors of any width, as a function NAME(x, y) with
// the prefix ATTR (the AVX2 version needs its target attribute on the function itself): V is
// the vector type, ADD, SUB and MUL (MUL by a float constant) its operations. The operations and
// their order are the scalar routine's, each rounded to single precision, so every lane matches
// it bit for bit.
#define TARNEL_FLOAT_BUTTERFLY(ATTR, NAME, V, ADD, SUB, MUL) \
  ATTR inline void NAME(const V x[8], V y[8]) {              \
    V t10 = ADD(x[0], x[4]);                                 \
    V t11 = SUB(x[0], x[4]);                                 \
    V t13 = ADD(x[2], x[6]);                                 \
    V t12 = SUB(MUL(SUB(x[2], x[6]), 1.414213562f), t13);    \
    V e0 = ADD(t10, t13);                                    \
    V e3 = SUB(t10, t13);                                    \
    V e1 = ADD(t11, t12);                                    \
    V e2 = SUB(t11, t12);                                    \
    V z13 = ADD(x[5], x[3]);                                 \
    V z10 = SUB(x[5], x[3]);                                 \
    V z11 = ADD(x[1], x[7]);                                 \
    V z12 = SUB(x[1], x[7]);                                 \
    V o7 = ADD(z11, z13);                                    \
    V u11 = MUL(SUB(z11, z13), 1.414213562f);                \
    V z5 = MUL(ADD(z10, z12), 1.847759065f);                 \
    V u10 = SUB(MUL(z12, 1.082392200f), z5);                 \
    V u12 = ADD(MUL(z10, -2.613125930f), z5);                \
    V o6 = SUB(u12, o7);                                     \
    V o5 = SUB(u11, o6);                                     \
    V o4 = ADD(u10, o5);                                     \
    y[0] = ADD(e0, o7);                                      \
    y[7] = SUB(e0, o7);                                      \
    y[1] = ADD(e1, o6);                                      \
    y[6] = SUB(e1, o6);                                      \
    y[2] = ADD(e2, o5);                                      \
    y[5] = SUB(e2, o5);                                      \
    y[4] = ADD(e3, o4);                                      \
    y[3] = SUB(e3, o4);                                      \
  }

}  // namespace tarnel::idct_simd
