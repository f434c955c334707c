// The AVX2 integer IDCTs. Each function carries the avx2 target itself, so the rest of the
// program keeps the baseline instruction set; the IDCT manager installs these only on processors
// that have AVX2.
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

// The fast method is 16-bit throughout and fills eight lanes already; compiled for AVX2 it gains
// the three-operand forms of the same instructions.
TARNEL_AVX2 void fast_idct_avx2(Decompressor& /*d*/, ComponentInfo& component,
                                const CoefBlock& block, SampleArray output,
                                Dimension output_column) {
  idct_simd::fast_idct_block(block, static_cast<const int16_t*>(component.idct_table), output,
                             output_column);
}

}  // namespace tarnel

#endif
