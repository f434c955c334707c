// The AVX2 IDCTs (accurate, fast, floating-point, 4x4 and 2x2). Each function carries the avx2
// target itself, so the rest of the program keeps the baseline instruction set; the IDCT manager
// installs these only on processors that have AVX2.
#include "idct/idct_simd.h"

#if TARNEL_IDCT_X86

#include <immintrin.h>

#include <cstring>

#include "idct/idct_routines.h"
#include "idct/idct_simd_avx2_kernels.h"
#include "idct/idct_simd_kernels.h"

namespace tarnel {
namespace {

using idct_avx2::accurate_constants;
using idct_avx2::accurate_pass2_clamp;
using idct_avx2::accurate_pass_pairs;
using idct_avx2::AccurateConstants;
using idct_avx2::vec;
using idct_avx2::workspace_pairs;

// Writes eight rows of samples given as columns: in bytes, c0145 holds columns 0 and 1 (eight
// rows each) in its low half and columns 4 and 5 in its high half, c2367 columns 2, 3 | 6, 7.
// The byte shuffle pairs the two columns of each half by row, the unpack joins four columns of a
// row, the permutation the two halves of each row.
TARNEL_AVX2 inline void store_sample_columns(__m256i c0145, __m256i c2367, SampleArray output,
                                             Dimension column) {
  const __m256i by_row = _mm256_setr_epi8(0, 8, 1, 9, 2, 10, 3, 11, 4, 12, 5, 13, 6, 14, 7, 15, 0,
                                          8, 1, 9, 2, 10, 3, 11, 4, 12, 5, 13, 6, 14, 7, 15);
  __m256i p0145 = _mm256_shuffle_epi8(c0145, by_row);
  __m256i p2367 = _mm256_shuffle_epi8(c2367, by_row);
  const __m256i join = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
  __m256i rows0123 = _mm256_permutevar8x32_epi32(_mm256_unpacklo_epi16(p0145, p2367), join);
  __m256i rows4567 = _mm256_permutevar8x32_epi32(_mm256_unpackhi_epi16(p0145, p2367), join);
  idct_simd::store_row_pair(output[0], output[1], column, _mm256_castsi256_si128(rows0123));
  idct_simd::store_row_pair(output[2], output[3], column, _mm256_extracti128_si256(rows0123, 1));
  idct_simd::store_row_pair(output[4], output[5], column, _mm256_castsi256_si128(rows4567));
  idct_simd::store_row_pair(output[6], output[7], column, _mm256_extracti128_si256(rows4567, 1));
}

TARNEL_AVX2 __m256 mul_ps(__m256 a, float k) {
  return _mm256_mul_ps(a, _mm256_set1_ps(k));
}
TARNEL_FLOAT_BUTTERFLY(TARNEL_AVX2, float_butterfly8, __m256, _mm256_add_ps, _mm256_sub_ps, mul_ps)

// Eight rows of eight floats become eight columns.
TARNEL_AVX2 void transpose8x8_ps(__m256 r[8]) {
  __m256 t0 = _mm256_unpacklo_ps(r[0], r[1]);  // 00 10 01 11 | 04 14 05 15
  __m256 t1 = _mm256_unpackhi_ps(r[0], r[1]);  // 02 12 03 13 | 06 16 07 17
  __m256 t2 = _mm256_unpacklo_ps(r[2], r[3]);
  __m256 t3 = _mm256_unpackhi_ps(r[2], r[3]);
  __m256 t4 = _mm256_unpacklo_ps(r[4], r[5]);
  __m256 t5 = _mm256_unpackhi_ps(r[4], r[5]);
  __m256 t6 = _mm256_unpacklo_ps(r[6], r[7]);
  __m256 t7 = _mm256_unpackhi_ps(r[6], r[7]);
  __m256 u0 = _mm256_shuffle_ps(t0, t2, 0x44);  // 00 10 20 30 | 04 14 24 34
  __m256 u1 = _mm256_shuffle_ps(t0, t2, 0xEE);  // 01 11 21 31 | 05 ..
  __m256 u2 = _mm256_shuffle_ps(t1, t3, 0x44);  // 02 .. | 06 ..
  __m256 u3 = _mm256_shuffle_ps(t1, t3, 0xEE);  // 03 .. | 07 ..
  __m256 u4 = _mm256_shuffle_ps(t4, t6, 0x44);  // 40 50 60 70 | 44 ..
  __m256 u5 = _mm256_shuffle_ps(t4, t6, 0xEE);
  __m256 u6 = _mm256_shuffle_ps(t5, t7, 0x44);
  __m256 u7 = _mm256_shuffle_ps(t5, t7, 0xEE);
  r[0] = _mm256_permute2f128_ps(u0, u4, 0x20);  // 00 10 20 30 40 50 60 70
  r[4] = _mm256_permute2f128_ps(u0, u4, 0x31);
  r[1] = _mm256_permute2f128_ps(u1, u5, 0x20);
  r[5] = _mm256_permute2f128_ps(u1, u5, 0x31);
  r[2] = _mm256_permute2f128_ps(u2, u6, 0x20);
  r[6] = _mm256_permute2f128_ps(u2, u6, 0x31);
  r[3] = _mm256_permute2f128_ps(u3, u7, 0x20);
  r[7] = _mm256_permute2f128_ps(u3, u7, 0x31);
}

// The floating-point method's final conversion on eight lanes, as float_descale in the SSE2
// file (truncation, 4 added with wrap, bits 3 to 12 as signed; the instruction's INT32_MIN for
// values from 2^31 up gives the same sample as the scalar routine's INT32_MAX).
TARNEL_AVX2 __m256i float_descale8(__m256 y) {
  __m256i t = _mm256_add_epi32(_mm256_cvttps_epi32(y), _mm256_set1_epi32(4));
  return _mm256_srai_epi32(_mm256_slli_epi32(t, 19), 22);
}

// Rows 2i and 2i + 1 of the block, dequantized, reordered to (row 2i columns 0-3, row 2i + 1
// columns 0-3 | row 2i columns 4-7, row 2i + 1 columns 4-7), for i = 0 to 3.
TARNEL_AVX2 inline void dequantized_row_pairs(const __m256i* coef, const __m256i* mult,
                                              __m256i (&rows)[4]) {
  for (int i = 0; i < 4; ++i) {
    __m256i x = _mm256_mullo_epi16(_mm256_loadu_si256(coef + i), _mm256_loadu_si256(mult + i));
    rows[i] = _mm256_permute4x64_epi64(x, 0xD8);
  }
}

// The accurate IDCT with each pass on all eight transforms in 32-bit lanes. Pass 1 takes the
// dequantized rows as pairs (x0, x4), (x2, x6), (x1, x5), (x3, x7) in column order; its eight
// result rows are cut to the 16-bit workspace and regrouped as the pairs of pass 2 (columns
// (0, 4), (1, 5), (2, 6), (3, 7) of each row), with the rows in lane order 0 2 4 6 | 1 3 5 7;
// pass 2 gives column k of the samples in vector k, clamped, packed to bytes and turned back into
// rows. The shortcuts of the scalar routine give the butterfly's values, so none is taken.
TARNEL_AVX2 void accurate_idct_avx2(Decompressor& /*d*/, ComponentInfo& component,
                                    const CoefBlock& block, SampleArray output,
                                    Dimension output_column) {
  const AccurateConstants& k = accurate_constants();
  const auto* table = static_cast<const int16_t*>(component.idct_table);
  const auto* coef = reinterpret_cast<const __m256i*>(block);
  const auto* mult = reinterpret_cast<const __m256i*>(table);
  __m256i rows[4];
  dequantized_row_pairs(coef, mult, rows);
  __m256i y[8];
  accurate_pass_pairs(_mm256_unpacklo_epi16(rows[0], rows[2]),
                      _mm256_unpacklo_epi16(rows[1], rows[3]),
                      _mm256_unpackhi_epi16(rows[0], rows[2]),
                      _mm256_unpackhi_epi16(rows[1], rows[3]), vec(k.round1), k, y);

  __m256i r01 = workspace_pairs(y[0], y[1]);
  __m256i r23 = workspace_pairs(y[2], y[3]);
  __m256i r45 = workspace_pairs(y[4], y[5]);
  __m256i r67 = workspace_pairs(y[6], y[7]);
  __m256i a01 = _mm256_unpacklo_epi32(r01, r23);  // pairs 0, 1 of rows 0 2 | 1 3
  __m256i a23 = _mm256_unpackhi_epi32(r01, r23);  // pairs 2, 3
  __m256i b01 = _mm256_unpacklo_epi32(r45, r67);  // pairs 0, 1 of rows 4 6 | 5 7
  __m256i b23 = _mm256_unpackhi_epi32(r45, r67);
  __m256i z[8];
  accurate_pass_pairs(_mm256_unpacklo_epi64(a01, b01), _mm256_unpacklo_epi64(a23, b23),
                      _mm256_unpackhi_epi64(a01, b01), _mm256_unpackhi_epi64(a23, b23),
                      vec(k.round2), k, z);

  // Bytes 4k + i of each half: sample column k (0-3, then 4-7 in the second vector) of row 2i
  // (low half) or 2i + 1 (high half); the shuffle makes it byte 4i + k.
  const __m256i to_rows = _mm256_setr_epi8(0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15, 0,
                                           4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15);
  __m256i left = _mm256_shuffle_epi8(
      _mm256_packus_epi16(accurate_pass2_clamp(z[0], z[1], k), accurate_pass2_clamp(z[2], z[3], k)),
      to_rows);
  __m256i right = _mm256_shuffle_epi8(
      _mm256_packus_epi16(accurate_pass2_clamp(z[4], z[5], k), accurate_pass2_clamp(z[6], z[7], k)),
      to_rows);
  __m256i rows0213 = _mm256_unpacklo_epi32(left, right);  // rows 0, 2 | 1, 3
  __m256i rows4657 = _mm256_unpackhi_epi32(left, right);  // rows 4, 6 | 5, 7
  __m128i q = _mm256_castsi256_si128(rows0213);
  idct_simd::store_row_pair(output[0], output[2], output_column, q);
  q = _mm256_extracti128_si256(rows0213, 1);
  idct_simd::store_row_pair(output[1], output[3], output_column, q);
  q = _mm256_castsi256_si128(rows4657);
  idct_simd::store_row_pair(output[4], output[6], output_column, q);
  q = _mm256_extracti128_si256(rows4657, 1);
  idct_simd::store_row_pair(output[5], output[7], output_column, q);
}

// The 4x4 routine. Pass 1 is the accurate method's first pass reduced to the four outputs, on
// the same input pairs, eight columns in the lanes (column 4 is computed but pass 2 multiplies it
// by zero); its four rows are cut to the workspace as pairs of columns (a, a + 4), and pass 2
// runs on two vectors that hold, per row, pairs (0, 4) and (1, 5), or (2, 6) and (3, 7). One
// multiply-add of each gives t10 in some lanes and u0 in the others (likewise t12 and u2); a
// swap of the lane pairs lines each t up with its u. Results: rows 0 and 2 in the low half, 1
// and 3 in the high half.
TARNEL_AVX2 void reduced_idct_4x4_avx2(Decompressor& /*d*/, ComponentInfo& component,
                                       const CoefBlock& block, SampleArray output,
                                       Dimension output_column) {
  const idct_avx2::Reduced4Constants& k = idct_avx2::reduced4_table.get();
  const auto* coef = reinterpret_cast<const __m256i*>(block);
  const auto* mult = reinterpret_cast<const __m256i*>(component.idct_table);
  __m256i rows[4];
  dequantized_row_pairs(coef, mult, rows);
  __m256i p04 = _mm256_unpacklo_epi16(rows[0], rows[2]);
  __m256i p15 = _mm256_unpackhi_epi16(rows[0], rows[2]);
  __m256i p26 = _mm256_unpacklo_epi16(rows[1], rows[3]);
  __m256i p37 = _mm256_unpackhi_epi16(rows[1], rows[3]);
  __m256i t0 = _mm256_add_epi32(_mm256_madd_epi16(p04, vec(k.t0)), vec(k.round1));
  __m256i t2 = _mm256_madd_epi16(p26, vec(k.t2));
  __m256i t10 = _mm256_add_epi32(t0, t2);
  __m256i t12 = _mm256_sub_epi32(t0, t2);
  __m256i u0 =
      _mm256_add_epi32(_mm256_madd_epi16(p15, vec(k.u0a)), _mm256_madd_epi16(p37, vec(k.u0b)));
  __m256i u2 =
      _mm256_add_epi32(_mm256_madd_epi16(p15, vec(k.u2a)), _mm256_madd_epi16(p37, vec(k.u2b)));
  __m256i r01 =
      idct_avx2::workspace_pairs<12>(_mm256_add_epi32(t10, u2), _mm256_add_epi32(t12, u0));
  __m256i r23 =
      idct_avx2::workspace_pairs<12>(_mm256_sub_epi32(t12, u0), _mm256_sub_epi32(t10, u2));

  __m256i x = _mm256_unpacklo_epi32(r01, r23);  // pairs (0, 4), (1, 5) of rows 0 2 | 1 3
  __m256i y = _mm256_unpackhi_epi32(r01, r23);  // pairs (2, 6), (3, 7)
  __m256i s = _mm256_add_epi32(
      _mm256_add_epi32(_mm256_madd_epi16(x, vec(k.s_a)), _mm256_madd_epi16(y, vec(k.s_b))),
      vec(k.round2));  // t10 t10 u0 u0 per half
  __m256i d = _mm256_add_epi32(
      _mm256_add_epi32(_mm256_madd_epi16(x, vec(k.d_a)), _mm256_madd_epi16(y, vec(k.d_b))),
      vec(k.round2));                                                            // t12 t12 u2 u2
  __m256i d_swapped = _mm256_shuffle_epi32(d, 0x4E);                             // u2 u2 t12 t12
  __m256i a01 = _mm256_add_epi32(s, d_swapped);                                  // a0 a0 a1 a1
  __m256i a32 = _mm256_sign_epi32(_mm256_sub_epi32(s, d_swapped), vec(k.sign));  // a3 a3 a2 a2

  // Bytes per half: a0 a0 a1 a1 a3 a3 a2 a2 for the half's two rows, reordered into
  // a0 a1 a2 a3 of each row.
  __m256i t = idct_avx2::clamp_field<19>(a01, a32, vec(k.low10_mask), vec(k.bias));
  const __m256i by_row = _mm256_setr_epi8(0, 2, 6, 4, 1, 3, 7, 5, 8, 10, 14, 12, 9, 11, 15, 13, 0,
                                          2, 6, 4, 1, 3, 7, 5, 8, 10, 14, 12, 9, 11, 15, 13);
  __m256i samples = _mm256_shuffle_epi8(_mm256_packus_epi16(t, t), by_row);
  auto store4 = [](SampleRow row, Dimension column, int32_t four) {
    std::memcpy(row + column, &four, 4);
  };
  __m128i rows02 = _mm256_castsi256_si128(samples);
  __m128i rows13 = _mm256_extracti128_si256(samples, 1);
  store4(output[0], output_column, _mm_cvtsi128_si32(rows02));
  store4(output[2], output_column, _mm_extract_epi32(rows02, 1));
  store4(output[1], output_column, _mm_cvtsi128_si32(rows13));
  store4(output[3], output_column, _mm_extract_epi32(rows13, 1));
}

// The 2x2 routine. Pass 1 on eight columns in the lanes, from the dequantized rows as for the
// accurate method (rows 2, 4 and 6 take no part); its two rows are cut to the workspace as pairs
// of columns (a, a + 4), one row per half. Pass 2 repeats pair (0, 4) in the place of (2, 6),
// which takes no part, so that two multiply-adds and two horizontal additions sum each half's
// four lanes into b0 and b1 of its row.
TARNEL_AVX2 void reduced_idct_2x2_avx2(Decompressor& /*d*/, ComponentInfo& component,
                                       const CoefBlock& block, SampleArray output,
                                       Dimension output_column) {
  const idct_avx2::Reduced2Constants& k = idct_avx2::reduced2_table.get();
  const auto* coef = reinterpret_cast<const __m256i*>(block);
  const auto* mult = reinterpret_cast<const __m256i*>(component.idct_table);
  __m256i rows[4];
  dequantized_row_pairs(coef, mult, rows);
  __m256i t10 = _mm256_add_epi32(
      _mm256_madd_epi16(_mm256_unpacklo_epi16(rows[0], rows[0]), vec(k.t10)), vec(k.round1));
  __m256i u0 =
      _mm256_add_epi32(_mm256_madd_epi16(_mm256_unpackhi_epi16(rows[0], rows[2]), vec(k.u0a)),
                       _mm256_madd_epi16(_mm256_unpackhi_epi16(rows[1], rows[3]), vec(k.u0b)));
  __m256i ws = idct_avx2::workspace_pairs<13>(_mm256_add_epi32(t10, u0), _mm256_sub_epi32(t10, u0));

  __m256i pairs = _mm256_shuffle_epi32(ws, 0xC4);  // (0, 4) (1, 5) (0, 4) (3, 7) per row
  __m256i b0 = _mm256_madd_epi16(pairs, vec(k.b0_pass2));
  __m256i b1 = _mm256_madd_epi16(pairs, vec(k.b1_pass2));
  __m256i sums = _mm256_hadd_epi32(b0, b1);  // two partial sums of each
  sums = _mm256_add_epi32(_mm256_hadd_epi32(sums, sums), vec(k.round2));  // b0 b1 b0 b1 per row
  __m256i t = idct_avx2::clamp_field<20>(sums, sums, vec(k.low10_mask), vec(k.bias));
  __m256i samples = _mm256_packus_epi16(t, t);  // bytes 0, 1 of each half: the row's samples
  auto store2 = [](SampleRow row, Dimension column, int32_t four) {
    auto two = static_cast<uint16_t>(four);
    std::memcpy(row + column, &two, 2);
  };
  store2(output[0], output_column, _mm_cvtsi128_si32(_mm256_castsi256_si128(samples)));
  store2(output[1], output_column, _mm_cvtsi128_si32(_mm256_extracti128_si256(samples, 1)));
}

// The fast method's constants, read as the accurate method's are (accurate_constants).
inline const idct_avx2::OpaqueTable<idct_simd::FastConstants> fast_table{
    &idct_simd::FAST_CONSTANTS};
TARNEL_AVX2 inline const idct_simd::FastConstants& fast_constants() {
  return fast_table.get();
}

// The fast method is 16-bit throughout: its butterflies fill eight 16-bit lanes as in the SSE2
// routine. AVX2 serves the rest: the dequantization two rows at a time, the transpose between
// the passes on two halves at once, and the results clamped, packed to bytes and turned into
// rows in two registers.
TARNEL_AVX2 void fast_idct_avx2(Decompressor& /*d*/, ComponentInfo& component,
                                const CoefBlock& block, SampleArray output,
                                Dimension output_column) {
  const idct_simd::FastConstants& k = fast_constants();
  const auto* coef = reinterpret_cast<const __m256i*>(block);
  const auto* mult = reinterpret_cast<const __m256i*>(component.idct_table);
  __m128i x[8], y[8];
  for (int i = 0; i < 4; ++i) {
    __m256i rows = _mm256_mullo_epi16(_mm256_loadu_si256(coef + i), _mm256_loadu_si256(mult + i));
    x[2 * i] = _mm256_castsi256_si128(rows);
    x[2 * i + 1] = _mm256_extracti128_si256(rows, 1);
  }
  idct_simd::fast_butterfly(x, y, k);

  // Workspace rows (y[r]: columns in lanes) to columns (x[c]: rows in lanes). With rows r and
  // r + 4 in one register, the unpacks work on both halves at once; the last permutation joins
  // rows 0-3 and 4-7 of a column.
  __m256i a0 = _mm256_inserti128_si256(_mm256_castsi128_si256(y[0]), y[4], 1);
  __m256i a1 = _mm256_inserti128_si256(_mm256_castsi128_si256(y[1]), y[5], 1);
  __m256i a2 = _mm256_inserti128_si256(_mm256_castsi128_si256(y[2]), y[6], 1);
  __m256i a3 = _mm256_inserti128_si256(_mm256_castsi128_si256(y[3]), y[7], 1);
  __m256i b0 = _mm256_unpacklo_epi16(a0, a1);  // rows 0 1 | 4 5, columns 0-3
  __m256i b1 = _mm256_unpackhi_epi16(a0, a1);  // columns 4-7
  __m256i b2 = _mm256_unpacklo_epi16(a2, a3);  // rows 2 3 | 6 7
  __m256i b3 = _mm256_unpackhi_epi16(a2, a3);
  __m256i columns[4] = {
      _mm256_unpacklo_epi32(b0, b2),  // columns 0, 1: rows 0-3 | rows 4-7
      _mm256_unpackhi_epi32(b0, b2),  // columns 2, 3
      _mm256_unpacklo_epi32(b1, b3),  // columns 4, 5
      _mm256_unpackhi_epi32(b1, b3),  // columns 6, 7
  };
  for (int i = 0; i < 4; ++i) {
    __m256i c = _mm256_permute4x64_epi64(columns[i], 0xD8);  // column 2i | column 2i + 1
    x[2 * i] = _mm256_castsi256_si128(c);
    x[2 * i + 1] = _mm256_extracti128_si256(c, 1);
  }
  idct_simd::fast_butterfly(x, y, k);

  // y[c]: sample column c, rows in lanes. Sample = clamp(y >> 5), w being bits 5 to 14 of y
  // read as signed; packed to bytes two columns per half: (c0 | c4, c1 | c5), (c2 | c6, c3 | c7).
  __m256i w[4];
  for (int i = 0; i < 4; ++i) {
    __m256i v = _mm256_inserti128_si256(_mm256_castsi128_si256(y[i]), y[i + 4], 1);
    w[i] = _mm256_srai_epi16(_mm256_slli_epi16(v, 1), 6);
  }
  const __m256i flip = _mm256_set1_epi8(static_cast<char>(0x80));
  __m256i c0145 = _mm256_xor_si256(_mm256_packs_epi16(w[0], w[1]), flip);
  __m256i c2367 = _mm256_xor_si256(_mm256_packs_epi16(w[2], w[3]), flip);
  store_sample_columns(c0145, c2367, output, output_column);
}

// The floating-point IDCT with a whole row in each register; no column shortcut (it gives the
// butterfly's values exactly).
TARNEL_AVX2 void float_idct_avx2(Decompressor& /*d*/, ComponentInfo& component,
                                 const CoefBlock& block, SampleArray output,
                                 Dimension output_column) {
  const auto* table = static_cast<const float*>(component.idct_table);
  __m256 x[8], y[8];
  for (int k = 0; k < 8; ++k) {
    __m128i coef = _mm_loadu_si128(reinterpret_cast<const __m128i*>(block + 8 * k));
    x[k] = _mm256_mul_ps(_mm256_cvtepi32_ps(_mm256_cvtepi16_epi32(coef)),
                         _mm256_loadu_ps(table + 8 * k));
  }
  float_butterfly8(x, y);
  transpose8x8_ps(y);
  float_butterfly8(y, x);
  // x[k]: sample column k, rows 0-7 in the lanes. Packed to 16 bits two columns at a time, then
  // to bytes four at a time (saturating w to -128..127, the flip adding 128): byte 4k + i of a
  // half is column k of row i (low half) or row 4 + i (high half), columns 0-3 in `left` and 4-7
  // in `right`; the shuffle makes it byte 4i + k, the unpacks join the halves of each row.
  __m256i w[4];
  for (int i = 0; i < 4; ++i) {
    w[i] = _mm256_packs_epi32(float_descale8(x[2 * i]), float_descale8(x[2 * i + 1]));
  }
  const __m256i flip = _mm256_set1_epi8(static_cast<char>(0x80));
  const __m256i to_rows = _mm256_setr_epi8(0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15, 0,
                                           4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15);
  __m256i left =
      _mm256_shuffle_epi8(_mm256_xor_si256(_mm256_packs_epi16(w[0], w[1]), flip), to_rows);
  __m256i right =
      _mm256_shuffle_epi8(_mm256_xor_si256(_mm256_packs_epi16(w[2], w[3]), flip), to_rows);
  __m256i rows0145 = _mm256_unpacklo_epi32(left, right);  // rows 0, 1 | 4, 5
  __m256i rows2367 = _mm256_unpackhi_epi32(left, right);  // rows 2, 3 | 6, 7
  idct_simd::store_row_pair(output[0], output[1], output_column, _mm256_castsi256_si128(rows0145));
  idct_simd::store_row_pair(output[4], output[5], output_column,
                            _mm256_extracti128_si256(rows0145, 1));
  idct_simd::store_row_pair(output[2], output[3], output_column, _mm256_castsi256_si128(rows2367));
  idct_simd::store_row_pair(output[6], output[7], output_column,
                            _mm256_extracti128_si256(rows2367, 1));
}

// One block is 128 bytes: four 32-byte stores.
TARNEL_AVX2 void clear_blocks_avx2(CoefBlock* blocks, int count) {
  const __m256i zero = _mm256_setzero_si256();
  for (int b = 0; b < count; ++b) {
    auto* p = reinterpret_cast<__m256i*>(blocks[b]);
    for (int i = 0; i < 4; ++i) _mm256_storeu_si256(p + i, zero);
  }
}

}  // namespace

const IdctKernels avx2_idct_kernels = {
    accurate_idct_avx2,    fast_idct_avx2,   float_idct_avx2,   reduced_idct_4x4_avx2,
    reduced_idct_2x2_avx2, reduced_idct_1x1, clear_blocks_avx2,
};

}  // namespace tarnel

#endif
