// The 64-bit reader of the Huffman decoders: it reads ahead of the byte-wise reader of
// huffman.h and keeps the count that reader would hold (the "nominal" count).
//
// The buffer always holds at least the bits of the nominal count and usually more ("ahead"
// bits, a multiple of 8): the byte-wise reader never holds a byte this reader has not taken.
// Only whole data bytes of the current source buffer are taken early: a marker, the fill bytes
// before it and the step to the next source buffer are left to the byte-wise reader, which
// then decodes symbol by symbol ("careful" mode) until the bytes it needs are in reach again. After
// each MCU the early bytes are given back (a stuffed 0xFF 0x00 counting as two source bytes), so
// the source position, the buffer and its count are exactly those of the byte-wise reader.
#pragma once

#include <bit>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "entropy/huffman.h"

namespace tarnel {

// The nominal count of the careful mode: far below 0, so that every step leaves the fast path.
constexpr int32_t CAREFUL = INT32_MIN / 2;

// The byte-wise reader's top-up of c bits: whole bytes until it holds MIN_FILL_BITS or more.
// Example: 5 bits -> 29.
constexpr int32_t topped_up(int32_t c) {
  return c + (((MIN_FILL_BITS + 7 - c) >> 3) << 3);
}

// The reader of one read_mcu call. `buffer` holds the nominal count plus `ahead` bits at its
// top, the next bit being bit 63; `nominal` is the nominal count minus 8 (0 or more), or
// CAREFUL with the count in `held`. Below the held bits the buffer holds zeros or the leading
// bits of the byte at next_byte, so that a top-up may OR that byte in.
struct StepReader {
  uint64_t buffer;
  int32_t nominal;
  int32_t ahead;
  int32_t held;
  // The count the last early top-up left, -1 when another change came after it. The count
  // before it is undo_key % 8: a top-up from c, below 8, to MIN_FILL_BITS or more leaves 25 to
  // 32 bits, as many modulo 8 as c. Example: 5 bits topped up to 29; 0 to 32.
  int32_t undo_key;
  const uint8_t* next_byte;
  const uint8_t* end;    // end of the source buffer
  uintptr_t word_end;    // positions below it have 8 bytes before the end
  const uint8_t* floor;  // bytes before it were taken by the byte-wise reader
  bool stuffed;          // a stuffed 0xFF 0x00 was taken early since floor
  Decompressor* decompressor;
};

// Out of line, in fast_reader.cpp.
void take_bytes(StepReader& f, uint64_t& buffer, int32_t& held);
void top_up(StepReader& f, uint64_t& buffer, int32_t& held);

// Compiled into each file that includes this one, with that file's instruction set.
namespace {

// Gives the ahead bits back to the source: the last ahead / 8 data bytes taken, a stuffed pair
// as two source bytes. A 0x00 is the second byte of a pair when the byte before it, taken by
// this reader too, is 0xFF.
// The source position with `ahead` bits given back, the reader left as it is.
inline const uint8_t* given_back(const StepReader& f, int32_t ahead) {
  const uint8_t* p = f.next_byte;
  if (!f.stuffed) return p - (ahead >> 3);  // every byte taken early was one source byte
  for (int n = ahead >> 3; n > 0; n--) {
    --p;
    if (*p == 0 && p > f.floor && p[-1] == 0xFF) --p;
  }
  return p;
}

inline void give_back(StepReader& f) {
  f.next_byte = given_back(f, f.ahead);
  f.ahead = 0;
}

inline void set_span(StepReader& f, const uint8_t* next_byte, uint32_t bytes_left) {
  f.next_byte = next_byte;
  f.end = next_byte + bytes_left;
  f.word_end = bytes_left < 8 ? 0 : reinterpret_cast<uintptr_t>(f.end) - 7;
}

inline uint32_t bytes_left(const StepReader& f) {
  return static_cast<uint32_t>(f.end - f.next_byte);
}

// Takes whole bytes below the `held` bits (56 or fewer) while fewer than 56 are held, in one
// 8-byte read when the source buffer has 8 bytes and none of them is 0xFF. False: nothing was
// taken. Example: 21 bits held: 5 bytes, 61 bits.
inline bool take_word(StepReader& f, uint64_t& buffer, int32_t& held) {
  if (reinterpret_cast<uintptr_t>(f.next_byte) >= f.word_end) return false;
  uint64_t word;
  std::memcpy(&word, f.next_byte, 8);
  if constexpr (std::endian::native == std::endian::little) word = __builtin_bswap64(word);
  // The high bit of a byte that is 0xFF is set in (~word - 0x01...01) & word.
  if (((~word - 0x0101010101010101u) & word & 0x8080808080808080u) != 0) return false;
  buffer |= word >> held;
  // (63 - held) / 8 bytes come in, leaving 56 + held % 8 bits: held | 56, as held < 64.
  f.next_byte += 7 - (held >> 3);
  held |= 56;
  return true;
}

inline int32_t nominal_count(const StepReader& f) {
  return f.nominal == CAREFUL ? f.held : f.nominal + 8;
}

// The lazy form of the count: the nominal count checked only where the byte-wise reader checks,
// before each step for as many bits as the step needs (before a code for 8 bits, needed 0),
// topping up as that reader does; no early top-up and nothing to take back. The fields a
// decoder's loop changes, in its locals: the buffer, the nominal count and the ahead bits as in
// the StepReader, which holds the source position and receives them around the byte-wise
// top-ups. Used by the progressive decoder, whose steps after a symbol are not always a code.
struct LazyBits {
  uint64_t buffer;  // the next bit is bit 63
  int32_t count;    // the nominal count
  int32_t ahead;
};

// The top-up of a check that found fewer bits than `needed`, when the ahead bits are too few:
// bytes taken early where they are plain data of the source buffer; else, after giving the
// early bytes back, fill_bits itself (which may meet a marker and read zeros). False: the
// source suspended.
[[gnu::noinline]] inline bool refill_slow(StepReader& f, LazyBits& b, int needed) {
  Decompressor& d = *f.decompressor;
  if (d.pending_marker == 0) {
    const int32_t more = topped_up(b.count) - b.count;
    int32_t held = b.count + b.ahead;
    top_up(f, b.buffer, held);
    b.ahead = held - b.count;
    if (b.ahead >= more) {
      b.count += more;
      b.ahead -= more;
      return true;
    }
  }
  f.ahead = b.ahead;
  give_back(f);
  BitReader r{f.next_byte, static_cast<uint16_t>(bytes_left(f)),
              b.count == 0 ? 0u : static_cast<uint32_t>(b.buffer >> (64 - b.count)),
              static_cast<int16_t>(b.count), &d};
  if (!fill_bits(r, needed)) return false;
  set_span(f, r.next_byte, r.bytes_left);
  f.floor = f.next_byte;
  f.stuffed = false;
  b.buffer = r.bit_count == 0 ? 0 : uint64_t{r.bit_buffer} << (64 - r.bit_count);
  b.count = r.bit_count;
  b.ahead = 0;
  return true;
}

// The byte-wise reader's top-up, to MIN_FILL_BITS or more, from the ahead bits. Ahead bits are
// there only while no marker is pending: one is found only by fill_bits, after they went back.
inline bool refill(StepReader& f, LazyBits& b, int needed) {
  const int32_t more = topped_up(b.count) - b.count;
  if (b.ahead >= more) [[likely]] {
    b.count += more;
    b.ahead -= more;
    return true;
  }
  if (f.decompressor->pending_marker == 0) {
    // The ahead bits are whole bytes with zeros below them: a word goes in under them.
    int32_t held = b.count + b.ahead;
    if (take_word(f, b.buffer, held)) {
      b.ahead = held - b.count - more;
      b.count += more;
      return true;
    }
  }
  LazyBits copy = b;  // a copy: the address of b stays unknown outside, b in registers
  const bool ok = refill_slow(f, copy, needed);
  b = copy;
  return ok;
}

inline bool need(StepReader& f, LazyBits& b, int n) {
  return b.count >= n || refill(f, b, n);
}

// The next n bits, 1 to 32, held.
inline uint32_t take(LazyBits& b, int n) {
  const auto v = static_cast<uint32_t>(b.buffer >> (64 - n));
  b.buffer <<= n;
  b.count -= n;
  return v;
}

// The check before a code. False: the source suspended.
inline bool ready_for_code(StepReader& f, LazyBits& b) {
  return b.count >= LOOKAHEAD_BITS || refill(f, b, 0);
}

}  // namespace
}  // namespace tarnel
