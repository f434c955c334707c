/*
 * Feeds hand-built JPEG byte streams to the marker reader and compares its return codes, decoder
 * fields and messages with fixed expectations. In the plain tests start loads a new decoder, and
 * scan then reads on until an SOS, an EOI, a fatal error or a lack of input. The suspension tests
 * use a DrySource instead, which holds back bytes beyond a limit. The test raises that limit and
 * calls scan again, and the second call must carry on from the pending marker, garbage count and
 * source position that the first one left.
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

// Attaches the bytes and starts a datastream the way header reading does.
void start(TestDecoder& t, const std::vector<uint8_t>& bytes) {
  t.attach(bytes);
  t.d.source->init(t.d);
  t.d.marker_reader->reset(t.d);
}

// A call stops behind an SOS header, so a stream with two scans needs two calls; the second goes
// on from the current source position.
int scan(TestDecoder& t) {
  return t.d.marker_reader->scan_markers(t.d);
}

TEST(MarkerReader, CreationInstallsDefaultsAndReset) {
  TestDecoder t;
  MarkerReaderState& mr = marker_state(t.d);
  EXPECT_EQ(mr.com_processor, &skip_segment);
  for (int n = 0; n < 16; ++n) {
    // APP0 and APP14 start out with a processor that looks at their contents, while the other
    // fourteen and COM are passed over. Saving is off for all sixteen, shown by limits of 0.
    EXPECT_EQ(mr.app_processors[n], (n == 0 || n == 14) ? &peek_app_header : &skip_segment) << n;
    EXPECT_EQ(mr.app_length_limits[n], 0);
  }
  EXPECT_FALSE(mr.pub.seen_soi);
  EXPECT_EQ(t.d.pending_marker, 0);

  // Reset forgets the image but not the expected restart number.
  start(t, Stream().soi().sof(0xC0, 8, 8, {{1, 1, 1, 0}}).sos({{1, 0, 0}}).v);
  ASSERT_EQ(scan(t), REACHED_SOS);
  // Both values are set after the scan because SOS puts next_restart back to 0 itself. With 5 and
  // 3 in place, the checks below can tell a field that reset leaves alone from one it clears.
  mr.pub.next_restart = 5;
  mr.pub.skipped_bytes = 3;
  mr.pub.reset(t.d);
  EXPECT_EQ(t.d.components, nullptr);
  EXPECT_EQ(t.d.input_scan, 0);
  EXPECT_FALSE(mr.pub.seen_soi);
  EXPECT_FALSE(mr.pub.seen_sof);
  EXPECT_EQ(mr.pub.skipped_bytes, 0);
  EXPECT_EQ(mr.pub.next_restart, 5);
}

TEST(MarkerReader, FirstTwoBytesMustBeSoi) {
  // The two bytes are compared as they stand, with no search for a later SOI: the first row has
  // one at offset 2 and the second at offset 1, and both are still refused.
  struct Case {
    std::vector<uint8_t> bytes;
    const char* text;
  } cases[] = {
      {{0xFF, 0xD9, 0xFF, 0xD8}, "Not a JPEG file: starts with 0xff 0xd9"},
      {{0x00, 0xFF, 0xD8}, "Not a JPEG file: starts with 0x00 0xff"},
      {{0x42, 0x4D, 0x00}, "Not a JPEG file: starts with 0x42 0x4d"},
  };
  for (const auto& c : cases) {
    TestDecoder t;
    start(t, c.bytes);
    EXPECT_FATAL_TEXT(scan(t), Msg::NotJpeg, c.text);
  }
}

TEST(MarkerReader, ReadsFrameAndScanHeadersWithTrace) {
  TestDecoder t;
  // Header details become messages only from level 1 up; at the default level the list below would
  // be empty, since this stream gives no warning.
  t.set_trace_level(1);
  start(t, Stream()
               .soi()
               .sof(0xC0, 17, 9, {{1, 2, 2, 0}, {2, 1, 1, 1}, {3, 1, 1, 1}})
               .sos({{1, 0, 0}, {2, 1, 1}, {3, 1, 1}}, 0, 63, 0, 0)
               .v);
  ASSERT_EQ(scan(t), REACHED_SOS);
  EXPECT_EQ(t.messages, (Strings{
                            "Start of Image",
                            "Start Of Frame 0xc0: width=17, height=9, components=3",
                            "    Component 1: 2hx2v q=0",
                            "    Component 2: 1hx1v q=1",
                            "    Component 3: 1hx1v q=1",
                            "Start Of Scan: 3 components",
                            "    Component 1: dc=0 ac=0",
                            "    Component 2: dc=1 ac=1",
                            "    Component 3: dc=1 ac=1",
                            "  Ss=0, Se=63, Ah=0, Al=0",
                        }));
  const Decompressor& d = t.d;
  EXPECT_EQ(d.frame_width, 17);
  EXPECT_EQ(d.frame_height, 9);
  EXPECT_EQ(d.sample_precision, 8);
  EXPECT_EQ(d.component_count, 3);
  EXPECT_FALSE(d.progressive);
  EXPECT_FALSE(d.arithmetic);
  EXPECT_EQ(d.components[0].h_sampling, 2);
  EXPECT_EQ(d.components[0].v_sampling, 2);
  EXPECT_EQ(d.components[2].index, 2);
  EXPECT_EQ(d.components[2].quant_slot, 1);
  EXPECT_EQ(d.scan_component_count, 3);
  // A scan entry points into the frame's component array rather than holding a copy, which is why
  // the Huffman slots from the SOS can be read back through components[1].
  EXPECT_EQ(d.scan_components[1], &d.components[1]);
  EXPECT_EQ(d.components[1].dc_slot, 1);
  EXPECT_EQ(d.input_scan, 1);
  EXPECT_EQ(d.pending_marker, 0);
  EXPECT_TRUE(d.marker_reader->seen_sof);
}

TEST(MarkerReader, SoiResetsPerImageDefaults) {
  TestDecoder t;
  Decompressor& d = t.d;
  d.restart_interval = 7;
  d.has_jfif = true;
  d.jfif_major = 2;
  d.x_density = 300;
  d.has_adobe = true;
  d.adobe_transform = 2;
  d.file_color_space = ColorSpace::RGB;
  d.arith_dc_upper[15] = 9;
  start(t, Stream().soi().eoi().v);
  ASSERT_EQ(scan(t), REACHED_EOI);
  EXPECT_EQ(d.restart_interval, 0);
  EXPECT_FALSE(d.has_jfif);
  EXPECT_EQ(d.jfif_major, 1);
  EXPECT_EQ(d.jfif_minor, 1);
  EXPECT_EQ(d.x_density, 1);
  EXPECT_EQ(d.y_density, 1);
  EXPECT_FALSE(d.has_adobe);
  EXPECT_EQ(d.adobe_transform, 0);
  EXPECT_EQ(d.file_color_space, ColorSpace::Unknown);
  EXPECT_EQ(d.arith_dc_lower[15], 0);
  EXPECT_EQ(d.arith_dc_upper[15], 1);
  EXPECT_EQ(d.arith_ac_threshold[0], 5);
}

// Garbage between segments is counted and reported once, at the marker that ends it: stuffed
// 0xFF 0x00 pairs count 2, fill bytes 0xFF before a marker code count nothing.
TEST(MarkerReader, CountsGarbageBeforeMarker) {
  // In the second row the 1 counts one, the pair 0xFF 0x00 two and the 2 one, which makes 4. In
  // the fourth the first 0xFF is fill and only the pair behind it counts. In the last the 7
  // counts, and both 0xFF merge with the 0xFF that opens the DQT marker, leaving 1.
  struct Case {
    std::vector<uint8_t> junk;
    const char* warning;  // none when null
  } cases[] = {
      {{1, 2, 3, 4, 5}, "Corrupt JPEG data: 5 extraneous bytes before marker 0xdb"},
      {{1, 0xFF, 0x00, 2}, "Corrupt JPEG data: 4 extraneous bytes before marker 0xdb"},
      {{0xFF, 0x00}, "Corrupt JPEG data: 2 extraneous bytes before marker 0xdb"},
      {{0xFF, 0xFF, 0x00}, "Corrupt JPEG data: 2 extraneous bytes before marker 0xdb"},
      {{0xFF, 0xFF, 0xFF}, nullptr},
      {{7, 0xFF, 0xFF}, "Corrupt JPEG data: 1 extraneous bytes before marker 0xdb"},
  };
  for (const auto& c : cases) {
    TestDecoder t;
    start(t, Stream().soi().raw(c.junk).dqt8(0, 1).eoi().v);
    EXPECT_EQ(scan(t), REACHED_EOI);
    EXPECT_EQ(t.messages, c.warning ? Strings{c.warning} : Strings{}) << c.junk.size();
    EXPECT_EQ(t.em.warning_count, c.warning ? 1 : 0);
    // The count goes back to 0 when it is reported; otherwise the EOI after the DQT would report
    // the same bytes again.
    EXPECT_EQ(t.d.marker_reader->skipped_bytes, 0);
    ASSERT_NE(t.d.quant_tables[0], nullptr);
  }
}

TEST(MarkerReader, SegmentsWithoutUseAreSkipped) {
  TestDecoder t;
  t.set_trace_level(1);
  // The length in a message is the length field less its own two bytes, so a field of 0 gives -2,
  // shown as 65534 in 16 bits. The 0xFF 0xD9 inside APP1 must not end the read, since data is
  // passed over by length and not searched. 0xD3 and 0x01 have no length field at all.
  start(t, Stream()
               .soi()
               .segment(0xE2, {})                  // APP2 with length field 2
               .segment(0xE1, {0xFF, 0xD9, 0x00})  // data bytes that look like a marker
               .segment(0xDC, {0x00, 0x10})        // DNL
               .segment(0xCC, {0x00, 0x01})        // DAC
               .marker(0xFE)
               .u16(0)  // COM with length field 0: nothing skipped, the next marker follows
               .marker(0xD3)
               .marker(0x01)
               .eoi()
               .v);
  EXPECT_EQ(scan(t), REACHED_EOI);
  EXPECT_EQ(t.messages, (Strings{
                            "Start of Image",
                            "Miscellaneous marker 0xe2, length 0",
                            "Miscellaneous marker 0xe1, length 3",
                            "Miscellaneous marker 0xdc, length 2",
                            "Miscellaneous marker 0xcc, length 2",
                            "Miscellaneous marker 0xfe, length 65534",
                            "Unexpected marker 0xd3",
                            "Unexpected marker 0x01",
                            "End Of Image",
                        }));
  EXPECT_EQ(t.em.warning_count, 0);
}

TEST(MarkerReader, FrameTypes) {
  struct Case {
    int code;
    bool progressive;
    bool arithmetic;
  } cases[] = {
      {0xC0, false, false}, {0xC1, false, false}, {0xC2, true, false},
      {0xC9, false, true},  {0xCA, true, true},
  };
  for (const auto& c : cases) {
    TestDecoder t;
    start(t, Stream().soi().sof(c.code, 8, 8, {{1, 1, 1, 0}}).sos({{1, 0, 0}}).v);
    ASSERT_EQ(scan(t), REACHED_SOS) << c.code;
    EXPECT_EQ(t.d.progressive, c.progressive) << c.code;
    EXPECT_EQ(t.d.arithmetic, c.arithmetic) << c.code;
  }
  // These are the lossless and differential frame types and the reserved 0xC8. 0xC4 and 0xCC are
  // left out of the run because they are DHT and DAC, not frames.
  for (int code : {0xC3, 0xC5, 0xC6, 0xC7, 0xC8, 0xCB, 0xCD, 0xCE, 0xCF}) {
    TestDecoder t;
    start(t, Stream().soi().sof(code, 8, 8, {{1, 1, 1, 0}}).v);
    char text[64];
    std::snprintf(text, sizeof text, "Unsupported JPEG process: SOF type 0x%02x", code);
    EXPECT_FATAL_TEXT(scan(t), Msg::SofUnsupported, text);
  }
  for (int code : {0x02, 0xBF, 0xDE, 0xDF, 0xF0, 0xFD}) {
    TestDecoder t;
    start(t, Stream().soi().segment(code, {}).v);
    char text[64];
    std::snprintf(text, sizeof text, "Unsupported marker type 0x%02x", code);
    EXPECT_FATAL_TEXT(scan(t), Msg::UnknownMarker, text);
  }
}

TEST(MarkerReader, StructureAndHeaderErrors) {
  const auto frame = [] { return Stream().soi().sof(0xC0, 8, 8, {{1, 1, 1, 0}, {2, 1, 1, 0}}); };
  // An SOF length must be 8 + 3 per component, so two components need 14 and 15 is refused. An SOS
  // length must be 6 + 2 per component: one component needs 8, not 7. Zero and five components are
  // refused as well, since a scan holds one to four. Height 0 is refused at the SOF, before the
  // DNL that would supply it is reached.
  struct Case {
    std::vector<uint8_t> bytes;
    Msg code;
    const char* text;
  } cases[] = {
      {Stream().soi().soi().v, Msg::TwoSoiMarkers, "Invalid JPEG file structure: two SOI markers"},
      {frame().sof(0xC0, 8, 8, {{1, 1, 1, 0}}).v, Msg::TwoSofMarkers,
       "Invalid JPEG file structure: two SOF markers"},
      {Stream().soi().sos({{1, 0, 0}}).v, Msg::SosNoSof,
       "Invalid JPEG file structure: SOS before SOF"},
      {Stream().soi().sof(0xC0, 8, 0, {{1, 1, 1, 0}}).segment(0xDC, {0, 8}).v, Msg::EmptyImage,
       "Empty JPEG image (DNL not supported)"},
      {Stream().soi().sof(0xC0, 0, 8, {{1, 1, 1, 0}}).v, Msg::EmptyImage,
       "Empty JPEG image (DNL not supported)"},
      {Stream().soi().sof(0xC0, 8, 8, {}).v, Msg::EmptyImage,
       "Empty JPEG image (DNL not supported)"},
      // SOF whose length field claims one byte more than its two components take.
      {Stream().soi().marker(0xC0).raw({0, 15, 8, 0, 8, 0, 8, 2, 1, 0x11, 0, 2, 0x11, 0, 0}).v,
       Msg::BogusMarkerLength, "Bogus marker length"},
      // SOS whose length field is one short.
      {frame().marker(0xDA).raw({0, 7, 1, 1, 0, 0, 63, 0}).v, Msg::BogusMarkerLength,
       "Bogus marker length"},
      {frame().segment(0xDA, {0, 0, 63, 0}).v, Msg::BogusMarkerLength, "Bogus marker length"},
      {frame().sos({{1, 0, 0}, {2, 0, 0}, {1, 0, 0}, {2, 0, 0}, {1, 0, 0}}).v,
       Msg::BogusMarkerLength, "Bogus marker length"},
      {frame().sos({{1, 0, 0}, {9, 0, 0}}).v, Msg::BadComponentId, "Invalid component ID 9 in SOS"},
  };
  for (const auto& c : cases) {
    TestDecoder t;
    start(t, c.bytes);
    EXPECT_FATAL_TEXT(while (scan(t) != REACHED_EOI){}, c.code, c.text);
  }
}

TEST(MarkerReader, ScanMayNameComponentTwice) {
  TestDecoder t;
  start(t, Stream()
               .soi()
               .sof(0xC2, 8, 8, {{1, 1, 1, 0}, {2, 1, 1, 0}})
               .sos({{2, 0, 1}, {2, 1, 0}}, 1, 5, 2, 1)
               .sos({{1, 0, 0}})
               .v);
  ASSERT_EQ(scan(t), REACHED_SOS);
  EXPECT_EQ(t.d.scan_component_count, 2);
  EXPECT_EQ(t.d.scan_components[0], &t.d.components[1]);
  EXPECT_EQ(t.d.scan_components[1], &t.d.components[1]);
  EXPECT_EQ(t.d.components[1].dc_slot, 1);  // the later entry's slots win
  EXPECT_EQ(t.d.components[1].ac_slot, 0);
  EXPECT_EQ(t.d.Ss, 1);
  EXPECT_EQ(t.d.Se, 5);
  EXPECT_EQ(t.d.Ah, 2);
  EXPECT_EQ(t.d.Al, 1);

  // Every SOS restarts the restart numbering and counts the scan.
  t.d.marker_reader->next_restart = 6;
  // No compressed data lies between the two headers, so the second call meets the next SOS at
  // once. The scan is counted on from 1 to 2, while the component count is replaced, not added to.
  ASSERT_EQ(scan(t), REACHED_SOS);
  EXPECT_EQ(t.d.marker_reader->next_restart, 0);
  EXPECT_EQ(t.d.input_scan, 2);
  EXPECT_EQ(t.d.scan_component_count, 1);
}

// The same header read straight through and through a source that runs dry inside the SOF
// segment (and, with one-byte refills, at every other point) leaves identical contents.
TEST(MarkerReader, SuspensionInsideFrameHeaderRepeatsIt) {
  const std::vector<uint8_t> bytes =
      Stream()
          .soi()
          .raw({0x12, 0x34})  // garbage, so that the count survives a suspension too
          .sof(0xC2, 300, 200, {{1, 2, 2, 0}, {2, 1, 1, 1}, {3, 1, 1, 1}})
          .sos({{1, 0, 0}}, 0, 0, 0, 1)
          .v;

  TestDecoder straight;
  straight.set_trace_level(1);
  DrySource whole{};
  whole.attach(straight.d, bytes, bytes.size(), 4096);
  ASSERT_EQ(scan(straight), REACHED_SOS);
  EXPECT_EQ(whole.suspensions, 0);

  for (size_t chunk : {size_t{1}, size_t{4096}}) {
    TestDecoder t;
    t.set_trace_level(1);
    DrySource dry{};
    const size_t sof_start = 2 + 2 + 2;  // SOI, garbage, marker code
    // Nine bytes of the segment are released: length 2, precision 1, height 2, width 2, component
    // count 1 and the first component's id. Input thus ends after the frame line can be issued but
    // before the first component is complete.
    dry.attach(t.d, bytes, sof_start + 9, chunk);
    EXPECT_EQ(scan(t), SUSPENDED);
    EXPECT_EQ(t.d.pending_marker, 0xC2);
    // Set only once the header is complete; if it were already true, the repeat would be refused
    // as a second SOF.
    EXPECT_FALSE(t.d.marker_reader->seen_sof);
    // Nothing of the segment was consumed: the source still stands at its length field.
    EXPECT_EQ(dry.pub.next_byte, bytes.data() + sof_start);

    dry.available = bytes.size();
    ASSERT_EQ(scan(t), REACHED_SOS) << chunk;
    EXPECT_EQ(dry.suspensions, 1);
    // The frame trace line was issued before the suspension and again on the repeat.
    Strings expected = straight.messages;
    // Index 2 is the frame line, behind Start of Image and the warning about the two garbage
    // bytes. Component lines are not doubled, because the first call did not get that far.
    const std::string frame_line = expected[2];
    expected.insert(expected.begin() + 2, frame_line);
    EXPECT_EQ(t.messages, expected) << chunk;

    const Decompressor& a = straight.d;
    const Decompressor& b = t.d;
    EXPECT_EQ(b.frame_width, a.frame_width);
    EXPECT_EQ(b.frame_height, a.frame_height);
    EXPECT_EQ(b.component_count, a.component_count);
    EXPECT_EQ(b.progressive, a.progressive);
    EXPECT_EQ(b.input_scan, a.input_scan);
    EXPECT_EQ(b.Al, a.Al);
    EXPECT_EQ(b.scan_components[0], &b.components[0]);
    EXPECT_EQ(std::memcmp(a.components, b.components, 3 * sizeof(ComponentInfo)), 0);
    EXPECT_EQ(dry.pub.next_byte, bytes.data() + bytes.size());
    EXPECT_EQ(t.em.warning_count, 1);
  }
}

// A whole header, interrupted once at every byte position in turn (and refilled one byte at a
// time), ends with the same tables, frame and scan as a straight read.
TEST(MarkerReader, SuspensionAtEveryByteGivesSameHeader) {
  // 0x10 is the AC class with slot 0. Counts 0, 2, 1 and thirteen zeros cover the sixteen code
  // lengths, with three symbols to match.
  std::vector<uint8_t> dht = {0x10, 0, 2, 1};
  for (int k = 0; k < 13; ++k) dht.push_back(0);
  dht.insert(dht.end(), {0x01, 0x02, 0x03});
  // 0x11 means 16-bit values in slot 1. Entry i is written as the bytes 1 and i, which is 256 + i.
  std::vector<uint8_t> dqt16 = {0x11};
  for (int i = 0; i < 64; ++i) dqt16.insert(dqt16.end(), {1, static_cast<uint8_t>(i)});
  const std::vector<uint8_t> bytes =
      Stream()
          .soi()
          .segment(0xE0, {'J', 'F', 'I', 'F', 0, 1, 2, 1, 0, 72, 0, 72, 0, 0})
          .segment(0xEE, {'A', 'd', 'o', 'b', 'e', 0, 100, 0, 0, 0, 0, 1})
          .segment(0xFE, {'h', 'e', 'l', 'l', 'o'})
          .dqt8(0, 3)
          .segment(0xDB, dqt16)
          .segment(0xC4, dht)
          .raw({0x00, 0xFF, 0xFF})  // garbage and a fill byte
          .segment(0xDD, {0, 4})
          .sof(0xC1, 33, 17, {{1, 2, 1, 0}, {2, 1, 1, 1}})
          .sos({{2, 1, 0}, {1, 0, 1}}, 0, 63, 0, 0)
          .v;

  auto read = [&](TestDecoder& t, DrySource& src, size_t stop) {
    // Saving is switched on before the read, so that stops inside the COM interrupt a save and not
    // just a skip.
    keep_markers(t.d, 0xFE, 100);
    src.attach(t.d, bytes, stop, 1);
    int r = scan(t);
    if (r == SUSPENDED) {
      src.available = bytes.size();
      r = scan(t);
    }
    return r;
  };
  TestDecoder straight;
  DrySource whole{};
  ASSERT_EQ(read(straight, whole, bytes.size()), REACHED_SOS);
  const Decompressor& a = straight.d;

  // The number of bytes released at first runs from 0, where not even SOI can be read, to one less
  // than the whole, so there is exactly one suspension in each run.
  for (size_t stop = 0; stop < bytes.size(); ++stop) {
    TestDecoder t;
    DrySource dry{};
    ASSERT_EQ(read(t, dry, stop), REACHED_SOS) << stop;
    EXPECT_EQ(dry.suspensions, 1) << stop;
    const Decompressor& b = t.d;
    EXPECT_TRUE(b.has_jfif && b.jfif_minor == 2 && b.has_adobe && b.adobe_transform == 1) << stop;
    EXPECT_EQ(b.restart_interval, 4) << stop;
    EXPECT_EQ(std::memcmp(b.quant_tables[0]->values, a.quant_tables[0]->values, 128), 0) << stop;
    EXPECT_EQ(std::memcmp(b.quant_tables[1]->values, a.quant_tables[1]->values, 128), 0) << stop;
    EXPECT_EQ(std::memcmp(b.ac_huffman_tables[0]->counts, a.ac_huffman_tables[0]->counts, 17), 0);
    EXPECT_EQ(std::memcmp(b.ac_huffman_tables[0]->symbols, a.ac_huffman_tables[0]->symbols, 3), 0);
    ASSERT_NE(b.saved_markers, nullptr) << stop;
    EXPECT_EQ(b.saved_markers->next, nullptr) << stop;
    EXPECT_EQ(std::memcmp(b.saved_markers->data, "hello", 5), 0) << stop;
    EXPECT_EQ(std::memcmp(a.components, b.components, 2 * sizeof(ComponentInfo)), 0) << stop;
    EXPECT_EQ(b.scan_components[0], &b.components[1]) << stop;
    EXPECT_EQ(b.scan_components[1], &b.components[0]) << stop;
    EXPECT_EQ(b.input_scan, 1) << stop;
    EXPECT_EQ(t.em.warning_count, 1) << stop;  // the garbage is reported once
    EXPECT_EQ(dry.pub.next_byte, bytes.data() + bytes.size()) << stop;
  }
  // For the table values the loop only compares runs with each other; this checks the reference
  // run itself, whose last entry is 0x01 0x3F, or 319.
  EXPECT_EQ(a.quant_tables[1]->values[zigzag_to_natural[63]], 256 + 63);
}

// A search that runs dry after garbage keeps what it already passed over.
TEST(MarkerReader, SuspensionInsideGarbageKeepsCount) {
  const std::vector<uint8_t> bytes = Stream().soi().raw({1, 2, 0xFF, 0x00, 3}).eoi().v;
  TestDecoder t;
  DrySource dry{};
  dry.attach(t.d, bytes, 2 + 4, 1);  // SOI, then 1, 2, 0xFF, 0x00
  EXPECT_EQ(scan(t), SUSPENDED);
  // 1 and 2 count one each and the stuffed pair two. Unlike a segment, which is repeated from its
  // length field, garbage is consumed as it is counted, so the source stands behind it and the
  // count must live on in the reader. The 3 then makes it 5.
  EXPECT_EQ(t.d.marker_reader->skipped_bytes, 4);
  EXPECT_EQ(dry.pub.next_byte, bytes.data() + 6);
  dry.available = bytes.size();
  EXPECT_EQ(scan(t), REACHED_EOI);
  EXPECT_EQ(t.messages, Strings{"Corrupt JPEG data: 5 extraneous bytes before marker 0xd9"});
}

}  // namespace
}  // namespace tarnel
