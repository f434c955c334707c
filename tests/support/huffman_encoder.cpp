/*
 * Produces Huffman tables and writes their codes as JPEG entropy-coded bits. A table comes from
 * the fixed standard set or from optimal_table(), which derives it from symbol counts. The same
 * table then goes two ways: dht_segment() serializes it for the file, and assign_codes() expands
 * it into per-symbol codes whose values and lengths suit BitWriter::put(). Tables store lengths
 * and symbol order but no code values, so the order of the symbols is what ties a code to its
 * symbol.
 */
#include "huffman_encoder.h"

#include <stdexcept>

namespace tarnel::testing {
namespace {

HuffmanTable make_table(std::initializer_list<uint8_t> counts16,
                        std::initializer_list<uint8_t> symbols) {
  HuffmanTable t;
  // Lengths start at 1, so counts[0] keeps its 0. The list must not hold more than 16 counts, or
  // the writes would run past the array.
  int l = 1;
  for (uint8_t c : counts16) t.counts[l++] = c;
  t.symbols.assign(symbols.begin(), symbols.end());
  return t;
}

}  // namespace

// The table is built on the first call and lives until the program ends, so callers may keep the
// reference.
const HuffmanTable& standard_dc_luminance() {
  static const HuffmanTable t = make_table({0, 1, 5, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0},
                                           {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11});
  return t;
}

// Three 2-bit codes (00, 01, 10) go to symbols 0..2; from there on, one code per length up to 11
// bits.
const HuffmanTable& standard_dc_chrominance() {
  static const HuffmanTable t = make_table({0, 3, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0},
                                           {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11});
  return t;
}

// A symbol holds the zero run in its high four bits and the coefficient size in its low four; 0x00
// ends the block and 0xF0 stands for 16 zeros. The counts add up to 162, of which 0x7d = 125 have
// 16 bits.
const HuffmanTable& standard_ac_luminance() {
  static const HuffmanTable t = make_table(
      {0, 2, 1, 3, 3, 2, 4, 3, 5, 5, 4, 4, 0, 0, 1, 0x7d},
      {0x01, 0x02, 0x03, 0x00, 0x04, 0x11, 0x05, 0x12, 0x21, 0x31, 0x41, 0x06, 0x13, 0x51, 0x61,
       0x07, 0x22, 0x71, 0x14, 0x32, 0x81, 0x91, 0xa1, 0x08, 0x23, 0x42, 0xb1, 0xc1, 0x15, 0x52,
       0xd1, 0xf0, 0x24, 0x33, 0x62, 0x72, 0x82, 0x09, 0x0a, 0x16, 0x17, 0x18, 0x19, 0x1a, 0x25,
       0x26, 0x27, 0x28, 0x29, 0x2a, 0x34, 0x35, 0x36, 0x37, 0x38, 0x39, 0x3a, 0x43, 0x44, 0x45,
       0x46, 0x47, 0x48, 0x49, 0x4a, 0x53, 0x54, 0x55, 0x56, 0x57, 0x58, 0x59, 0x5a, 0x63, 0x64,
       0x65, 0x66, 0x67, 0x68, 0x69, 0x6a, 0x73, 0x74, 0x75, 0x76, 0x77, 0x78, 0x79, 0x7a, 0x83,
       0x84, 0x85, 0x86, 0x87, 0x88, 0x89, 0x8a, 0x92, 0x93, 0x94, 0x95, 0x96, 0x97, 0x98, 0x99,
       0x9a, 0xa2, 0xa3, 0xa4, 0xa5, 0xa6, 0xa7, 0xa8, 0xa9, 0xaa, 0xb2, 0xb3, 0xb4, 0xb5, 0xb6,
       0xb7, 0xb8, 0xb9, 0xba, 0xc2, 0xc3, 0xc4, 0xc5, 0xc6, 0xc7, 0xc8, 0xc9, 0xca, 0xd2, 0xd3,
       0xd4, 0xd5, 0xd6, 0xd7, 0xd8, 0xd9, 0xda, 0xe1, 0xe2, 0xe3, 0xe4, 0xe5, 0xe6, 0xe7, 0xe8,
       0xe9, 0xea, 0xf1, 0xf2, 0xf3, 0xf4, 0xf5, 0xf6, 0xf7, 0xf8, 0xf9, 0xfa});
  return t;
}

// The same 162 symbols in another order: here the end-of-block symbol 0x00 comes first and gets a
// 2-bit code, against 4 bits in the luminance table.
const HuffmanTable& standard_ac_chrominance() {
  static const HuffmanTable t = make_table(
      {0, 2, 1, 2, 4, 4, 3, 4, 7, 5, 4, 4, 0, 1, 2, 0x77},
      {0x00, 0x01, 0x02, 0x03, 0x11, 0x04, 0x05, 0x21, 0x31, 0x06, 0x12, 0x41, 0x51, 0x07, 0x61,
       0x71, 0x13, 0x22, 0x32, 0x81, 0x08, 0x14, 0x42, 0x91, 0xa1, 0xb1, 0xc1, 0x09, 0x23, 0x33,
       0x52, 0xf0, 0x15, 0x62, 0x72, 0xd1, 0x0a, 0x16, 0x24, 0x34, 0xe1, 0x25, 0xf1, 0x17, 0x18,
       0x19, 0x1a, 0x26, 0x27, 0x28, 0x29, 0x2a, 0x35, 0x36, 0x37, 0x38, 0x39, 0x3a, 0x43, 0x44,
       0x45, 0x46, 0x47, 0x48, 0x49, 0x4a, 0x53, 0x54, 0x55, 0x56, 0x57, 0x58, 0x59, 0x5a, 0x63,
       0x64, 0x65, 0x66, 0x67, 0x68, 0x69, 0x6a, 0x73, 0x74, 0x75, 0x76, 0x77, 0x78, 0x79, 0x7a,
       0x82, 0x83, 0x84, 0x85, 0x86, 0x87, 0x88, 0x89, 0x8a, 0x92, 0x93, 0x94, 0x95, 0x96, 0x97,
       0x98, 0x99, 0x9a, 0xa2, 0xa3, 0xa4, 0xa5, 0xa6, 0xa7, 0xa8, 0xa9, 0xaa, 0xb2, 0xb3, 0xb4,
       0xb5, 0xb6, 0xb7, 0xb8, 0xb9, 0xba, 0xc2, 0xc3, 0xc4, 0xc5, 0xc6, 0xc7, 0xc8, 0xc9, 0xca,
       0xd2, 0xd3, 0xd4, 0xd5, 0xd6, 0xd7, 0xd8, 0xd9, 0xda, 0xe2, 0xe3, 0xe4, 0xe5, 0xe6, 0xe7,
       0xe8, 0xe9, 0xea, 0xf2, 0xf3, 0xf4, 0xf5, 0xf6, 0xf7, 0xf8, 0xf9, 0xfa});
  return t;
}

HuffmanTable optimal_table(const std::array<uint32_t, 256>& frequencies) {
  // Code sizes by repeatedly merging the two least frequent trees; symbol 256 is a reserved
  // entry of frequency 1 so that no real symbol receives the all-ones code.
  std::array<uint64_t, 257> freq{};
  bool any = false;
  for (int i = 0; i < 256; ++i) {
    freq[i] = frequencies[i];
    any = any || frequencies[i] != 0;
  }
  // Together with the reserved entry this leaves at least two entries to merge, so a real symbol
  // ends up with a code.
  if (!any) freq[0] = 1;
  freq[256] = 1;
  std::array<int, 257> code_size{};
  // Links the symbols of one tree into a chain, with -1 at the tail. A merge can then lengthen the
  // codes of a whole tree by walking its chain.
  std::array<int, 257> others;
  others.fill(-1);
  for (;;) {
    // Least frequency, ties to the larger symbol, then the next least.
    int v1 = -1, v2 = -1;
    for (int i = 0; i <= 256; ++i) {
      // The <= lets a later index win a tie, so the reserved entry 256 is picked ahead of real
      // symbols of frequency 1 and lands among the longest codes.
      if (freq[i] != 0 && (v1 < 0 || freq[i] <= freq[v1])) v1 = i;
    }
    for (int i = 0; i <= 256; ++i) {
      if (i != v1 && freq[i] != 0 && (v2 < 0 || freq[i] <= freq[v2])) v2 = i;
    }
    // A single remaining tree means the merging is done.
    if (v2 < 0) break;
    freq[v1] += freq[v2];
    freq[v2] = 0;
    // Adds one bit to each symbol of the first tree, then hooks the second chain onto its tail.
    // The break stops the walk before it enters the new part, which the next loop counts once.
    for (int v = v1;; v = others[v]) {
      ++code_size[v];
      if (others[v] < 0) {
        others[v] = v2;
        break;
      }
    }
    for (int v = v2; v >= 0; v = others[v]) ++code_size[v];
  }
  std::array<int, 33> bits{};
  for (int i = 0; i <= 256; ++i) {
    if (code_size[i] != 0) {
      // Checked before indexing: bits has slots up to 32, and extremely skewed counts could go
      // beyond.
      if (code_size[i] > 32) throw std::logic_error("code size above 32");
      ++bits[code_size[i]];
    }
  }
  // Limit to 16 bits: move pairs of the longest codes up, splitting a shorter code.
  for (int i = 32; i > 16; --i) {
    while (bits[i] > 0) {
      // The longest codes come in sibling pairs. One of the pair takes over their shared prefix,
      // one bit shorter; the other joins a code of length j, which is split into two of length j +
      // 1. The search starts at i - 2 because splitting a code of length i - 1 would create length
      // i again. The number of codes and the used code space both stay the same.
      int j = i - 2;
      while (bits[j] == 0) --j;
      bits[i] -= 2;
      bits[i - 1] += 1;
      bits[j + 1] += 2;
      bits[j] -= 1;
    }
  }
  // Drop the reserved code from the longest length.
  int longest = 16;
  while (bits[longest] == 0) --longest;
  // Codes are handed out in increasing order, so having one fewer at the longest length leaves the
  // last one, all ones, unassigned.
  --bits[longest];

  HuffmanTable t;
  for (int l = 1; l <= 16; ++l) t.counts[l] = static_cast<uint8_t>(bits[l]);
  // Sorts by the lengths from before the limiting, hence up to 32. That is enough, as the counts
  // carry the final lengths and the symbols need only run from most to least frequent. The
  // reserved entry 256 is left out.
  for (int size = 1; size <= 32; ++size) {
    for (int s = 0; s < 256; ++s) {
      if (code_size[s] == size) t.symbols.push_back(static_cast<uint8_t>(s));
    }
  }
  return t;
}

Bytes dht_segment(int table_class, int slot, const HuffmanTable& table) {
  Bytes p;
  // Class in the high four bits, slot in the low four: class 1, slot 3 gives 0x13.
  p.push_back(static_cast<uint8_t>((table_class << 4) | slot));
  for (int l = 1; l <= 16; ++l) p.push_back(table.counts[l]);
  p.insert(p.end(), table.symbols.begin(), table.symbols.end());
  return SegmentWriter().segment(marker::DHT, p).take();
}

HuffmanCodes assign_codes(const HuffmanTable& table) {
  HuffmanCodes codes;
  uint32_t code = 0;
  size_t k = 0;
  for (int l = 1; l <= 16; ++l) {
    for (int i = 0; i < table.counts[l]; ++i) {
      if (k >= table.symbols.size()) throw std::invalid_argument("Huffman table lacks symbols");
      // Length l has 2^l codes, so a code that reaches 1 << l no longer fits. This also keeps it
      // within uint16_t.
      if (code >= (1u << l)) throw std::invalid_argument("Huffman counts overflow the code space");
      codes.of[table.symbols[k++]] = {static_cast<uint16_t>(code), static_cast<uint8_t>(l)};
      ++code;
    }
    // Codes of one length are consecutive, and the next free one gets a 0 appended for the next
    // length. In the standard DC luminance table symbol 0 gets 00; the next value 01 becomes 010
    // for symbol 1.
    code <<= 1;
  }
  return codes;
}

void BitWriter::put(uint32_t value, int count) {
  if (count == 0) return;
  // At most 7 bits are left over from earlier calls, so with a count up to 24 the buffer holds at
  // most 31 bits. The mask keeps stray high bits of value from damaging those already waiting.
  buffer_ = (buffer_ << count) | (value & ((1u << count) - 1));
  count_ += count;
  while (count_ >= 8) {
    // The oldest bits sit at the top, so the next output byte is the highest 8 of the count_ valid
    // bits.
    uint8_t byte = static_cast<uint8_t>(buffer_ >> (count_ - 8));
    out_.push_back(byte);
    if (byte == 0xFF) out_.push_back(0x00);
    count_ -= 8;
  }
  // Clears the bits already written; fewer than 8 remain.
  buffer_ &= (1u << count_) - 1;
}

void BitWriter::flush() {
  // With 1..7 bits waiting, 7..1 ones are needed, and put() takes that many from 0x7F. Going
  // through put() also stuffs a padded byte that becomes 0xFF. On a byte boundary nothing is
  // written.
  if (count_ > 0) put(0x7F, 8 - count_);
}

}  // namespace tarnel::testing
