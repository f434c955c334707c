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

// The low eight bytes of v into one row, the high eight into another.
inline void store_row_pair(SampleRow low, SampleRow high, Dimension column, __m128i v) {
  _mm_storel_epi64(reinterpret_cast<__m128i*>(low + column), v);
  // The high half through the single-precision form: a byte-aligned store of any eight bytes.
  _mm_storeh_pi(reinterpret_cast<__m64*>(high + column), _mm_castsi128_ps(v));
}

// Writes eight rows of samples given as columns: c01 holds sample columns 0 and 1 (rows 0-7
// each) in bytes, c23, c45, c67 the others. Two rounds of byte unpacks gather four columns of
// each row, a 32-bit unpack joins a row's two halves.
inline void store_sample_columns(__m128i c01, __m128i c23, __m128i c45, __m128i c67,
                                 SampleArray output, Dimension column) {
  __m128i a0 = _mm_unpacklo_epi8(c01, c23);    // (c0, c2) of rows 0-7
  __m128i a1 = _mm_unpackhi_epi8(c01, c23);    // (c1, c3)
  __m128i left03 = _mm_unpacklo_epi8(a0, a1);  // columns 0-3 of rows 0-3
  __m128i left47 = _mm_unpackhi_epi8(a0, a1);  // of rows 4-7
  __m128i b0 = _mm_unpacklo_epi8(c45, c67);
  __m128i b1 = _mm_unpackhi_epi8(c45, c67);
  __m128i right03 = _mm_unpacklo_epi8(b0, b1);  // columns 4-7
  __m128i right47 = _mm_unpackhi_epi8(b0, b1);
  store_row_pair(output[0], output[1], column, _mm_unpacklo_epi32(left03, right03));
  store_row_pair(output[2], output[3], column, _mm_unpackhi_epi32(left03, right03));
  store_row_pair(output[4], output[5], column, _mm_unpacklo_epi32(left47, right47));
  store_row_pair(output[6], output[7], column, _mm_unpackhi_epi32(left47, right47));
}

// Writes the clamped samples of eight sample columns as rows: columns[k] holds w of column k,
// rows 0-7 in its 16-bit lanes.
inline void store_columns(const __m128i columns[8], SampleArray output, Dimension column) {
  store_sample_columns(clamp_pack(columns[0], columns[1]), clamp_pack(columns[2], columns[3]),
                       clamp_pack(columns[4], columns[5]), clamp_pack(columns[6], columns[7]),
                       output, column);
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
// the transpose makes each lane a row for pass 2, whose results (one vector per sample column)
// are clamped, packed to bytes and turned into output rows. The zero shortcuts of the scalar
// routine give the same values as the full butterfly, so every column and row takes the butterfly
// here.
inline void fast_idct_block(const CoefBlock& block, const int16_t* table, SampleArray output,
                            Dimension column) {
  __m128i x[8], y[8];
  dequantize(block, table, x);
  fast_butterfly(x, y, FAST_CONSTANTS);
  transpose8x8(y);
  fast_butterfly(y, x, FAST_CONSTANTS);
  // Sample k = clamp(x[k] >> 5): bits 5 to 14 of x[k], read as signed, are w.
  for (int k = 0; k < 8; ++k) x[k] = _mm_srai_epi16(_mm_slli_epi16(x[k], 1), 6);
  store_columns(x, output, column);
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
// x6 x 4433. The odd results gather z1..z5 the same way: o0 = x7 x (2446 - 7373 - 16069 + 9633)
// + x1 x 2260 + x5 x 9633 + x3 x -6436 = x7 x -11363 + x1 x 2260 + x5 x 9633 + x3 x -6436, so
// the pair (x1, x5) takes (2260, 9633) and (x3, x7) takes (-6436, -11363). Each pair of inputs
// is interleaved so that one _mm_madd_epi16 gives both products and their sum in 32 bits; no
// such sum reaches 2^31, so none wraps.
//
// p04, p26, p15, p37: the interleaved pairs (x0, x4), (x2, x6), (x1, x5), (x3, x7) of four lanes;
// round: the descaling's rounding term, added once to e0 and e1 and so to every result;
// y: the eight results of those four lanes, in 32 bits, before the shift.
inline void accurate_butterfly4(__m128i p04, __m128i p26, __m128i p15, __m128i p37, __m128i round,
                                __m128i y[8]) {
  __m128i e0 = _mm_add_epi32(_mm_madd_epi16(p04, pair(8192, 8192)), round);  // (x0 + x4) << 13
  __m128i e1 = _mm_add_epi32(_mm_madd_epi16(p04, pair(8192, -8192)), round);
  __m128i e3 = _mm_madd_epi16(p26, pair(10703, 4433));
  __m128i e2 = _mm_madd_epi16(p26, pair(4433, -10704));
  __m128i s10 = _mm_add_epi32(e0, e3);
  __m128i s13 = _mm_sub_epi32(e0, e3);
  __m128i s11 = _mm_add_epi32(e1, e2);
  __m128i s12 = _mm_sub_epi32(e1, e2);

  __m128i o0 = _mm_add_epi32(_mm_madd_epi16(p15, pair(2260, 9633)),
                             _mm_madd_epi16(p37, pair(-6436, -11363)));
  __m128i o1 =
      _mm_add_epi32(_mm_madd_epi16(p15, pair(6437, 2261)), _mm_madd_epi16(p37, pair(-11362, 9633)));
  __m128i o2 = _mm_add_epi32(_mm_madd_epi16(p15, pair(9633, -11362)),
                             _mm_madd_epi16(p37, pair(-2259, -6436)));
  __m128i o3 =
      _mm_add_epi32(_mm_madd_epi16(p15, pair(11363, 6437)), _mm_madd_epi16(p37, pair(9633, 2260)));

  y[0] = _mm_add_epi32(s10, o3);
  y[7] = _mm_sub_epi32(s10, o3);
  y[1] = _mm_add_epi32(s11, o2);
  y[6] = _mm_sub_epi32(s11, o2);
  y[2] = _mm_add_epi32(s12, o1);
  y[5] = _mm_sub_epi32(s12, o1);
  y[3] = _mm_add_epi32(s13, o0);
  y[4] = _mm_sub_epi32(s13, o0);
}

// The rounding terms of the two passes: 2^10 for pass 1's shift by 11; for pass 2's shift by 18,
// 2^17 and also 2^27, which puts w + 512 into bits 18 to 27 (see accurate_clamp).
constexpr int32_t ACCURATE_ROUND1 = 1024;
constexpr int32_t ACCURATE_ROUND2 = 131072 + (512 << 18);

// Pass 1's results of one workspace row, columns 0-3 (lo) and 4-7 (hi) in 32-bit lanes with the
// rounding term added, cut to the 16-bit workspace and paired as pass 2 reads them: lane a holds
// columns a and a + 4, each the low 16 bits of the value >> 11, that is its bits 11 to 26.
// Example: 2^27 + 2^11 gives 1 (the 2^27 lies beyond the 16 bits kept).
inline __m128i workspace_pairs4(__m128i lo, __m128i hi) {
  __m128i low = _mm_srli_epi32(_mm_slli_epi32(lo, 5), 16);
  __m128i high = _mm_slli_epi32(_mm_srli_epi32(hi, 11), 16);
  return _mm_or_si128(low, high);
}

// The clamp of pass 2 on two vectors of results (rounding terms added): bits 18 to 27 hold
// t = w + 512 (0..1023, w the signed 10 bits of the clamping convention), and the sample is
// t - 384 limited to 0..255. The logical shift leaves 14 bits, which pack exactly; the mask keeps
// t; the unsigned saturating subtraction here and a pack to unsigned bytes afterwards do the
// limiting. Example: w = -424 (v = 600, the table's byte 728) gives t = 88 and sample 0; w = 300
// gives t = 812 and sample 255.
inline __m128i accurate_clamp(__m128i a, __m128i b) {
  __m128i t = _mm_packs_epi32(_mm_srli_epi32(a, 18), _mm_srli_epi32(b, 18));
  t = _mm_and_si128(t, _mm_set1_epi16(1023));
  return _mm_subs_epu16(t, _mm_set1_epi16(384));
}

// The 32-bit lanes of four vectors transposed: r[i] lane j <- r[j] lane i.
inline void transpose4x4_epi32(__m128i r[4]) {
  __m128i t0 = _mm_unpacklo_epi32(r[0], r[1]);
  __m128i t1 = _mm_unpacklo_epi32(r[2], r[3]);
  __m128i t2 = _mm_unpackhi_epi32(r[0], r[1]);
  __m128i t3 = _mm_unpackhi_epi32(r[2], r[3]);
  r[0] = _mm_unpacklo_epi64(t0, t1);
  r[1] = _mm_unpackhi_epi64(t0, t1);
  r[2] = _mm_unpacklo_epi64(t2, t3);
  r[3] = _mm_unpackhi_epi64(t2, t3);
}

// The whole accurate IDCT of one block in four-lane halves. Pass 1 runs on the dequantized rows
// as pairs, columns 0-3 and 4-7 apart; each result row is cut to the workspace as pass 2's pairs
// of columns (0, 4), (1, 5), (2, 6), (3, 7), and two 4 x 4 transposes make each lane a row (rows
// 0-3 and 4-7 apart); pass 2 gives sample column k of rows 0-3 and 4-7 in z_lo[k] and z_hi[k],
// which are clamped, packed to bytes and turned into rows. The shortcuts of the scalar routine
// give the butterfly's values, so none is taken.
inline void accurate_idct_block(const CoefBlock& block, const int16_t* table, SampleArray output,
                                Dimension column) {
  __m128i x[8];
  dequantize(block, table, x);
  const __m128i round1 = _mm_set1_epi32(ACCURATE_ROUND1);
  __m128i y_lo[8], y_hi[8];
  accurate_butterfly4(_mm_unpacklo_epi16(x[0], x[4]), _mm_unpacklo_epi16(x[2], x[6]),
                      _mm_unpacklo_epi16(x[1], x[5]), _mm_unpacklo_epi16(x[3], x[7]), round1, y_lo);
  accurate_butterfly4(_mm_unpackhi_epi16(x[0], x[4]), _mm_unpackhi_epi16(x[2], x[6]),
                      _mm_unpackhi_epi16(x[1], x[5]), _mm_unpackhi_epi16(x[3], x[7]), round1, y_hi);
  __m128i q_lo[4], q_hi[4];  // after the transposes: pair a of rows 0-3, of rows 4-7
  for (int k = 0; k < 4; ++k) {
    q_lo[k] = workspace_pairs4(y_lo[k], y_hi[k]);
    q_hi[k] = workspace_pairs4(y_lo[k + 4], y_hi[k + 4]);
  }
  transpose4x4_epi32(q_lo);
  transpose4x4_epi32(q_hi);
  const __m128i round2 = _mm_set1_epi32(ACCURATE_ROUND2);
  __m128i z_lo[8], z_hi[8];
  accurate_butterfly4(q_lo[0], q_lo[2], q_lo[1], q_lo[3], round2, z_lo);
  accurate_butterfly4(q_hi[0], q_hi[2], q_hi[1], q_hi[3], round2, z_hi);
  __m128i c[4];
  for (int k = 0; k < 4; ++k) {
    c[k] = _mm_packus_epi16(accurate_clamp(z_lo[2 * k], z_hi[2 * k]),
                            accurate_clamp(z_lo[2 * k + 1], z_hi[2 * k + 1]));
  }
  store_sample_columns(c[0], c[1], c[2], c[3], output, column);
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
