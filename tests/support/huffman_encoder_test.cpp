/*
 * Checks the tables, the code assignment and the bit output against known codes and exact bytes.
 * Most table checks go through assign_codes(), so they cover the counts and the symbol order
 * together. The optimal tables are judged by properties instead of fixed contents: number of
 * codes, free code space, which symbols have a code, and shorter codes for more frequent symbols.
 */
#include "huffman_encoder.h"

#include <gtest/gtest.h>

#include <set>

namespace tarnel::testing {
namespace {

int total(const HuffmanTable& t) {
  int n = 0;
  for (int l = 1; l <= 16; ++l) n += t.counts[l];
  return n;
}

// Sum of 2^-length over all codes, scaled by 2^16; below 2^16 means a free code remains.
long kraft(const HuffmanTable& t) {
  long k = 0;
  // A code of length l takes up 2^(16 - l) of the 65536 possible 16-bit patterns; a 1-bit code
  // takes 32768.
  for (int l = 1; l <= 16; ++l) k += static_cast<long>(t.counts[l]) << (16 - l);
  return k;
}

TEST(StandardTables, HoldTheTypicalCodes) {
  struct Case {
    const HuffmanTable& table;
    int symbol;
    uint16_t code;
    int length;
  };
  // The picks include first and last codes of a table. Luminance 0xFA gets 0xFFFE, the last 16-bit
  // code before the unused all-ones pattern.
  const Case cases[] = {
      {standard_dc_luminance(), 0, 0b00, 2},
      {standard_dc_luminance(), 1, 0b010, 3},
      {standard_dc_luminance(), 11, 0b111111110, 9},
      {standard_dc_chrominance(), 0, 0b00, 2},
      {standard_dc_chrominance(), 11, 0b11111111110, 11},
      {standard_ac_luminance(), 0x00, 0b1010, 4},
      {standard_ac_luminance(), 0x01, 0b00, 2},
      {standard_ac_luminance(), 0xF0, 0b11111111001, 11},
      {standard_ac_luminance(), 0xFA, 0xFFFE, 16},
      {standard_ac_chrominance(), 0x00, 0b00, 2},
      {standard_ac_chrominance(), 0xF0, 0b1111111010, 10},
  };
  for (const auto& c : cases) {
    HuffmanCode code = assign_codes(c.table).of[c.symbol];
    EXPECT_EQ(code.code, c.code) << c.symbol;
    EXPECT_EQ(code.length, c.length) << c.symbol;
  }
  // The AC tables hold every run/size symbol of 8-bit data exactly once.
  for (const HuffmanTable* t : {&standard_ac_luminance(), &standard_ac_chrominance()}) {
    // The two symbols of size 0, end of block and a run of 16 zeros, plus 16 runs times 10 sizes
    // make 162.
    std::set<int> want = {0x00, 0xF0};
    for (int r = 0; r < 16; ++r) {
      for (int s = 1; s <= 10; ++s) want.insert(r << 4 | s);
    }
    EXPECT_EQ(std::set<int>(t->symbols.begin(), t->symbols.end()), want);
    EXPECT_EQ(total(*t), 162);
  }
}

TEST(OptimalTable, LimitsLengthsTo16AndLeavesTheAllOnesCodeFree) {
  std::array<uint32_t, 256> fib{};
  uint32_t a = 1, b = 1;
  for (int s = 0; s < 30; ++s) {  // Fibonacci counts would need codes of 29 bits
    fib[s] = a;
    uint32_t c = a + b;
    a = b, b = c;
  }
  std::array<uint32_t, 256> one{};
  // With one real symbol, the reserved entry is its sole partner in the merge.
  one[0x42] = 7;
  std::array<uint32_t, 256> flat{};
  flat.fill(1);
  std::array<uint32_t, 256> none{};
  for (const auto* freq : {&fib, &one, &flat, &none}) {
    HuffmanTable t = optimal_table(*freq);
    int symbols = 0;
    for (uint32_t f : *freq) symbols += f != 0;
    // Empty counts still give one code, for symbol 0, hence the lower limit of 1.
    EXPECT_EQ(total(t), std::max(symbols, 1));
    EXPECT_EQ(t.counts[0], 0);
    EXPECT_LT(kraft(t), 1L << 16);  // the all-ones code of the longest length stays unused
    HuffmanCodes codes = assign_codes(t);
    for (int s = 0; s < 256; ++s)
      EXPECT_EQ(codes.has(s), (*freq)[s] != 0 || (symbols == 0 && s == 0));
  }
  // More frequent symbols never get longer codes.
  HuffmanCodes codes = assign_codes(optimal_table(fib));
  // Starts at 2 because symbols 0 and 1 have the same count, and the tie rule can give symbol 1
  // the longer code.
  for (int s = 2; s < 30; ++s) EXPECT_LE(codes.of[s].length, codes.of[s - 1].length) << s;
  // The symbol and the reserved entry get one bit each; dropping the reserved one leaves the
  // single code 0.
  EXPECT_EQ(assign_codes(optimal_table(one)).of[0x42].length, 1);
}

TEST(AssignCodes, RejectsCountsThatOverflow) {
  HuffmanTable t;
  // One bit offers two codes, so the third symbol reaches code 2 and is refused. Enough symbols
  // are supplied, so the missing-symbol check is not what throws.
  t.counts[1] = 3;
  t.symbols = {1, 2, 3};
  EXPECT_THROW(assign_codes(t), std::invalid_argument);
}

TEST(BitWriter, StuffsAfter0xFFAndPadsWithOnes) {
  Bytes out;
  BitWriter w(out);
  w.put(0xFF, 8);
  // Three bits wait in the buffer until flush() fills up with five ones: 101 and 11111 give 0xBF.
  w.put(0b101, 3);
  w.flush();
  // The writer is usable again after a flush and starts on a fresh byte.
  w.put(0x3FF, 10);  // 1111111111 then padding 111111: 0xFF 0xFF
  w.flush();
  w.flush();  // nothing buffered: no byte
  EXPECT_EQ(out, (Bytes{0xFF, 0x00, 0b10111111, 0xFF, 0x00, 0xFF, 0x00}));
}

TEST(DhtSegment, CarriesClassSlotCountsAndSymbols) {
  HuffmanTable t;
  t.counts[2] = 2;
  t.symbols = {5, 6};
  // The length 21 counts its own 2 bytes, the class/slot byte, 16 counts and 2 symbols.
  EXPECT_EQ(dht_segment(1, 3, t),
            (Bytes{0xFF, 0xC4, 0, 21, 0x13, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 5, 6}));
}

}  // namespace
}  // namespace tarnel::testing
