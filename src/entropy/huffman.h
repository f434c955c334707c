// Huffman decoding tables and the bit reader shared by the sequential and progressive decoders.
//
// The bit reader pulls bytes from the data source, turns each stuffed pair 0xFF 0x00 back into
// the data byte 0xFF and stops in front of a marker, leaving its code in `pending_marker`. Once
// a marker stands in the way, missing bits read as zeros (warning 117, once per stretch).
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>

#include "core/decompressor.h"
#include "core/modules.h"

namespace tarnel {

constexpr int LOOKAHEAD_BITS = 8;  // bits examined by the one-look-up decode
constexpr int MIN_FILL_BITS = 25;  // the buffer is topped up to at least this many bits
constexpr int MAX_CODE_LENGTH = 16;

// The decoding form of one DHT table, rebuilt in place at the start of each scan that uses it.
struct HuffDecodeTable {
  int32_t max_code[18];      // largest code of length l, -1 if none; [17] ends the slow search
  int32_t value_offset[17];  // index in symbols of the first code of length l, minus that code
  HuffTable* source_table;
  int16_t lookahead_length[256];  // by the next 8 bits: length of the code they begin, 0 if > 8
  uint8_t lookahead_symbol[256];  // the symbol of that code
};

// The working state of one decode call. A decoder loads it at the start of an MCU from the
// source and its own record, and writes it back only when the whole MCU has been decoded.
struct BitReader {
  const uint8_t* next_byte;
  uint16_t bytes_left;
  uint32_t bit_buffer;  // the next bit to consume is bit (bit_count - 1)
  int16_t bit_count;
  Decompressor* decompressor;
};

// Builds the table for DC (`is_dc`) or AC table `slot` into tables[slot], allocating it from
// the image pool when that entry is still none. `tables` is the decoder's four-slot array; the
// slot is checked before it is used as an index. Fatal 50 for an absent slot, 8 for a table
// whose codes do not fit their lengths or (DC) a symbol above 15. Returns the built table.
HuffDecodeTable* build_decode_table(Decompressor& d, bool is_dc, int slot,
                                    HuffDecodeTable** tables);

// read_mcus for a decoder whose MCUs are read one call of its read_mcu each.
int read_mcus_one_by_one(Decompressor& d, CoefBlock** slots, const int* steps, int count);

// Tops the buffer up to MIN_FILL_BITS bits unless a marker is pending; with a marker pending
// and fewer than `needed` bits left, shifts in zero bits up to MIN_FILL_BITS. False: the source
// suspended, and nothing was stored in the reader.
bool fill_bits(BitReader& r, int needed);

// The symbol of the next code of at least `min_length` bits, searched bit by bit; -1 when the
// source suspended. A code that matches nothing gives warning 118 and the symbol 0.
int decode_slow(BitReader& r, const HuffDecodeTable& table, int min_length);

// Makes sure n bits are buffered. False: the source suspended.
inline bool ensure_bits(BitReader& r, int n) {
  return r.bit_count >= n || fill_bits(r, n);
}

// Consumes the next n bits (0 to 16, already buffered) and returns them as an unsigned value.
inline uint32_t get_bits(BitReader& r, int n) {
  r.bit_count = static_cast<int16_t>(r.bit_count - n);
  return static_cast<uint32_t>(uint64_t{r.bit_buffer} >> r.bit_count) & ((1u << n) - 1);
}

// Decodes one Huffman symbol: a code of up to 8 bits by one look-up on the top 8 buffered bits,
// longer ones through decode_slow. -1 when the source suspended.
inline int decode_symbol(BitReader& r, const HuffDecodeTable& table) {
  if (r.bit_count < LOOKAHEAD_BITS) {
    if (!fill_bits(r, 0)) return -1;
    if (r.bit_count < LOOKAHEAD_BITS) return decode_slow(r, table, 1);  // a marker stopped it
  }
  unsigned look = (r.bit_buffer >> (r.bit_count - LOOKAHEAD_BITS)) & 0xFF;
  int length = table.lookahead_length[look];
  if (length != 0) {
    r.bit_count = static_cast<int16_t>(r.bit_count - length);
    return table.lookahead_symbol[look];
  }
  return decode_slow(r, table, LOOKAHEAD_BITS + 1);
}

// The code at the top of an `IndexBits`-bit index (LOOKAHEAD_BITS to MAX_CODE_LENGTH) as the
// byte-wise decode finds it: the look-ahead for up to 8 bits, then the search by length, for
// the step tables of the fast readers. Length 0: the code is longer than the index.
template <int IndexBits>
void code_at(const HuffDecodeTable& t, uint32_t index, int& length, uint32_t& symbol) {
  const uint32_t look = index >> (IndexBits - LOOKAHEAD_BITS);
  length = t.lookahead_length[look];
  symbol = t.lookahead_symbol[look];
  if (length != 0) return;
  for (int l = LOOKAHEAD_BITS + 1; l <= IndexBits; l++) {
    const auto c = static_cast<int32_t>(index >> (IndexBits - l));
    if (c <= t.max_code[l]) {
      length = l;
      symbol = t.source_table->symbols[c + t.value_offset[l]];
      return;
    }
  }
}

// Sign extension of an s-bit magnitude category value: below 2^(s-1) the value is negative and
// stands for v - 2^s + 1. Example: s = 3 codes -7..-4 as 0..3 and 4..7 as themselves, so
// extend_value(3, 3) = -4 and extend_value(4, 3) = 4; s = 0 gives 0.
inline constexpr int32_t EXTEND_THRESHOLD[16] = {0,   1,   2,   4,    8,    16,   32,   64,
                                                 128, 256, 512, 1024, 2048, 4096, 8192, 16384};
inline constexpr int32_t EXTEND_OFFSET[16] = {0,
                                              1 - (1 << 1),
                                              1 - (1 << 2),
                                              1 - (1 << 3),
                                              1 - (1 << 4),
                                              1 - (1 << 5),
                                              1 - (1 << 6),
                                              1 - (1 << 7),
                                              1 - (1 << 8),
                                              1 - (1 << 9),
                                              1 - (1 << 10),
                                              1 - (1 << 11),
                                              1 - (1 << 12),
                                              1 - (1 << 13),
                                              1 - (1 << 14),
                                              1 - (1 << 15)};

inline int16_t extend_value(uint32_t v, int s) {
  int32_t value = static_cast<int32_t>(v);
  if (value < EXTEND_THRESHOLD[s]) value += EXTEND_OFFSET[s];
  return static_cast<int16_t>(value);
}

// The byte-wise reader's check before a step that needs `needed` bits: below that it reads
// bytes until it holds MIN_FILL_BITS. Example: 10 bits held and 11 needed: 2 bytes, 26 bits.
constexpr int nominal_checked(int c, int needed) {
  return c < needed ? c + (((MIN_FILL_BITS + 7 - c) >> 3) << 3) : c;
}

// The byte-wise reader's count after a code of length l and its s value bits, from its count
// c before them: the check for 8 bits and the code; for a code longer than 8 bits, the check
// for 9 bits, and then for 1 bit before each further bit; then the check for s bits and the
// value. Example: c = 9, l = 4, s = 6: 5 bits are fewer than 6, so 3 bytes come in (29 bits)
// and 23 remain.
constexpr int nominal_after(int c, int l, int s) {
  c = nominal_checked(c, LOOKAHEAD_BITS);
  if (l <= LOOKAHEAD_BITS) {
    c -= l;
  } else {
    c = nominal_checked(c, LOOKAHEAD_BITS + 1) - (LOOKAHEAD_BITS + 1);
    for (int i = LOOKAHEAD_BITS + 1; i < l; i++) c = nominal_checked(c, 1) - 1;
  }
  return nominal_checked(c, s) - s;
}

}  // namespace tarnel
