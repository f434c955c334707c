// The SSE2 IDCTs (accurate, fast, floating-point and 4x4): 8 lanes of 16 bits or 4 of 32 bits,
// SSE2 being part of x86-64.
#include "idct/idct_simd.h"

#if TARNEL_IDCT_X86

#include <cstring>

#include "idct/idct_routines.h"
#include "idct/idct_simd_kernels.h"

namespace tarnel {
namespace {

using idct_simd::pair;

// Lanes 0-3 (High false) or 4-7 (High true) of two vectors, interleaved.
template <bool High>
__m128i interleave(__m128i a, __m128i b) {
  return High ? _mm_unpackhi_epi16(a, b) : _mm_unpacklo_epi16(a, b);
}

// The 4x4 butterfly on four lanes of 16-bit inputs p0..p7 (p4 takes no part), giving a0..a3 in
// 32 bits; folded into paired products like the accurate one. p0 << 14 is p0 placed in the top
// half of a 32-bit lane (p0 << 16) shifted right arithmetically by 2.
template <bool High>
void reduced4_butterfly(const __m128i p[8], __m128i a[4]) {
  __m128i t0 = _mm_srai_epi32(interleave<High>(_mm_setzero_si128(), p[0]), 2);
  __m128i t2 = _mm_madd_epi16(interleave<High>(p[2], p[6]), pair(15137, -6270));
  __m128i t10 = _mm_add_epi32(t0, t2);
  __m128i t12 = _mm_sub_epi32(t0, t2);
  __m128i p75 = interleave<High>(p[7], p[5]);
  __m128i p31 = interleave<High>(p[3], p[1]);
  __m128i u0 = _mm_add_epi32(_mm_madd_epi16(p75, pair(-1730, 11893)),
                             _mm_madd_epi16(p31, pair(-17799, 8697)));
  __m128i u2 = _mm_add_epi32(_mm_madd_epi16(p75, pair(-4176, -4926)),
                             _mm_madd_epi16(p31, pair(7373, 20995)));
  a[0] = _mm_add_epi32(t10, u2);
  a[3] = _mm_sub_epi32(t10, u2);
  a[1] = _mm_add_epi32(t12, u0);
  a[2] = _mm_sub_epi32(t12, u0);
}

// Pass 1 keeps the low 16 bits of (a + 2048) >> 12 (bits 12 to 27); pass 2 keeps w of the clamp
// of (a + 262144) >> 19 (bits 19 to 28, signed).
__m128i reduced4_descale_pass1(__m128i a) {
  return _mm_srai_epi32(_mm_slli_epi32(_mm_add_epi32(a, _mm_set1_epi32(2048)), 4), 16);
}
__m128i reduced4_descale_pass2(__m128i a) {
  return _mm_srai_epi32(_mm_slli_epi32(_mm_add_epi32(a, _mm_set1_epi32(262144)), 3), 22);
}

// The 2x2 butterfly on four lanes (p0, p1, p3, p5, p7 take part), giving b0 and b1 in 32 bits;
// p0 << 15 is p0 in the top half of a lane shifted right arithmetically by 1.
template <bool High>
void reduced2_butterfly(const __m128i p[8], __m128i b[2]) {
  __m128i t10 = _mm_srai_epi32(interleave<High>(_mm_setzero_si128(), p[0]), 1);
  __m128i u0 = _mm_add_epi32(_mm_madd_epi16(interleave<High>(p[7], p[5]), pair(-5906, 6967)),
                             _mm_madd_epi16(interleave<High>(p[3], p[1]), pair(-10426, 29692)));
  b[0] = _mm_add_epi32(t10, u0);
  b[1] = _mm_sub_epi32(t10, u0);
}

__m128 mul_ps(__m128 a, float k) {
  return _mm_mul_ps(a, _mm_set1_ps(k));
}
TARNEL_FLOAT_BUTTERFLY(, float_butterfly, __m128, _mm_add_ps, _mm_sub_ps, mul_ps)

// Four rows of four floats become four columns.
void transpose4(__m128& a, __m128& b, __m128& c, __m128& d) {
  __m128 t0 = _mm_unpacklo_ps(a, b);  // a0 b0 a1 b1
  __m128 t1 = _mm_unpacklo_ps(c, d);  // c0 d0 c1 d1
  __m128 t2 = _mm_unpackhi_ps(a, b);  // a2 b2 a3 b3
  __m128 t3 = _mm_unpackhi_ps(c, d);
  a = _mm_movelh_ps(t0, t1);  // a0 b0 c0 d0
  b = _mm_movehl_ps(t1, t0);  // a1 b1 c1 d1
  c = _mm_movelh_ps(t2, t3);
  d = _mm_movehl_ps(t3, t2);
}

// The final conversion of the floating-point method on four lanes, as w of the clamp:
// truncation toward zero to 32 bits, 4 added with 32-bit wrap, and bits 3 to 12 taken as signed,
// which is (t + 4) >> 3 seen through the 1024-entry mask. From 2^31 up the scalar routine holds
// t at INT32_MAX where the instruction gives INT32_MIN; both sums with 4 (0x80000003 and
// 0x80000004) have bits 3 to 12 all zero, so both give w = 0, sample 128. From -2^31 down both
// give INT32_MIN.
__m128i float_descale(__m128 y) {
  __m128i t = _mm_add_epi32(_mm_cvttps_epi32(y), _mm_set1_epi32(4));
  return _mm_srai_epi32(_mm_slli_epi32(t, 19), 22);
}

void accurate_idct_sse2(Decompressor& /*d*/, ComponentInfo& component, const CoefBlock& block,
                        SampleArray output, Dimension output_column) {
  idct_simd::accurate_idct_block(block, static_cast<const int16_t*>(component.idct_table), output,
                                 output_column);
}

void fast_idct_sse2(Decompressor& /*d*/, ComponentInfo& component, const CoefBlock& block,
                    SampleArray output, Dimension output_column) {
  idct_simd::fast_idct_block(block, static_cast<const int16_t*>(component.idct_table), output,
                             output_column);
}

// Pass 1 on the block's rows as vectors (every column computed; column 4 of the workspace is
// never used), the 4 x 8 workspace transposed (with four zero rows) so that each lane is a row,
// pass 2 on lanes 0-3, then the 4 x 4 results transposed back into output rows.
void reduced_idct_4x4_sse2(Decompressor& /*d*/, ComponentInfo& component, const CoefBlock& block,
                           SampleArray output, Dimension output_column) {
  __m128i x[8];
  idct_simd::dequantize(block, static_cast<const int16_t*>(component.idct_table), x);
  __m128i lo[4], hi[4];
  reduced4_butterfly<false>(x, lo);
  reduced4_butterfly<true>(x, hi);
  __m128i ws[8];
  for (int k = 0; k < 4; ++k) {
    ws[k] = _mm_packs_epi32(reduced4_descale_pass1(lo[k]), reduced4_descale_pass1(hi[k]));
    ws[k + 4] = _mm_setzero_si128();
  }
  idct_simd::transpose8x8(ws);
  __m128i a[4];
  reduced4_butterfly<false>(ws, a);
  for (__m128i& v : a) v = reduced4_descale_pass2(v);
  __m128i t0 = _mm_unpacklo_epi32(a[0], a[1]);  // row 0: a0 a1, row 1: a0 a1
  __m128i t1 = _mm_unpacklo_epi32(a[2], a[3]);
  __m128i t2 = _mm_unpackhi_epi32(a[0], a[1]);  // rows 2 and 3
  __m128i t3 = _mm_unpackhi_epi32(a[2], a[3]);
  __m128i rows01 = _mm_packs_epi32(_mm_unpacklo_epi64(t0, t1), _mm_unpackhi_epi64(t0, t1));
  __m128i rows23 = _mm_packs_epi32(_mm_unpacklo_epi64(t2, t3), _mm_unpackhi_epi64(t2, t3));
  __m128i s = idct_simd::clamp_pack(rows01, rows23);
  for (int r = 0; r < 4; ++r) {
    int32_t four = _mm_cvtsi128_si32(s);
    std::memcpy(output[r] + output_column, &four, 4);
    s = _mm_srli_si128(s, 4);
  }
}

// The floating-point IDCT in two halves of four lanes: pass 1 on the rows as vectors (columns
// 0-3 and 4-7), four 4 x 4 transposes, pass 2 on rows 0-3 and 4-7, and the samples, one vector
// per sample column, packed to bytes and turned back into rows. The column shortcut of the scalar
// routine gives exactly the butterfly's values (a column (dc, 0, ..., 0) yields dc in every
// position), so it is not taken here.
void float_idct_sse2(Decompressor& /*d*/, ComponentInfo& component, const CoefBlock& block,
                     SampleArray output, Dimension output_column) {
  const auto* table = static_cast<const float*>(component.idct_table);
  __m128 x[2][8], y[2][8];  // [half][k]: half 0 = lanes 0-3, half 1 = lanes 4-7
  for (int k = 0; k < 8; ++k) {
    __m128i coef = _mm_loadu_si128(reinterpret_cast<const __m128i*>(block + 8 * k));
    __m128i lo = _mm_srai_epi32(_mm_unpacklo_epi16(coef, coef), 16);
    __m128i hi = _mm_srai_epi32(_mm_unpackhi_epi16(coef, coef), 16);
    x[0][k] = _mm_mul_ps(_mm_cvtepi32_ps(lo), _mm_loadu_ps(table + 8 * k));
    x[1][k] = _mm_mul_ps(_mm_cvtepi32_ps(hi), _mm_loadu_ps(table + 8 * k + 4));
  }
  float_butterfly(x[0], y[0]);  // y[h][r]: row r, columns 4h to 4h + 3
  float_butterfly(x[1], y[1]);
  // After these, y[h][4b + i] holds column 4h + i of rows 4b to 4b + 3.
  for (int h = 0; h < 2; ++h) {
    for (int b = 0; b < 2; ++b) {
      transpose4(y[h][4 * b], y[h][4 * b + 1], y[h][4 * b + 2], y[h][4 * b + 3]);
    }
  }
  // Pass 2 on rows 4b to 4b + 3: input k is column k of those rows.
  for (int b = 0; b < 2; ++b) {
    __m128 in[8];
    for (int k = 0; k < 8; ++k) in[k] = y[k / 4][4 * b + k % 4];
    float_butterfly(in, x[b]);  // x[b][k]: sample k of rows 4b..4b+3
  }
  __m128i w[8];
  for (int k = 0; k < 8; ++k) {
    w[k] = _mm_packs_epi32(float_descale(x[0][k]), float_descale(x[1][k]));
  }
  idct_simd::store_columns(w, output, output_column);
}

// The 2x2 routine laid out like the 4x4 one: pass 1 on the block's rows (only columns 0, 1, 3,
// 5 and 7 of the workspace are used afterwards), the two workspace rows transposed with six zero
// rows, pass 2 on lanes 0 and 1. Pass 1 keeps the low 16 bits of (b + 4096) >> 13 (bits 13 to
// 28); pass 2 keeps w of the clamp of (b + 524288) >> 20 (bits 20 to 29, signed).
void reduced_idct_2x2_sse2(Decompressor& /*d*/, ComponentInfo& component, const CoefBlock& block,
                           SampleArray output, Dimension output_column) {
  __m128i x[8];
  idct_simd::dequantize(block, static_cast<const int16_t*>(component.idct_table), x);
  __m128i lo[2], hi[2];
  reduced2_butterfly<false>(x, lo);
  reduced2_butterfly<true>(x, hi);
  const __m128i round1 = _mm_set1_epi32(4096);
  __m128i ws[8];
  for (int k = 0; k < 2; ++k) {
    __m128i a = _mm_srai_epi32(_mm_slli_epi32(_mm_add_epi32(lo[k], round1), 3), 16);
    __m128i b = _mm_srai_epi32(_mm_slli_epi32(_mm_add_epi32(hi[k], round1), 3), 16);
    ws[k] = _mm_packs_epi32(a, b);
  }
  for (int k = 2; k < 8; ++k) ws[k] = _mm_setzero_si128();
  idct_simd::transpose8x8(ws);
  __m128i b[2];
  reduced2_butterfly<false>(ws, b);
  const __m128i round2 = _mm_set1_epi32(524288);
  for (__m128i& v : b) v = _mm_srai_epi32(_mm_slli_epi32(_mm_add_epi32(v, round2), 2), 22);
  __m128i rows = _mm_unpacklo_epi32(b[0], b[1]);  // row 0: b0 b1, row 1: b0 b1
  __m128i s = idct_simd::clamp_pack(_mm_packs_epi32(rows, rows), _mm_setzero_si128());
  auto samples = static_cast<uint32_t>(_mm_cvtsi128_si32(s));
  auto row0 = static_cast<uint16_t>(samples);
  auto row1 = static_cast<uint16_t>(samples >> 16);
  std::memcpy(output[0] + output_column, &row0, 2);
  std::memcpy(output[1] + output_column, &row1, 2);
}

// One block is 128 bytes: eight 16-byte stores.
void clear_blocks_sse2(CoefBlock* blocks, int count) {
  const __m128i zero = _mm_setzero_si128();
  for (int b = 0; b < count; ++b) {
    auto* p = reinterpret_cast<__m128i*>(blocks[b]);
    for (int i = 0; i < 8; ++i) _mm_storeu_si128(p + i, zero);
  }
}

}  // namespace

const IdctKernels sse2_idct_kernels = {
    accurate_idct_sse2,    fast_idct_sse2,   float_idct_sse2,   reduced_idct_4x4_sse2,
    reduced_idct_2x2_sse2, reduced_idct_1x1, clear_blocks_sse2,
};

}  // namespace tarnel

#endif
