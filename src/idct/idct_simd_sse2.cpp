// The SSE2 integer IDCTs: 8 lanes of 16 bits or 4 of 32 bits, SSE2 being part of x86-64.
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

}  // namespace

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

}  // namespace tarnel

#endif
