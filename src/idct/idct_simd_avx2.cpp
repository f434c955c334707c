// The AVX2 IDCTs (accurate, fast and floating-point). Each function carries the avx2 target itself,
// so the rest of the program keeps the baseline instruction set; the IDCT manager installs these
// only on processors that have AVX2.
#include "idct/idct_simd.h"

#if TARNEL_IDCT_X86

#include <immintrin.h>

#include "idct/idct_routines.h"
#include "idct/idct_simd_kernels.h"

#define TARNEL_AVX2 __attribute__((target("avx2")))

namespace tarnel {
namespace {

TARNEL_AVX2 __m256i pair256(int16_t ca, int16_t cb) {
  return _mm256_set1_epi32(static_cast<int32_t>(
      static_cast<uint16_t>(ca) | (static_cast<uint32_t>(static_cast<uint16_t>(cb)) << 16)));
}

// Lanes 0-7 of a and b interleaved into one register, so that one _mm256_madd_epi16 serves all
// eight transforms of a pass: 32-bit lane j of the products belongs to lane j of the inputs.
TARNEL_AVX2 __m256i interleave8(__m128i a, __m128i b) {
  return _mm256_inserti128_si256(_mm256_castsi128_si256(_mm_unpacklo_epi16(a, b)),
                                 _mm_unpackhi_epi16(a, b), 1);
}

// One pass of the accurate method with all eight lanes in 32 bits at once; the same folded
// products and descaling as the SSE2 pass (accurate_butterfly4 and accurate_descale).
template <bool SecondPass>
TARNEL_AVX2 void accurate_pass8(const __m128i x[8], __m128i out[8]) {
  __m256i p04 = interleave8(x[0], x[4]);
  __m256i p26 = interleave8(x[2], x[6]);
  __m256i p71 = interleave8(x[7], x[1]);
  __m256i p53 = interleave8(x[5], x[3]);

  __m256i e0 = _mm256_madd_epi16(p04, pair256(8192, 8192));
  __m256i e1 = _mm256_madd_epi16(p04, pair256(8192, -8192));
  __m256i e3 = _mm256_madd_epi16(p26, pair256(10703, 4433));
  __m256i e2 = _mm256_madd_epi16(p26, pair256(4433, -10704));
  __m256i s10 = _mm256_add_epi32(e0, e3);
  __m256i s13 = _mm256_sub_epi32(e0, e3);
  __m256i s11 = _mm256_add_epi32(e1, e2);
  __m256i s12 = _mm256_sub_epi32(e1, e2);

  __m256i o0 = _mm256_add_epi32(_mm256_madd_epi16(p71, pair256(-11363, 2260)),
                                _mm256_madd_epi16(p53, pair256(9633, -6436)));
  __m256i o1 = _mm256_add_epi32(_mm256_madd_epi16(p71, pair256(9633, 6437)),
                                _mm256_madd_epi16(p53, pair256(2261, -11362)));
  __m256i o2 = _mm256_add_epi32(_mm256_madd_epi16(p71, pair256(-6436, 9633)),
                                _mm256_madd_epi16(p53, pair256(-11362, -2259)));
  __m256i o3 = _mm256_add_epi32(_mm256_madd_epi16(p71, pair256(2260, 11363)),
                                _mm256_madd_epi16(p53, pair256(6437, 9633)));

  __m256i y[8] = {
      _mm256_add_epi32(s10, o3), _mm256_add_epi32(s11, o2), _mm256_add_epi32(s12, o1),
      _mm256_add_epi32(s13, o0), _mm256_sub_epi32(s13, o0), _mm256_sub_epi32(s12, o1),
      _mm256_sub_epi32(s11, o2), _mm256_sub_epi32(s10, o3),
  };
  for (__m256i& v : y) {
    if (SecondPass) {
      v = _mm256_add_epi32(v, _mm256_set1_epi32(131072));
      v = _mm256_srai_epi32(_mm256_slli_epi32(v, 4), 22);
    } else {
      v = _mm256_add_epi32(v, _mm256_set1_epi32(1024));
      v = _mm256_srai_epi32(_mm256_slli_epi32(v, 5), 16);
    }
  }
  // The pack works within 128-bit halves: (y0 0-3, y1 0-3 | y0 4-7, y1 4-7); the permutation
  // puts y0 in the low half and y1 in the high half.
  for (int k = 0; k < 8; k += 2) {
    __m256i packed = _mm256_permute4x64_epi64(_mm256_packs_epi32(y[k], y[k + 1]), 0xD8);
    out[k] = _mm256_castsi256_si128(packed);
    out[k + 1] = _mm256_extracti128_si256(packed, 1);
  }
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

}  // namespace

TARNEL_AVX2 void accurate_idct_avx2(Decompressor& /*d*/, ComponentInfo& component,
                                    const CoefBlock& block, SampleArray output,
                                    Dimension output_column) {
  __m128i x[8], y[8];
  idct_simd::dequantize(block, static_cast<const int16_t*>(component.idct_table), x);
  accurate_pass8<false>(x, y);
  idct_simd::transpose8x8(y);
  accurate_pass8<true>(y, x);
  idct_simd::transpose8x8(x);
  idct_simd::store_rows(x, output, output_column);
}

// The fast method is 16-bit throughout and fills eight lanes already; compiled for AVX2 it uses
// the three-operand forms of the same instructions (measured at the SSE2 speed: the transposes,
// not the arithmetic, bound one block).
TARNEL_AVX2 void fast_idct_avx2(Decompressor& /*d*/, ComponentInfo& component,
                                const CoefBlock& block, SampleArray output,
                                Dimension output_column) {
  idct_simd::fast_idct_block(block, static_cast<const int16_t*>(component.idct_table), output,
                             output_column);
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
  __m128i w[8];
  for (int k = 0; k < 8; k += 2) {
    __m256i packed = _mm256_packs_epi32(float_descale8(x[k]), float_descale8(x[k + 1]));
    packed = _mm256_permute4x64_epi64(packed, 0xD8);
    w[k] = _mm256_castsi256_si128(packed);
    w[k + 1] = _mm256_extracti128_si256(packed, 1);
  }
  idct_simd::transpose8x8(w);
  idct_simd::store_rows(w, output, output_column);
}

}  // namespace tarnel

#endif
