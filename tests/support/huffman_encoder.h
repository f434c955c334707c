// Huffman tables for the builder: the standard tables, optimal tables from symbol counts (limited
// to 16-bit codes, the all-ones code left unused), code assignment, and the bit writer that
// stuffs 0x00 after every 0xFF data byte.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "huffman_tables.h"
#include "segment_writer.h"

namespace tarnel::testing {

// The optimal table for the given symbol frequencies (index = symbol value; only symbols with a
// non-zero count get a code). Codes are at most 16 bits long and the all-ones code of the longest
// length is never assigned. With no symbol counted, the table holds the symbol 0 alone.
HuffmanTable optimal_table(const std::array<uint32_t, 256>& frequencies);

// DHT segment for one table: `table_class` 0 for DC, 1 for AC.
Bytes dht_segment(int table_class, int slot, const HuffmanTable& table);

// The canonical codes of a table, per symbol. length 0: the symbol has no code.
struct HuffmanCode {
  uint16_t code = 0;
  uint8_t length = 0;
};
struct HuffmanCodes {
  std::array<HuffmanCode, 256> of{};
  bool has(int symbol) const { return of[symbol].length != 0; }
};
// Throws std::invalid_argument when the counts do not form a prefix code.
HuffmanCodes assign_codes(const HuffmanTable& table);

// Collects bits most significant first; stuffs a 0x00 after every 0xFF it outputs.
class BitWriter {
 public:
  explicit BitWriter(Bytes& out) : out_(out) {}
  void put(uint32_t value, int count);  // the low `count` bits of value, count 0..24
  // Pads the last partial byte with 1-bits (as before a marker or at the end of a scan).
  void flush();

 private:
  Bytes& out_;
  uint32_t buffer_ = 0;
  int count_ = 0;
};

}  // namespace tarnel::testing
