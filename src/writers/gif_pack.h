// The two inner loops of the GIF writer's pixel codes, in one plain version and in vector
// versions that give the same bytes: samples widened to 16-bit codes (the writer puts its clear
// codes between them), and 16-bit codes packed into the byte stream at one fixed width. The
// writer takes the set for active_kernel_level() when it is created.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>

#include "core/cpu_features.h"
#include "core/decompressor.h"

namespace tarnel {

// The code stream bits that do not fill a byte yet: `count` (0 to 7) bits in the low bits of
// `bits`, the earliest code bit lowest.
struct GifBitTail {
  uint32_t bits;
  int count;
};

// How far beyond the last whole byte a pack may store (zeros or the pending bits).
constexpr int GIF_PACK_SLACK = 32;

struct GifPackKernels {
  // out[i] = in[i] for i < n; nothing beyond either end is read or written.
  void (*widen)(const Sample* in, uint16_t* out, int n);
  // Appends n codes of `width` bits (3 to 9; every code below 2^width) after the tail: whole
  // bytes go to out onwards, the rest stays in the tail. Returns the end of the whole bytes;
  // up to GIF_PACK_SLACK bytes after it may be overwritten. With 3-bit codes and an empty tail,
  // the codes 4 1 0 give the byte 0x0C and a tail of 1 bit (0).
  uint8_t* (*pack)(const uint16_t* codes, int n, int width, uint8_t* out, GifBitTail& tail);
  // Packs as `pack` the codes of n samples, each its own code, with `clear` after every sample
  // that finds `left` at 1, where left restarts at `cadence`: `left` (1 to cadence, in and out)
  // counts the samples up to the next clear code. Widths 7 to 9 (cadences 62 to 254); null in
  // the sets that leave it to widen and pack. With left 2 and cadence 62, the samples 5 6 7
  // give the codes 5 6 clear 7, and left 61.
  uint8_t* (*pack_samples)(const Sample* in, int n, int width, uint16_t clear, int cadence,
                           int& left, uint8_t* out, GifBitTail& tail);
  // Sub-block b (b < count) of 256 bytes at blocks + 256 b: the length 255, then bytes 255 b to
  // 255 b + 254. Nothing else is read or written.
  void (*cut_blocks)(const uint8_t* bytes, int count, uint8_t* blocks);
};

// The set for `level`; a level above what this build holds or the processor runs gives the set
// of the best level below it.
const GifPackKernels& gif_pack_kernels_for(KernelLevel level);

// The vector sets, defined in their own files (x86-64 only).
extern const GifPackKernels sse2_gif_pack_kernels;
extern const GifPackKernels avx2_gif_pack_kernels;

// Plain pieces shared by every set: the vector versions run them for their tails.
namespace scalar {

inline void widen_samples(const Sample* in, uint16_t* out, int n) {
  for (int i = 0; i < n; ++i) out[i] = in[i];
}

inline void store_le64(uint8_t* p, uint64_t v) {
  if constexpr (std::endian::native == std::endian::little) {
    std::memcpy(p, &v, 8);
  } else {
    for (int i = 0; i < 8; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
  }
}

inline void cut_blocks(const uint8_t* bytes, int count, uint8_t* blocks) {
  for (int b = 0; b < count; ++b) {
    blocks[256 * b] = 255;
    std::memcpy(blocks + 256 * b + 1, bytes + 255 * b, 255);
  }
}

// The codes of n samples as pack_samples defines them, into out; returns their number (at most
// n + n / cadence + 1).
inline int stage_sample_codes(const Sample* in, int n, uint16_t clear, int cadence, int& left,
                              uint16_t* out) {
  int m = 0;
  for (int i = 0; i < n; ++i) {
    out[m++] = in[i];
    if (--left == 0) {
      out[m++] = clear;
      left = cadence;
    }
  }
  return m;
}

// One code at a time: into the tail, whole bytes out.
inline uint8_t* pack_codes_one_by_one(const uint16_t* codes, int n, int width, uint8_t* out,
                                      GifBitTail& tail) {
  uint32_t bits = tail.bits;
  int count = tail.count;
  for (int i = 0; i < n; ++i) {
    bits |= static_cast<uint32_t>(codes[i]) << count;
    count += width;
    while (count >= 8) {
      *out++ = static_cast<uint8_t>(bits);
      bits >>= 8;
      count -= 8;
    }
  }
  tail.bits = bits;
  tail.count = count;
  return out;
}

// Eight codes of W bits are exactly W bytes, so the tail keeps its bit count from one group of
// eight to the next. A group goes out as two halves of four codes (4W bits): the first half at
// the tail's bit count k, the second after the W / 2 whole bytes the first one fills. With
// W = 9 and k = 3: the first store holds 3 + 36 bits, 4 whole bytes advance; the second holds
// 7 + 36 bits, 5 whole bytes advance, and 3 bits stay.
template <int W>
uint8_t* pack_groups_of_eight(const uint16_t* c, int n, uint8_t* out, GifBitTail& tail) {
  constexpr int HALF_BYTES = W / 2;
  constexpr int HALF_EXTRA = 4 * W - 8 * HALF_BYTES;  // 0 or 4 bits
  const int k = tail.count;
  uint64_t bits = tail.bits;
  for (; n >= 8; n -= 8, c += 8, out += W) {
    const uint64_t low =
        c[0] | (uint64_t{c[1]} << W) | (uint64_t{c[2]} << (2 * W)) | (uint64_t{c[3]} << (3 * W));
    const uint64_t high =
        c[4] | (uint64_t{c[5]} << W) | (uint64_t{c[6]} << (2 * W)) | (uint64_t{c[7]} << (3 * W));
    const uint64_t first = bits | (low << k);
    store_le64(out, first);
    const uint64_t second = (first >> (8 * HALF_BYTES)) | (high << (k + HALF_EXTRA));
    store_le64(out + HALF_BYTES, second);
    bits = second >> (8 * (W - HALF_BYTES));
  }
  tail.bits = static_cast<uint32_t>(bits);
  return pack_codes_one_by_one(c, n, W, out, tail);
}

// The number of codes (0 to 7) after which a tail of `count` bits is empty again, or -1 when
// there is none. With 9-bit codes and 3 tail bits: 5 codes (3 + 45 = 48 bits); with 8-bit codes
// and 3 tail bits: none. A stream of W-bit codes that began byte-aligned always has one.
constexpr int codes_to_byte_boundary(int width, int count) {
  for (int m = 0; m < 8; ++m) {
    if ((count + m * width) % 8 == 0) return m;
  }
  return -1;
}

// Calls body.template operator()<W>() for the runtime width 3 to 9.
template <typename Body>
auto with_code_width(int width, Body&& body) {
  switch (width) {
    case 3:
      return body.template operator()<3>();
    case 4:
      return body.template operator()<4>();
    case 5:
      return body.template operator()<5>();
    case 6:
      return body.template operator()<6>();
    case 7:
      return body.template operator()<7>();
    case 8:
      return body.template operator()<8>();
    default:
      return body.template operator()<9>();
  }
}

inline uint8_t* pack_codes(const uint16_t* codes, int n, int width, uint8_t* out,
                           GifBitTail& tail) {
  return with_code_width(width,
                         [&]<int W>() { return pack_groups_of_eight<W>(codes, n, out, tail); });
}

}  // namespace scalar
}  // namespace tarnel
