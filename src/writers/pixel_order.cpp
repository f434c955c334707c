// The pixel swap of the BMP and Targa writers, plain and with byte shuffles.
#include "writers/pixel_order.h"

#include <bit>
#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace tarnel {
namespace {

// Two pixels at a time: an 8-byte load of R0 G0 B0 R1 G1 B1 R2 G2, byte-reversed, holds
// B0 G0 R0 in its top three bytes and B1 G1 R1 in bytes 2 to 4; the 8-byte store's last two
// bytes are overwritten by the next pair. The pairs stop while at least one more pixel follows,
// so both the load and the store stay inside the rows, and the rest go one at a time.
void swap_plain(const Sample* in, Sample* out, int32_t pixels) {
  if constexpr (std::endian::native == std::endian::little) {
    for (; pixels >= 3; pixels -= 2) {
      uint64_t v;
      std::memcpy(&v, in, sizeof v);
      const uint64_t r = __builtin_bswap64(v);
      const uint64_t pair = (r >> 40) | (((r >> 16) & 0xFFFFFFu) << 24);
      std::memcpy(out, &pair, sizeof pair);
      in += 6;
      out += 6;
    }
  }
  for (; pixels > 0; --pixels) {
    out[0] = in[2];
    out[1] = in[1];
    out[2] = in[0];
    in += 3;
    out += 3;
  }
}

#if defined(__x86_64__)
// Five pixels per 16-byte shuffle: bytes 0 to 14 are reordered pixel by pixel and byte 15 is
// carried along, then overwritten by the next step. The steps stop while at least one more pixel
// follows (6 pixels are 18 bytes), so the 16-byte load and store stay inside the rows.
__attribute__((target("avx2"))) void swap_avx2(const Sample* in, Sample* out, int32_t pixels) {
  const __m128i order = _mm_setr_epi8(2, 1, 0, 5, 4, 3, 8, 7, 6, 11, 10, 9, 14, 13, 12, 15);
  for (; pixels >= 6; pixels -= 5) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_shuffle_epi8(v, order));
    in += 15;
    out += 15;
  }
  swap_plain(in, out, pixels);
}
#endif

const PixelOrderKernels scalar_pixel_order_kernels = {swap_plain};
#if defined(__x86_64__)
const PixelOrderKernels avx2_pixel_order_kernels = {swap_avx2};
#endif

}  // namespace

const PixelOrderKernels& pixel_order_kernels_for(KernelLevel level) {
  const KernelLevel detected = detected_kernel_level();
  if (detected < level) level = detected;
#if defined(__x86_64__)
  if (level == KernelLevel::Avx2Bmi2) return avx2_pixel_order_kernels;
#endif
  return scalar_pixel_order_kernels;
}

}  // namespace tarnel
