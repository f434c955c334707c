// Red, green, blue pixels to blue, green, red, as BMP and Targa files store them.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>

#include "core/decompressor.h"

namespace tarnel {

// Two pixels at a time: an 8-byte load of R0 G0 B0 R1 G1 B1 R2 G2, byte-reversed, holds
// B0 G0 R0 in its top three bytes and B1 G1 R1 in bytes 2 to 4; the 8-byte store's last two
// bytes are overwritten by the next pair. The pairs stop while at least one more pixel follows,
// so both the load and the store stay inside rows of 3 x pixels bytes, and the rest go one at a
// time.
inline void rgb_to_bgr(const Sample* in, Sample* out, int32_t pixels) {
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

}  // namespace tarnel
