/*
 * Feeds hand-built JPEG marker segments to a decoder's marker reader and checks the tables,
 * fields, saved records, trace messages and errors that result. Small builders make segment
 * bodies, read_segments wraps them in a whole stream and scans it, and inner strips the start and
 * end messages so that tests compare only what the segments caused. Handlers and keep limits go
 * onto a decoder before the scan. Several tests put a restart interval segment after the one under
 * test, since it is read correctly only if the reader stopped exactly at the segment's end. The
 * last test scans by hand from a source that runs dry and is then refilled.
 */
#include <cstring>
#include <string>
#include <vector>

#include "input/marker_reader_private.h"
#include "input/stream.h"
#include "testing.h"

namespace tarnel {
namespace {

using testing::DrySource;
using testing::Stream;
using testing::TestDecoder;
using Strings = std::vector<std::string>;

// Reads SOI, the given segments and a final EOI through the marker reader.
int read_segments(TestDecoder& t, const Stream& segments) {
  // The bytes are attached before the source is initialised and the reader reset, and the scan
  // comes last. Limits and handlers installed earlier with keep_markers or set_marker_handler
  // outlive this reset; the tests that use them depend on that.
  t.attach(Stream().soi().raw(segments.v).eoi().v);
  t.d.source->init(t.d);
  t.d.marker_reader->reset(t.d);
  return t.d.marker_reader->scan_markers(t.d);
}

// The messages after "Start of Image" and before "End Of Image".
Strings inner(const TestDecoder& t) {
  // Works on a copy, so t.messages stays complete. Each end is removed only if it matches, because
  // at a low trace level neither message is recorded and the first entry may be a warning that
  // must stay.
  Strings m = t.messages;
  if (!m.empty() && m.front() == "Start of Image") m.erase(m.begin());
  if (!m.empty() && m.back() == "End Of Image") m.pop_back();
  return m;
}

// Builds one Huffman table definition: the class and slot byte, 16 counts, then as many symbols as
// the counts add up to, numbered from 0x40. A short counts list is padded with zeros, so {0, 3}
// gives 1 + 16 + 3 = 20 bytes. Because the slot byte comes first, body[k] is the count of k-bit
// codes.
std::vector<uint8_t> counts_and_symbols(int class_slot, std::vector<int> counts) {
  std::vector<uint8_t> body = {static_cast<uint8_t>(class_slot)};
  int total = 0;
  for (int k = 0; k < 16; ++k) {
    int c = k < static_cast<int>(counts.size()) ? counts[k] : 0;
    body.push_back(static_cast<uint8_t>(c));
    total += c;
  }
  for (int s = 0; s < total; ++s) body.push_back(static_cast<uint8_t>(0x40 + s));
  return body;
}

TEST(MarkersTables, DhtDefinesSeveralTablesWithTrace) {
  TestDecoder t;
  t.set_trace_level(2);
  // The counts add up to 12, so the symbols run from 0x40 to 0x4B and symbols[11] is the last one.
  // The high digit of the slot byte picks DC (0) or AC (1), the low digit the slot.
  std::vector<uint8_t> body = counts_and_symbols(0x00, {0, 1, 5, 1, 1, 1, 1, 1, 1});
  std::vector<uint8_t> ac =
      counts_and_symbols(0x11, {0, 2, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 3});
  // Both definitions share one segment, so the reader has to go on to another table while bytes of
  // the segment remain.
  body.insert(body.end(), ac.begin(), ac.end());
  ASSERT_EQ(read_segments(t, Stream().segment(0xC4, body)), REACHED_EOI);

  EXPECT_EQ(inner(t), (Strings{
                          "Define Huffman Table 0x00",
                          "          0   1   5   1   1   1   1   1",
                          "          1   0   0   0   0   0   0   0",
                          "Define Huffman Table 0x11",
                          "          0   2   1   0   0   0   0   0",
                          "          0   0   0   0   0   0   0   3",
                      }));
  const HuffTable* dc = t.d.dc_huffman_tables[0];
  const HuffTable* actable = t.d.ac_huffman_tables[1];
  ASSERT_NE(dc, nullptr);
  ASSERT_NE(actable, nullptr);
  // Slot 0 was defined for DC only and slot 1 for AC only; the same slot of the other class must
  // stay unset.
  EXPECT_EQ(t.d.ac_huffman_tables[0], nullptr);
  EXPECT_EQ(t.d.dc_huffman_tables[1], nullptr);
  EXPECT_EQ(dc->counts[0], 0);
  // counts is indexed by code length from 1, so the third number given, 5, is found at counts[3].
  EXPECT_EQ(dc->counts[3], 5);
  EXPECT_EQ(dc->symbols[11], 0x40 + 11);
  EXPECT_EQ(actable->counts[16], 3);
  EXPECT_EQ(actable->symbols[5], 0x45);
  EXPECT_FALSE(actable->emitted);

  // A second definition replaces the contents of the same record.
  TestDecoder u;
  ASSERT_EQ(read_segments(u, Stream()
                                 .segment(0xC4, counts_and_symbols(0x02, {1}))
                                 .segment(0xC4, counts_and_symbols(0x02, {0, 3}))),
            REACHED_EOI);
  ASSERT_NE(u.d.dc_huffman_tables[2], nullptr);
  // The first definition had one 1-bit code. A zero here shows that the new counts overwrite the
  // old ones and are not merged with them.
  EXPECT_EQ(u.d.dc_huffman_tables[2]->counts[1], 0);
  EXPECT_EQ(u.d.dc_huffman_tables[2]->counts[2], 3);
}

TEST(MarkersTables, DhtErrors) {
  auto with_tail = [](std::vector<uint8_t> body, int extra) {
    body.insert(body.end(), static_cast<size_t>(extra), 0);
    return body;
  };
  // 255 + 2 = 257 symbols is one more than the 256 a table can hold. All 257 bytes are supplied,
  // so the segment is not short and only the sum is at fault.
  std::vector<uint8_t> too_many = counts_and_symbols(0x00, {});
  too_many[16] = 255;  // 16-bit codes: 255 + 2 symbols
  too_many[15] = 2;
  too_many.insert(too_many.end(), 257, 0);
  // The counts announce 3 symbols but only 2 bytes are left in the segment.
  std::vector<uint8_t> beyond = counts_and_symbols(0x00, {0, 3});
  beyond.pop_back();  // one symbol short of its count
  // The index in the text is what remains of the slot byte once the AC bit 0x10 is taken off: 0x14
  // gives 4, while 0x20 and 0x30 both give 32. The tails of 1 and 16 bytes are leftovers too short
  // for another definition, which needs at least 17 bytes for its slot byte and counts.
  struct Case {
    std::vector<uint8_t> body;
    Msg code;
    const char* text;
  } cases[] = {
      {counts_and_symbols(0x14, {1}), Msg::BadDhtIndex, "Bogus DHT index 4"},
      {counts_and_symbols(0x20, {1}), Msg::BadDhtIndex, "Bogus DHT index 32"},
      {counts_and_symbols(0x30, {1}), Msg::BadDhtIndex, "Bogus DHT index 32"},
      {with_tail(counts_and_symbols(0x00, {1}), 1), Msg::BogusMarkerLength, "Bogus marker length"},
      {with_tail(counts_and_symbols(0x00, {1}), 16), Msg::BogusMarkerLength, "Bogus marker length"},
      {too_many, Msg::BogusHuffmanTable, "Bogus Huffman table definition"},
      {beyond, Msg::BogusHuffmanTable, "Bogus Huffman table definition"},
  };
  for (const auto& c : cases) {
    // A fresh decoder for each case keeps the state left by one fatal error out of the next.
    TestDecoder t;
    EXPECT_FATAL_TEXT(read_segments(t, Stream().segment(0xC4, c.body)), c.code, c.text);
  }
}

TEST(MarkersTables, DqtReadsBothPrecisionsIntoNaturalOrder) {
  TestDecoder t;
  t.set_trace_level(2);
  // Slot 1 at 8 bits holds its zigzag position as value; slot 2 at 16 bits holds 1000 + it.
  std::vector<uint8_t> body = {0x01};
  for (int i = 0; i < 64; ++i) body.push_back(static_cast<uint8_t>(i));
  // The high digit 1 selects 16-bit values, sent high byte first, and the low digit selects slot
  // 2.
  body.push_back(0x12);
  for (int i = 0; i < 64; ++i) {
    body.push_back(static_cast<uint8_t>((1000 + i) >> 8));
    body.push_back(static_cast<uint8_t>(1000 + i));
  }
  // 1 + 64 bytes for the first table and 1 + 128 for the second make 194; the length field counts
  // its own 2 bytes as well.
  ASSERT_EQ(body.size() + 2, 196u);
  ASSERT_EQ(read_segments(t, Stream().segment(0xDB, body)), REACHED_EOI);

  const QuantTable* q8 = t.d.quant_tables[1];
  const QuantTable* q16 = t.d.quant_tables[2];
  ASSERT_NE(q8, nullptr);
  ASSERT_NE(q16, nullptr);
  for (int i = 0; i < 64; ++i) {
    // Values arrive in zigzag order but are stored by natural position, so the i-th value sent
    // must be found at zigzag_to_natural[i].
    EXPECT_EQ(q8->values[zigzag_to_natural[i]], i);
    EXPECT_EQ(q16->values[zigzag_to_natural[i]], 1000 + i);
  }
  EXPECT_EQ(q8->values[8], 2);  // row 1, column 0 is the third zigzag entry
  const Strings m = inner(t);
  // Each table gives a heading and 8 rows of 8 values, 9 messages in all, so the second heading is
  // m[9].
  ASSERT_EQ(m.size(), 18u);
  EXPECT_EQ(m[0], "Define Quantization Table 1  precision 0");
  EXPECT_EQ(m[1], "           0    1    5    6   14   15   27   28");
  EXPECT_EQ(m[8], "          35   36   48   49   57   58   62   63");
  EXPECT_EQ(m[9], "Define Quantization Table 2  precision 1");
  EXPECT_EQ(m[10], "        1000 1001 1005 1006 1014 1015 1027 1028");

  // Trace level 1 shows the definitions only.
  TestDecoder u;
  u.set_trace_level(1);
  ASSERT_EQ(read_segments(u, Stream().segment(0xDB, body)), REACHED_EOI);
  EXPECT_EQ(inner(u), (Strings{"Define Quantization Table 1  precision 0",
                               "Define Quantization Table 2  precision 1"}));
}

TEST(MarkersTables, DqtAndDriErrors) {
  // A complete 8-bit table of 65 bytes whose only fault is the slot: 4 is one past the last valid
  // slot, 3.
  std::vector<uint8_t> slot4 = {0x04};
  slot4.insert(slot4.end(), 64, 1);
  std::vector<uint8_t> long_dqt = slot4;
  long_dqt[0] = 0x00;
  long_dqt.push_back(0);  // one byte more than the table
  // long_dqt has 66 bytes, so dropping two leaves the slot byte and 63 values, one too few. Its
  // case puts two more bytes after the segment, so the error must come from the declared length
  // and not from a lack of input.
  std::vector<uint8_t> short_dqt(long_dqt.begin(), long_dqt.end() - 2);
  // The two restart interval cases carry 3 bytes and 1 byte of data, on either side of the 2 that
  // the segment must have.
  struct Case {
    Stream segments;
    Msg code;
    const char* text;
  } cases[] = {
      {Stream().segment(0xDB, slot4), Msg::BadDqtIndex, "Bogus DQT index 4"},
      {Stream().segment(0xDB, long_dqt), Msg::BogusMarkerLength, "Bogus marker length"},
      {Stream().segment(0xDB, short_dqt).raw({0, 0}), Msg::BogusMarkerLength,
       "Bogus marker length"},
      {Stream().segment(0xDD, {0, 1, 0}), Msg::BogusMarkerLength, "Bogus marker length"},
      {Stream().segment(0xDD, {0}), Msg::BogusMarkerLength, "Bogus marker length"},
  };
  for (const auto& c : cases) {
    TestDecoder t;
    t.set_trace_level(1);
    EXPECT_FATAL_TEXT(read_segments(t, c.segments), c.code, c.text);
    // The definition is traced before its slot is checked, so the message with the bad index
    // appears even though the read then fails.
    if (c.code == Msg::BadDqtIndex) {
      EXPECT_EQ(inner(t), Strings{"Define Quantization Table 4  precision 0"});
    }
  }
}

TEST(MarkersTables, DriSetsAndClearsInterval) {
  TestDecoder t;
  t.set_trace_level(1);
  // The interval is sent high byte first: 0x01 * 256 + 0x02 = 258.
  ASSERT_EQ(read_segments(t, Stream().segment(0xDD, {0x01, 0x02})), REACHED_EOI);
  EXPECT_EQ(t.d.restart_interval, 258);
  EXPECT_EQ(inner(t), Strings{"Define Restart Interval 258"});

  TestDecoder u;
  // An interval of 0 is a valid definition that switches restarts off, so it must replace the
  // earlier 9.
  ASSERT_EQ(read_segments(u, Stream().segment(0xDD, {0, 9}).segment(0xDD, {0, 0})), REACHED_EOI);
  EXPECT_EQ(u.d.restart_interval, 0);
}

// Builds the 14-byte JFIF header with density unit 1 and a density of 72 by 96, followed by extra
// filler bytes that stand for thumbnail data. Nothing makes extra agree with the thumbnail size,
// which lets callers build mismatches.
std::vector<uint8_t> jfif(int major, int minor, int thumb_w, int thumb_h, int extra) {
  std::vector<uint8_t> b = {
      'J', 'F', 'I', 'F', 0,  static_cast<uint8_t>(major),   static_cast<uint8_t>(minor),
      1,   0,   72,  0,   96, static_cast<uint8_t>(thumb_w), static_cast<uint8_t>(thumb_h)};
  b.insert(b.end(), static_cast<size_t>(extra), 0x55);
  return b;
}

TEST(MarkersTables, App0Examination) {
  // A thumbnail needs 3 bytes a pixel, so 2 x 2 matches 12 extra bytes, while 11 draws a warning;
  // so do 3 extra bytes with no thumbnail. Neither mismatch, nor an unknown revision, stops the
  // header from being accepted. An extension marker needs 6 bytes to include its type, so the
  // 5-byte one counts as unknown. The fifth byte of the name must be 0: the 14-byte body with a 1
  // there is not JFIF.
  struct Case {
    std::vector<uint8_t> body;
    bool has_jfif;
    Strings messages;
  } cases[] = {
      {jfif(1, 2, 0, 0, 0), true, {"JFIF APP0 marker: version 1.02, density 72x96  1"}},
      {jfif(2, 1, 0, 0, 0),
       true,
       {"Warning: unknown JFIF revision number 2.01",
        "JFIF APP0 marker: version 2.01, density 72x96  1"}},
      {jfif(1, 1, 2, 2, 12),
       true,
       {"JFIF APP0 marker: version 1.01, density 72x96  1", "    with 2 x 2 thumbnail image"}},
      {jfif(1, 1, 2, 2, 11),
       true,
       {"JFIF APP0 marker: version 1.01, density 72x96  1", "    with 2 x 2 thumbnail image",
        "Warning: thumbnail image size does not match data length 11"}},
      {jfif(1, 1, 0, 0, 3),
       true,
       {"JFIF APP0 marker: version 1.01, density 72x96  1",
        "Warning: thumbnail image size does not match data length 3"}},
      // One byte short of a JFIF header, although it starts like one.
      {[] {
         auto b = jfif(1, 1, 0, 0, 0);
         b.pop_back();
         return b;
       }(),
       false,
       {"Unknown APP0 marker (not JFIF), length 13"}},
      {{'J', 'F', 'X', 'X', 0, 0x10, 1, 2, 3},
       false,
       {"JFIF extension marker: JPEG-compressed thumbnail image, length 9"}},
      {{'J', 'F', 'X', 'X', 0, 0x11},
       false,
       {"JFIF extension marker: palette thumbnail image, length 6"}},
      {{'J', 'F', 'X', 'X', 0, 0x13, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
       false,
       {"JFIF extension marker: RGB thumbnail image, length 20"}},
      {{'J', 'F', 'X', 'X', 0, 0x42, 7}, false, {"JFIF extension marker: type 0x42, length 7"}},
      {{'J', 'F', 'X', 'X', 0}, false, {"Unknown APP0 marker (not JFIF), length 5"}},
      {{'J', 'F', 'I', 'F', 1, 1, 1, 0, 0, 1, 0, 1, 0, 0},
       false,
       {"Unknown APP0 marker (not JFIF), length 14"}},
      {{}, false, {"Unknown APP0 marker (not JFIF), length 0"}},
  };
  for (const auto& c : cases) {
    TestDecoder t;
    t.set_trace_level(1);
    // The DRI after it shows that exactly the segment was consumed.
    ASSERT_EQ(read_segments(t, Stream().segment(0xE0, c.body).segment(0xDD, {0, 3})), REACHED_EOI);
    Strings expected = c.messages;
    expected.push_back("Define Restart Interval 3");
    EXPECT_EQ(inner(t), expected);
    EXPECT_EQ(t.d.has_jfif, c.has_jfif) << expected[0];
  }

  TestDecoder t;
  // No trace level is set here, so the header's trace message is missing and the warning alone is
  // recorded.
  ASSERT_EQ(read_segments(t, Stream().segment(0xE0, jfif(2, 1, 0, 0, 0))), REACHED_EOI);
  EXPECT_EQ(t.d.jfif_major, 2);
  EXPECT_EQ(t.d.jfif_minor, 1);
  EXPECT_EQ(t.d.density_units, 1);
  EXPECT_EQ(t.d.x_density, 72);
  EXPECT_EQ(t.d.y_density, 96);
  EXPECT_EQ(t.em.warning_count, 1);  // the revision warning counts at any trace level
  EXPECT_EQ(t.messages, Strings{"Warning: unknown JFIF revision number 2.01"});
}

TEST(MarkersTables, App14Examination) {
  // The shortest accepted header, 12 bytes: the five letters with no terminating zero, then a
  // 16-bit version, two 16-bit flag words and the transform byte.
  const std::vector<uint8_t> adobe = {'A', 'd', 'o', 'b', 'e', 0, 100, 0x80, 0x01, 0x00, 0x02, 2};
  struct Case {
    std::vector<uint8_t> body;
    bool has_adobe;
    const char* message;
  } cases[] = {
      {adobe, true, "Adobe APP14 marker: version 100, flags 0x8001 0x0002, transform 2"},
      {std::vector<uint8_t>(adobe.begin(), adobe.end() - 1), false,
       "Unknown APP14 marker (not Adobe), length 11"},
      {[&] {
         // Bytes beyond the 12 of the header are ignored and skipped, and do not make the marker
         // unknown.
         auto b = adobe;
         b.insert(b.end(), 20, 0xEE);
         return b;
       }(),
       true, "Adobe APP14 marker: version 100, flags 0x8001 0x0002, transform 2"},
      {{'A', 'd', 'o', 'b', 'f', 0, 100, 0, 0, 0, 0, 1},
       false,
       "Unknown APP14 marker (not Adobe), length 12"},
  };
  for (const auto& c : cases) {
    TestDecoder t;
    t.set_trace_level(1);
    ASSERT_EQ(read_segments(t, Stream().segment(0xEE, c.body).segment(0xDD, {0, 3})), REACHED_EOI);
    EXPECT_EQ(inner(t), (Strings{c.message, "Define Restart Interval 3"}));
    EXPECT_EQ(t.d.has_adobe, c.has_adobe);
    // The rejected body ending in transform 1 must leave the field at 0.
    EXPECT_EQ(t.d.adobe_transform, c.has_adobe ? 2 : 0);
  }
}

// Gives n consecutive values from first, wrapping after 255, so that a byte saved at the wrong
// offset shows up in a comparison.
std::vector<uint8_t> counting_bytes(int n, int first) {
  std::vector<uint8_t> b;
  for (int i = 0; i < n; ++i) b.push_back(static_cast<uint8_t>(first + i));
  return b;
}

TEST(MarkersTables, KeptCommentsAreSavedInFileOrder) {
  TestDecoder t;
  t.set_trace_level(1);
  // Only 10 bytes of each comment are to be kept: the 100-byte one is cut, the 4-byte one is saved
  // whole.
  keep_markers(t.d, 0xFE, 10);
  ASSERT_EQ(read_segments(t, Stream()
                                 .segment(0xFE, counting_bytes(100, 0))
                                 .segment(0xFE, counting_bytes(4, 200))
                                 .segment(0xE3, counting_bytes(5, 0))  // APP3 is not kept
                                 .marker(0xFE)
                                 .u16(1)  // a length field below 2 saves nothing
                                 .segment(0xDD, {0, 3})),
            REACHED_EOI);
  // A length field of 1 less its own 2 bytes is -1, shown as 65535 in 16 bits. No data is skipped
  // for it, since the restart interval right behind it is still read.
  EXPECT_EQ(inner(t),
            (Strings{"Miscellaneous marker 0xfe, length 100", "Miscellaneous marker 0xfe, length 4",
                     "Miscellaneous marker 0xe3, length 5",
                     "Miscellaneous marker 0xfe, length 65535", "Define Restart Interval 3"}));
  const SavedMarker* first = t.d.saved_markers;
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->code, 0xFE);
  EXPECT_EQ(first->full_length, 100);
  EXPECT_EQ(first->saved_length, 10);
  EXPECT_EQ(std::vector<uint8_t>(first->data, first->data + 10), counting_bytes(10, 0));
  const SavedMarker* second = first->next;
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(second->full_length, 4);
  EXPECT_EQ(second->saved_length, 4);
  EXPECT_EQ(std::vector<uint8_t>(second->data, second->data + 4), counting_bytes(4, 200));
  // The list ends after two records, so neither the APP3 segment nor the comment with the bad
  // length field left one.
  EXPECT_EQ(second->next, nullptr);
  // current_saved is set only while a save is under way and must be clear once the scan has
  // finished.
  EXPECT_EQ(marker_state(t.d).current_saved, nullptr);

  release_image(t.d);
  EXPECT_EQ(t.d.saved_markers, nullptr);
}

TEST(MarkersTables, KeptApp0StillExaminesJfif) {
  TestDecoder t;
  keep_markers(t.d, 0xE0, 5);
  // The limit is raised from 5 to the 14 bytes of a JFIF header, because the examination works on
  // the saved bytes and could not recognise the marker with fewer. APP14 is likewise raised from 1
  // to its 12 bytes.
  EXPECT_EQ(marker_state(t.d).app_length_limits[0], 14);
  keep_markers(t.d, 0xEE, 1);
  EXPECT_EQ(marker_state(t.d).app_length_limits[14], 12);
  // The body is 14 + 6 = 20 bytes, so the record keeps the raised limit of 14 and still reports
  // the full 20.
  ASSERT_EQ(read_segments(t, Stream().segment(0xE0, jfif(1, 2, 0, 0, 6))), REACHED_EOI);
  ASSERT_NE(t.d.saved_markers, nullptr);
  EXPECT_EQ(t.d.saved_markers->saved_length, 14);
  EXPECT_EQ(t.d.saved_markers->full_length, 20);
  // Comparing 5 bytes takes in the zero that ends the name.
  EXPECT_EQ(std::memcmp(t.d.saved_markers->data, "JFIF", 5), 0);
  EXPECT_TRUE(t.d.has_jfif);
  EXPECT_EQ(t.d.jfif_minor, 2);

  // A limit of 0 gives the default examination back and saves nothing.
  TestDecoder u;
  keep_markers(u.d, 0xE0, 5);
  keep_markers(u.d, 0xE0, 0);
  keep_markers(u.d, 0xFE, 0);
  EXPECT_EQ(marker_state(u.d).app_processors[0], &peek_app_header);
  EXPECT_EQ(marker_state(u.d).com_processor, &skip_segment);
  ASSERT_EQ(read_segments(u, Stream().segment(0xE0, jfif(1, 2, 0, 0, 0))), REACHED_EOI);
  EXPECT_EQ(u.d.saved_markers, nullptr);
  EXPECT_TRUE(u.d.has_jfif);
}

TEST(MarkersTables, KeepLimitIsBoundedByLargestAllocation) {
  TestDecoder t;
  keep_markers(t.d, 0xE5, 65535);  // every segment fits a block
  EXPECT_EQ(marker_state(t.d).app_length_limits[5], 65535);
  // The record and its data share one block, so the limit drops to the largest block less the size
  // of the record itself.
  t.d.memory->largest_allocation = 65520;
  keep_markers(t.d, 0xE5, 65535);
  EXPECT_EQ(marker_state(t.d).app_length_limits[5], 65520 - sizeof(SavedMarker));
}

// A handler receives nothing but the decoder, so what it saw is passed to the test through this
// variable.
bool custom_seen_code = false;
// Called with the marker code still pending and the source standing at the length field. The
// handler has to consume the whole segment itself, here 2 length bytes and 3 of data, or the scan
// would go on in the middle of it. Returning true says that the segment is done.
bool custom_processor(Decompressor& d) {
  custom_seen_code = d.pending_marker == 0xE5;
  d.source->skip_data(d, 2 + 3);  // its own length field and data
  return true;
}

TEST(MarkersTables, HandlerSelection) {
  TestDecoder t;
  set_marker_handler(t.d, 0xE5, custom_processor);
  ASSERT_EQ(read_segments(t, Stream().segment(0xE5, {1, 2, 3}).segment(0xDD, {0, 3})), REACHED_EOI);
  EXPECT_TRUE(custom_seen_code);
  EXPECT_EQ(t.d.restart_interval, 3);

  // The header examination knows only APP0 and APP14.
  TestDecoder w;
  // Installing the examination for APP1 is accepted; the error comes only when such a segment is
  // read.
  set_marker_handler(w.d, 0xE1, peek_app_header);
  EXPECT_FATAL_TEXT(read_segments(w, Stream().segment(0xE1, {1, 2})), Msg::UnknownMarker,
                    "Unsupported marker type 0xe1");

  // Only COM (0xFE) and APP0 to APP15 (0xE0 to 0xEF) can be given a handler or a limit. 0xDF and
  // 0xF0 lie just outside the APP range and 0xFF just above COM.
  for (int code : {0xD9, 0xDF, 0xF0, 0xFF}) {
    TestDecoder u;
    char text[40];
    std::snprintf(text, sizeof text, "Unsupported marker type 0x%02x", code);
    EXPECT_FATAL_TEXT(set_marker_handler(u.d, code, custom_processor), Msg::UnknownMarker, text);
    EXPECT_FATAL_TEXT(keep_markers(u.d, code, 10), Msg::UnknownMarker, text);
  }
}

// A save that runs dry part-way resumes where it stopped and ends with the same record.
TEST(MarkersTables, SuspendedSaveResumes) {
  const std::vector<uint8_t> bytes =
      Stream().soi().segment(0xFE, counting_bytes(30, 1)).segment(0xDD, {0, 7}).eoi().v;
  // The comment's length field is at offsets 4 and 5 and its data at 6 to 35. The stops therefore
  // fall between the two length bytes (5), before any data (6), after 6, 14 and 19 of the 20 bytes
  // to keep (12, 20, 25), and after the next marker's code but before its length (38).
  for (size_t stop : {size_t{5}, size_t{6}, size_t{12}, size_t{20}, size_t{25}, size_t{38}}) {
    TestDecoder t;
    keep_markers(t.d, 0xFE, 20);
    DrySource dry{};
    dry.attach(t.d, bytes, stop, 3);
    EXPECT_EQ(t.d.marker_reader->scan_markers(t.d), SUSPENDED) << stop;
    // The rest of the input is released and the scan called again with no reset, since the
    // reader's own state says where to go on.
    dry.available = bytes.size();
    ASSERT_EQ(t.d.marker_reader->scan_markers(t.d), REACHED_EOI) << stop;
    const SavedMarker* m = t.d.saved_markers;
    ASSERT_NE(m, nullptr);
    // A save started afresh on resuming would leave a second record here or repeat bytes in the
    // data.
    EXPECT_EQ(m->next, nullptr) << stop;
    EXPECT_EQ(m->full_length, 30);
    EXPECT_EQ(m->saved_length, 20);
    EXPECT_EQ(std::vector<uint8_t>(m->data, m->data + 20), counting_bytes(20, 1)) << stop;
    EXPECT_EQ(t.d.restart_interval, 7) << stop;
  }
}

}  // namespace
}  // namespace tarnel
