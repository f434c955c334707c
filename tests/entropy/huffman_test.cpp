/*
 * Checks the Huffman decoding primitives directly: building decode tables, filling the bit reader,
 * decoding symbols and extending value bits to signed numbers. A typical test defines a table from
 * code counts and symbols, builds its decode form into a slot, runs a BitReader over a few chosen
 * bytes, then compares symbols, leftover bits and warnings. The pending marker and the exhausted
 * flag live in the decompressor and its entropy decoder, not in the reader, so they carry over
 * from one call to the next and the order of calls within a test matters.
 */
#include "entropy/huffman.h"

#include <gtest/gtest.h>

#include "entropy/entropy_fixture.h"
#include "testing.h"

namespace tarnel::testing::entropy {
namespace {

const char* const PREMATURE_END = "Corrupt JPEG data: premature end of data segment";
const char* const BAD_CODE = "Corrupt JPEG data: bad Huffman code";

class HuffmanTest : public ::testing::Test {
 protected:
  HuffmanTest() {
    t.set_trace_level(3);  // show every warning
    // Filling past a marker sets data_exhausted through this pointer, so a bare EntropyDecoder
    // without any decoding functions is enough here.
    t.d.entropy_decoder = &entropy;
  }

  // The reader starts with an empty bit buffer and its own copy of the source position; the tests
  // follow the position in the reader, not in the source.
  BitReader reader_over(const std::vector<uint8_t>& bytes) {
    t.attach(bytes);
    return BitReader{t.d.source->next_byte, t.d.source->bytes_left, 0, 0, &t.d};
  }

  TestDecoder t;
  EntropyDecoder entropy{};
  // Null at the start of every test, since gtest constructs a new fixture for each one.
  HuffDecodeTable* tables[HUFF_TABLE_SLOTS] = {};
};

TEST_F(HuffmanTest, StandardDcTableCodesLimitsAndLookahead) {
  define_table(t.d, true, 0, DC_COUNTS, DC_SYMBOLS);
  HuffDecodeTable& table = *build_decode_table(t.d, true, 0, tables);
  EXPECT_EQ(tables[0], &table);
  EXPECT_EQ(table.source_table, t.d.dc_huffman_tables[0]);

  // Codes 00, 010 011 100 101 110, 1110, 11110, ... 111111110.
  EXPECT_EQ(table.max_code[1], -1);
  // max_code[n] is the largest code of n bits, or -1 when that length has none.
  EXPECT_EQ(table.max_code[2], 0);
  EXPECT_EQ(table.max_code[3], 6);
  EXPECT_EQ(table.max_code[4], 14);
  EXPECT_EQ(table.max_code[9], 510);
  EXPECT_EQ(table.max_code[10], -1);
  // Larger than any 17-bit number, so a bit-by-bit search that matched no real length always ends
  // here.
  EXPECT_EQ(table.max_code[17], 0xFFFFF);
  // Index of the first symbol of a length minus its first code, so code plus offset gives the
  // symbol's index: the 3-bit code 6 gives 6 - 1 = 5.
  EXPECT_EQ(table.value_offset[3], 1 - 2);
  EXPECT_EQ(table.value_offset[9], 11 - 510);

  struct Case {
    int index, length, symbol;
  };
  // The index is the next 8 bits of the stream, so every index that begins with a code must give
  // that code: 0x3F is 00 followed by six ones and still means the 2-bit code 00. 0xFF starts only
  // the 9-bit code, hence length 0, and its symbol is not compared.
  const Case cases[] = {{0x00, 2, 0}, {0x3F, 2, 0}, {0x40, 3, 1},  {0x5F, 3, 1}, {0xC0, 3, 5},
                        {0xE0, 4, 6}, {0xF0, 5, 7}, {0xFE, 8, 10}, {0xFF, 0, -1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.index);
    EXPECT_EQ(table.lookahead_length[c.index], c.length);
    if (c.length != 0) {
      EXPECT_EQ(table.lookahead_symbol[c.index], c.symbol);
    }
  }
}

TEST_F(HuffmanTest, RebuildingASlotReusesItsTable) {
  define_table(t.d, false, 2, AC_COUNTS, AC_SYMBOLS);
  HuffDecodeTable* first = build_decode_table(t.d, false, 2, tables);
  define_table(t.d, false, 2, {1, 1}, {0x00, 0x11});  // codes 0 and 10
  HuffDecodeTable* second = build_decode_table(t.d, false, 2, tables);
  EXPECT_EQ(first, second);
  EXPECT_EQ(second->max_code[1], 0);
  EXPECT_EQ(second->max_code[2], 2);
  EXPECT_EQ(second->max_code[3], -1);
  EXPECT_EQ(second->lookahead_length[0x80], 2);
  EXPECT_EQ(second->lookahead_symbol[0x80], 0x11);
  // 1100 was a 4-bit code of the AC table built first; a length left over from it would show up
  // here.
  EXPECT_EQ(second->lookahead_length[0xC0], 0);
}

// The counts are judged when the decode table is built, not when the table is defined, so each
// case has to define first and expect the fatal error from the build.
TEST_F(HuffmanTest, InvalidTablesAreFatal) {
  std::vector<uint8_t> many(16, 0);
  many[15] = 255;  // 255 codes of 16 bits and 2 more of 8: 257 entries
  many[7] = 2;
  struct Case {
    const char* name;
    bool is_dc;
    std::vector<uint8_t> counts, symbols;
    Msg expected;
  };
  const Case cases[] = {
      {"three codes of one bit", false, {3}, {1, 2, 3}, Msg::BogusHuffmanTable},
      {"more than 256 codes", false, many, std::vector<uint8_t>(256, 1), Msg::BogusHuffmanTable},
      {"DC symbol 16", true, {0, 2}, {0, 16}, Msg::BogusHuffmanTable},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    define_table(t.d, c.is_dc, 1, c.counts, c.symbols);  // defining it is accepted
    EXPECT_FATAL(build_decode_table(t.d, c.is_dc, 1, tables), c.expected);
  }
  // The same symbol 16 is a valid AC symbol.
  define_table(t.d, false, 1, {0, 2}, {0, 16});
  EXPECT_NE(build_decode_table(t.d, false, 1, tables), nullptr);

  // Slot 3 has not been defined in this test, and slot 4 lies past the four slots (0 to 3) that
  // JPEG has; both end in the same message.
  EXPECT_FATAL_TEXT(build_decode_table(t.d, true, 3, tables), Msg::NoHuffmanTable,
                    "Huffman table 0x03 was not defined");
  EXPECT_FATAL_TEXT(build_decode_table(t.d, false, 4, tables), Msg::NoHuffmanTable,
                    "Huffman table 0x04 was not defined");
}

TEST_F(HuffmanTest, SixteenBitCodesAreAccepted) {
  // The standard AC table fills 16-bit codes up to 0xFFFE.
  define_table(t.d, false, 0, AC_COUNTS, AC_SYMBOLS);
  HuffDecodeTable& table = *build_decode_table(t.d, false, 0, tables);
  EXPECT_EQ(table.max_code[16], 0xFFFE);
  EXPECT_EQ(table.max_code[15], 0x7FC0);
  // After a gap of empty lengths the codes go on from the doubled counter: 0, then 0x8000.
  define_table(t.d, false, 1, {1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}, {5, 6});
  EXPECT_EQ(build_decode_table(t.d, false, 1, tables)->max_code[16], 0x8000);
}

TEST_F(HuffmanTest, FillUnstuffsAndStopsAtMarkers) {
  BitReader r = reader_over({0x12, 0xFF, 0x00, 0x34, 0x56, 0x78});
  // Asking for 0 bits sets no minimum, but the fill still loads as many whole bytes as it can.
  ASSERT_TRUE(fill_bits(r, 0));
  EXPECT_EQ(r.bit_count, 32);  // 24 bits are below 25: one more byte
  EXPECT_EQ(r.bit_buffer, 0x12FF3456u);
  EXPECT_EQ(t.d.pending_marker, 0);
  EXPECT_EQ(r.bytes_left, 1);

  // Fill bytes 0xFF before a marker are skipped; the marker and its 0xFF are consumed.
  r = reader_over({0xAB, 0xFF, 0xFF, 0xFF, 0xD0, 0x99});
  ASSERT_TRUE(fill_bits(r, 0));
  EXPECT_EQ(t.d.pending_marker, 0xD0);
  EXPECT_EQ(r.bit_count, 8);
  // Only the low bit_count bits of the buffer count, the newest byte lowest, so the rest is masked
  // off.
  EXPECT_EQ(r.bit_buffer & 0xFF, 0xABu);
  EXPECT_EQ(*r.next_byte, 0x99);
  EXPECT_FALSE(entropy.data_exhausted);

  // With the marker pending nothing more is read; asking for no more than is there changes
  // nothing and gives no warning.
  BitReader before = r;
  ASSERT_TRUE(fill_bits(r, 8));
  EXPECT_EQ(r.bit_count, before.bit_count);
  EXPECT_EQ(r.next_byte, before.next_byte);
  EXPECT_TRUE(t.messages.empty());
}

TEST_F(HuffmanTest, PastAMarkerZeroBitsComeWithOneWarning) {
  BitReader r = reader_over({0xA5, 0xFF, 0xD9});
  ASSERT_TRUE(fill_bits(r, 0));
  EXPECT_EQ(t.d.pending_marker, 0xD9);
  EXPECT_EQ(get_bits(r, 8), 0xA5u);

  ASSERT_TRUE(fill_bits(r, 4));
  EXPECT_TRUE(entropy.data_exhausted);
  EXPECT_EQ(r.bit_count, MIN_FILL_BITS);
  // These two reads take 16 + 9 = 25 bits, exactly what the fill supplied, so the next fill has to
  // make up zero bits again and must do so without a second warning.
  EXPECT_EQ(get_bits(r, 16), 0u);
  EXPECT_EQ(get_bits(r, 9), 0u);
  ASSERT_TRUE(fill_bits(r, 16));
  EXPECT_EQ(get_bits(r, 16), 0u);
  EXPECT_EQ(count_messages(t.messages, PREMATURE_END), 1);

  // A new stretch (the decoder cleared the flag) warns again.
  entropy.data_exhausted = false;
  // Drops the 9 zero bits still in the buffer; with them there, a request for 1 bit would be met
  // without reaching the marker and no warning would come.
  r.bit_count = 0;
  ASSERT_TRUE(fill_bits(r, 1));
  EXPECT_EQ(count_messages(t.messages, PREMATURE_END), 2);
}

TEST_F(HuffmanTest, SuspensionStoresNothing) {
  std::vector<uint8_t> bytes = {0x11, 0x22, 0xFF, 0x00, 0x33};
  SuspendingSource source;
  // Cut 3 falls between 0xFF and its stuffed 0x00, where the reader cannot yet tell data from a
  // marker.
  for (size_t cut : {size_t{0}, size_t{2}, size_t{3}}) {
    SCOPED_TRACE(cut);
    source.install(t.d, bytes, cut, 1);
    BitReader r{t.d.source->next_byte, t.d.source->bytes_left, 0, 0, &t.d};
    BitReader before = r;
    EXPECT_FALSE(fill_bits(r, 0));
    EXPECT_EQ(r.next_byte, before.next_byte);
    // Bytes taken before the refusal must not be kept in the buffer, or the repeated call would
    // add them twice.
    EXPECT_EQ(r.bit_count, 0);
    // The repeated call reads the same bytes.
    ASSERT_TRUE(fill_bits(r, 0));
    EXPECT_EQ(r.bit_count, 32);
    EXPECT_EQ(r.bit_buffer, 0x1122FF33u);
  }
}

TEST_F(HuffmanTest, EverySymbolOfTheStandardTablesRoundTrips) {
  // Codes from 2 to 16 bits, through the look-up and the bit-by-bit paths, with stuffed bytes.
  define_table(t.d, false, 0, AC_COUNTS, AC_SYMBOLS);
  define_table(t.d, true, 0, DC_COUNTS, DC_SYMBOLS);
  const HuffDecodeTable& ac = *build_decode_table(t.d, false, 0, tables);
  // DC and AC both use slot 0 here, and building into an occupied slot reuses its table, so
  // sharing one array would overwrite the AC table.
  HuffDecodeTable* dc_tables[HUFF_TABLE_SLOTS] = {};
  const HuffDecodeTable& dc = *build_decode_table(t.d, true, 0, dc_tables);
  HuffEncoder ac_code(AC_COUNTS, AC_SYMBOLS), dc_code(DC_COUNTS, DC_SYMBOLS);
  BitWriter w;
  for (uint8_t s : AC_SYMBOLS) {
    ac_code.symbol(w, s);
    // The DC table has only the symbols 0 to 11. Alternating the two tables also makes codes start
    // at varying bit positions.
    dc_code.symbol(w, s % 12);
  }
  w.marker(0xD9);
  BitReader r = reader_over(w.bytes);
  for (uint8_t s : AC_SYMBOLS) {
    ASSERT_EQ(decode_symbol(r, ac), s);
    ASSERT_EQ(decode_symbol(r, dc), s % 12);
  }
  EXPECT_TRUE(t.messages.empty());
}

TEST_F(HuffmanTest, CodeMatchingNothingGivesSymbolZero) {
  define_table(t.d, false, 0, AC_COUNTS, AC_SYMBOLS);
  const HuffDecodeTable& ac = *build_decode_table(t.d, false, 0, tables);
  // Sixteen 1 bits are no code of the table; the search stops after 17 bits.
  BitReader r = reader_over({0xFF, 0x00, 0xFF, 0x00, 0xFF, 0x00, 0x12});
  EXPECT_EQ(decode_symbol(r, ac), 0);
  EXPECT_EQ(count_messages(t.messages, BAD_CODE), 1);
  // Three 0xFF data bytes are 24 bits, one short of the fill minimum, so 0x12 is loaded as well
  // and makes 32.
  EXPECT_EQ(r.bit_count, 32 - 17);
}

TEST_F(HuffmanTest, FewerThanEightBitsBeforeAMarkerDecodeBitByBit) {
  define_table(t.d, false, 1, {0, 0, 1}, {0x42});  // the only code is 000
  const HuffDecodeTable& tiny = *build_decode_table(t.d, false, 1, tables);
  BitReader r = reader_over({0x00, 0xFF, 0xD9});
  EXPECT_EQ(decode_symbol(r, tiny), 0x42);  // by look-up
  EXPECT_EQ(decode_symbol(r, tiny), 0x42);  // from the 5 bits left
  EXPECT_TRUE(t.messages.empty());
  EXPECT_EQ(decode_symbol(r, tiny), 0x42);  // 2 bits left, then zero bits
  EXPECT_EQ(count_messages(t.messages, PREMATURE_END), 1);
  // The 2 real bits are used up before the fill; it then supplies MIN_FILL_BITS zero bits, of
  // which the code's third bit takes one.
  EXPECT_EQ(r.bit_count, MIN_FILL_BITS - 1);
}

TEST(ExtendValue, MapsCategoryBitsToSignedValues) {
  struct Case {
    uint32_t v;
    int s;
    int expected;
  };
  // A value below 2^(s-1) stands for v - (2^s - 1), any other for itself: 3 in 3 bits is below 4
  // and gives 3 - 7 = -4, while 4 stays 4. The pairs 1023 and 1024 in 11 bits sit on either side
  // of that boundary.
  const Case cases[] = {{0, 0, 0},          {0, 1, -1},       {1, 1, 1},       {3, 3, -4},
                        {4, 3, 4},          {0, 3, -7},       {7, 3, 7},       {0, 11, -2047},
                        {1023, 11, -1024},  {1024, 11, 1024}, {0, 15, -32767}, {32767, 15, 32767},
                        {16383, 15, -16384}};
  for (const Case& c : cases) {
    EXPECT_EQ(extend_value(c.v, c.s), c.expected) << c.v << " in " << c.s << " bits";
  }
}

}  // namespace
}  // namespace tarnel::testing::entropy
