/*
 * Checks what read_header concludes from the markers before the first scan: the colour spaces, the
 * default settings, the returned status and the API state. Streams are assembled in memory, mostly
 * by the helper header, attached to a TestDecoder and read; the tests then inspect the decoder and
 * the messages the fixture collected. Some tests attach a second stream to the same decoder to see
 * what survives from the first.
 */
#include <string>
#include <vector>

#include "input/stream.h"
#include "jpeg_builder.h"
#include "testing.h"

namespace tarnel {
namespace {

using testing::Stream;
using testing::TestDecoder;
using Strings = std::vector<std::string>;

// Cannot be 0, since 0 is a real Adobe transform code with its own meaning in the table below.
constexpr int NO_MARKER = -1;

// The 14 bytes of a JFIF segment without a thumbnail: the name with its zero byte, version 1.1, no
// density unit, density 1 by 1 and a 0 by 0 thumbnail.
std::vector<uint8_t> jfif_body() {
  return {'J', 'F', 'I', 'F', 0, 1, 1, 0, 0, 1, 0, 1, 0, 0};
}
// The transform code is the last of the 12 bytes; the tests vary nothing else in this segment.
std::vector<uint8_t> adobe_body(int transform) {
  return {'A', 'd', 'o', 'b', 'e', 0, 100, 0, 0, 0, 0, static_cast<uint8_t>(transform)};
}

// A header with the given component identifiers (all 1×1, table 0) and optional JFIF and Adobe
// markers, ending in a scan of the first component.
Stream header(const std::vector<int>& ids, bool jfif, int adobe_transform) {
  Stream b = Stream().soi();
  if (jfif) b.segment(0xE0, jfif_body());
  if (adobe_transform != NO_MARKER) b.segment(0xEE, adobe_body(adobe_transform));
  b.dqt8(0, 1);
  const int n = static_cast<int>(ids.size());
  // The frame length is 8 fixed bytes, its own two included, plus 3 per component: 17 for three
  // components. The data gives 8-bit samples and an 8 by 8 image.
  b.marker(0xC0).u16(8 + 3 * n).raw({8, 0, 8, 0, 8, n});
  for (int id : ids) b.raw({id, 0x11, 0});
  // No coded data follows the scan header. That is enough here because read_header stops at the
  // start of the scan.
  return b.sos({{ids[0], 0, 0}}).eoi();
}

// The component count decides first. With three, JFIF means YCbCr whatever else is present; next
// the Adobe code decides, 0 for RGB and 1 for YCbCr; last come the identifiers, where 82, 71, 66
// (the letters R, G, B) mean RGB in exactly that order. With four, Adobe 0 or no marker gives CMYK
// and 2 gives YCCK. An unknown code warns and falls back to YCbCr or YCCK.
TEST(Header, ColorSpaceTable) {
  using CS = ColorSpace;
  struct Case {
    std::vector<int> ids;
    bool jfif;
    int adobe;
    CS file;
    CS output;
    const char* warning;  // the one warning shown, or null
  } cases[] = {
      {{1}, true, 0, CS::Grayscale, CS::Grayscale, nullptr},
      {{5, 6}, false, NO_MARKER, CS::Unknown, CS::Unknown, nullptr},
      {{82, 71, 66}, true, NO_MARKER, CS::YCbCr, CS::RGB, nullptr},  // JFIF decides first
      {{1, 2, 3}, true, 0, CS::YCbCr, CS::RGB, nullptr},             // JFIF before Adobe
      {{1, 2, 3}, false, 0, CS::RGB, CS::RGB, nullptr},
      {{82, 71, 66}, false, 1, CS::YCbCr, CS::RGB, nullptr},  // Adobe before identifiers
      {{1, 2, 3}, false, 5, CS::YCbCr, CS::RGB, "Unknown Adobe color transform code 5"},
      {{1, 2, 3}, false, NO_MARKER, CS::YCbCr, CS::RGB, nullptr},
      {{82, 71, 66}, false, NO_MARKER, CS::RGB, CS::RGB, nullptr},
      {{66, 71, 82}, false, NO_MARKER, CS::YCbCr, CS::RGB, nullptr},
      {{0, 1, 2}, false, NO_MARKER, CS::YCbCr, CS::RGB, nullptr},
      {{1, 2, 3, 4}, false, 0, CS::CMYK, CS::CMYK, nullptr},
      {{1, 2, 3, 4}, false, 2, CS::YCCK, CS::CMYK, nullptr},
      {{1, 2, 3, 4}, false, 1, CS::YCCK, CS::CMYK, "Unknown Adobe color transform code 1"},
      {{1, 2, 3, 4}, true, NO_MARKER, CS::CMYK, CS::CMYK, nullptr},  // JFIF is not consulted
      {{1, 2, 3, 4, 5}, false, 0, CS::Unknown, CS::Unknown, nullptr},
  };
  for (const auto& c : cases) {
    TestDecoder t;
    t.attach(header(c.ids, c.jfif, c.adobe).v);
    ASSERT_EQ(read_header(t.d, true), HEADER_OK);
    const std::string label = std::to_string(c.ids.size()) + (c.jfif ? " jfif " : " ") +
                              std::to_string(c.adobe) + " " + std::to_string(c.ids[0]);
    EXPECT_EQ(t.d.file_color_space, c.file) << label;
    EXPECT_EQ(t.d.output_color_space, c.output) << label;
    // Compares the whole list, so a row without a warning also fails on an unexpected message.
    EXPECT_EQ(t.messages, c.warning ? Strings{c.warning} : Strings{}) << label;
    EXPECT_EQ(t.em.warning_count, c.warning ? 1 : 0) << label;
    EXPECT_EQ(t.d.api_state, STATE_READY);
  }
}

// Unrecognized identifiers are a trace line, not a warning: shown only when tracing.
TEST(Header, UnrecognizedIdentifiersAreTraced) {
  TestDecoder quiet;
  quiet.attach(header({0, 1, 2}, false, NO_MARKER).v);
  ASSERT_EQ(read_header(quiet.d, true), HEADER_OK);
  EXPECT_TRUE(quiet.messages.empty());
  EXPECT_EQ(quiet.em.warning_count, 0);

  TestDecoder verbose;
  verbose.set_trace_level(1);
  verbose.attach(header({0, 1, 2}, false, NO_MARKER).v);
  ASSERT_EQ(read_header(verbose.d, true), HEADER_OK);
  // Stops the test here if nothing was traced, since back() on an empty vector is undefined.
  ASSERT_FALSE(verbose.messages.empty());
  EXPECT_EQ(verbose.messages.back(), "Unrecognized component IDs 0 1 2, assuming YCbCr");
  EXPECT_EQ(verbose.em.warning_count, 0);
}

// Settings made before read_header are lost, so a caller has to make its changes after the header
// is read.
TEST(Header, SettingsAreResetToDefaults) {
  TestDecoder t;
  Decompressor& d = t.d;
  // The starting values are chosen to differ from the defaults expected below, so that a field
  // left alone shows up; the scale of 1/8 differs from 1/1 in its denominator.
  d.scale_numerator = 1;
  d.scale_denominator = 8;
  d.gamma = 2.2;
  d.buffered_mode = true;
  d.raw_output = true;
  d.idct_method = IdctMethod::FastInt;
  d.smooth_upsampling = false;
  d.block_smoothing = false;
  d.quantize = true;
  d.dither = DitherMode::Ordered;
  d.two_pass_quant = false;
  d.color_target = 16;
  Sample row[3] = {};
  SampleRow rows[1] = {row};
  // Any non-null map will do; it points at local storage and has to be gone from the decoder after
  // the call.
  d.colormap = rows;
  d.allow_one_pass_quant = true;
  d.allow_external_quant = true;
  d.allow_two_pass_quant = true;
  t.attach(header({1, 2, 3}, true, NO_MARKER).v);
  ASSERT_EQ(read_header(d, true), HEADER_OK);
  EXPECT_EQ(d.scale_numerator, 1);
  EXPECT_EQ(d.scale_denominator, 1);
  EXPECT_EQ(d.gamma, 1.0);
  EXPECT_FALSE(d.buffered_mode);
  EXPECT_FALSE(d.raw_output);
  EXPECT_EQ(d.idct_method, IdctMethod::AccurateInt);
  EXPECT_TRUE(d.smooth_upsampling);
  EXPECT_TRUE(d.block_smoothing);
  EXPECT_FALSE(d.quantize);
  EXPECT_EQ(d.dither, DitherMode::FloydSteinberg);
  EXPECT_TRUE(d.two_pass_quant);
  EXPECT_EQ(d.color_target, 256);
  EXPECT_EQ(d.colormap, nullptr);
  EXPECT_FALSE(d.allow_one_pass_quant);
  EXPECT_FALSE(d.allow_external_quant);
  EXPECT_FALSE(d.allow_two_pass_quant);
}

TEST(Header, DatastreamWithoutImage) {
  const std::vector<uint8_t> tables = Stream().soi().dqt8(2, 9).eoi().v;
  TestDecoder required;
  required.attach(tables);
  EXPECT_FATAL_TEXT(read_header(required.d, true), Msg::NoImage,
                    "JPEG datastream contains no image");

  // Without an image required, the tables stay for the next datastream.
  TestDecoder optional;
  optional.attach(tables);
  EXPECT_EQ(read_header(optional.d, false), HEADER_TABLES_ONLY);
  // Back in the start state, the same decoder may read another datastream, as it does below.
  EXPECT_EQ(optional.d.api_state, STATE_START);
  ASSERT_NE(optional.d.quant_tables[2], nullptr);
  EXPECT_EQ(optional.d.quant_tables[2]->values[0], 9);

  optional.attach(header({1}, false, NO_MARKER).v);
  EXPECT_EQ(read_header(optional.d, true), HEADER_OK);
  // The second stream defines only table 0, so the 9 in table 2 can only come from the first one.
  EXPECT_EQ(optional.d.quant_tables[2]->values[0], 9);
  EXPECT_EQ(optional.d.file_color_space, ColorSpace::Grayscale);
}

TEST(Header, StateDiscipline) {
  TestDecoder t;
  t.attach(header({1}, false, NO_MARKER).v);
  ASSERT_EQ(read_header(t.d, true), HEADER_OK);
  // The header is complete: advance_input reads nothing more.
  const uint8_t* position = t.d.source->next_byte;
  EXPECT_EQ(advance_input(t.d), REACHED_SOS);
  EXPECT_EQ(t.d.source->next_byte, position);
  // A finished header leaves the decoder in STATE_READY, the 202 of the message, and a second
  // read_header is refused there.
  EXPECT_FATAL_TEXT(read_header(t.d, true), Msg::BadState,
                    "Improper call to JPEG library in state 202");

  // While decoding, advance_input is the input controller's step: here it reaches EOI.
  t.d.api_state = STATE_STOPPING;
  EXPECT_EQ(advance_input(t.d), REACHED_EOI);

  // 0 is the state of a destroyed decoder; 199 and 206 are further values that advance_input
  // refuses. The message must carry the offending number.
  for (int16_t state : {int16_t{0}, int16_t{199}, int16_t{206}}) {
    t.d.api_state = state;
    const std::string text = "Improper call to JPEG library in state " + std::to_string(state);
    EXPECT_FATAL_TEXT(advance_input(t.d), Msg::BadState, text);
  }
}

// Reading a header starts from a clean slate: the warning count and the marker reader's flags
// of the previous datastream are gone.
TEST(Header, ReadingStartsAFreshDatastream) {
  TestDecoder t;
  // The two stray bytes between the start marker and the table are skipped together and counted as
  // one warning, not two.
  t.attach(Stream().soi().raw({1, 2}).dqt8(0, 1).eoi().v);
  EXPECT_EQ(read_header(t.d, false), HEADER_TABLES_ONLY);
  EXPECT_EQ(t.em.warning_count, 1);
  t.attach(header({1}, false, NO_MARKER).v);
  EXPECT_EQ(read_header(t.d, true), HEADER_OK);
  EXPECT_EQ(t.em.warning_count, 0);
}

// Headers written by the test datastream builder, with its JFIF and Adobe segments and fill
// bytes before every marker, read as the builder meant them.
TEST(Header, BuilderHeaders) {
  using testing::JpegPlan;
  struct Case {
    JpegPlan spec;
    ColorSpace file;
    ColorSpace output;
  } cases[] = {
      {JpegPlan::gray(40, 30), ColorSpace::Grayscale, ColorSpace::Grayscale},
      {JpegPlan::color(17, 9), ColorSpace::YCbCr, ColorSpace::RGB},
      {JpegPlan::cmyk(8, 8), ColorSpace::CMYK, ColorSpace::CMYK},
  };
  // The loop variable is not const because the plan is completed here: markers only, hence the
  // empty coefficients, and two fill bytes, which the reader must skip without a warning.
  for (auto& c : cases) {
    c.spec.headers_only = true;
    c.spec.marker_fill = 2;
    TestDecoder t;
    t.attach(testing::build_jpeg(c.spec, testing::Coefficients{}).bytes);
    ASSERT_EQ(read_header(t.d, true), HEADER_OK);
    EXPECT_EQ(t.d.file_color_space, c.file);
    EXPECT_EQ(t.d.output_color_space, c.output);
    // The width is reported as written: 17 stays 17 and is not rounded up to the 24 samples of
    // whole blocks.
    EXPECT_EQ(t.d.frame_width, c.spec.width);
    EXPECT_EQ(t.d.component_count, static_cast<int>(c.spec.components.size()));
    EXPECT_EQ(t.em.warning_count, 0);
  }
}

}  // namespace
}  // namespace tarnel
