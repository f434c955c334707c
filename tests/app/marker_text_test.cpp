/*
 * Checks how show_marker_text turns one marker segment into readable text. The first tests go
 * through show(), which plants a marker code, runs the function on a single segment and compares
 * the captured standard error text. The later ones redirect the output to a file, call the
 * function through the marker reader, and feed it from a source that runs dry. The output stream
 * is a setting shared between tests, so a test that changes it has to put it back.
 */
#include "app/marker_text.h"

#include <cstdio>
#include <string>
#include <vector>

#include "input/stream.h"
#include "testing.h"

namespace tarnel {
namespace {

using testing::DrySource;
using testing::Stream;
using testing::TestDecoder;

// Runs the processor on one segment (length field and data) with the marker code pending, and
// returns what it printed. The byte after the segment must be the next one unread.
std::string show(int trace_level, int code, const Stream& segment) {
  TestDecoder t;
  t.set_trace_level(trace_level);
  t.attach(Stream().raw(segment.v).raw({0xA5}).v);
  t.d.source->init(t.d);
  // The code picks the heading: 0xFE prints "Comment" and 0xEC prints "APP12".
  t.d.pending_marker = static_cast<int16_t>(code);
  ::testing::internal::CaptureStderr();
  const bool done = show_marker_text(t.d);
  std::string out = ::testing::internal::GetCapturedStderr();
  EXPECT_TRUE(done);
  EXPECT_EQ(*t.d.source->next_byte, 0xA5) << out;
  return out;
}

Stream com(const std::vector<uint8_t>& data) {
  // The length field counts its own two bytes, so five bytes of text are stored as 7 and empty
  // text as 2.
  return Stream().u16(static_cast<int>(data.size()) + 2).raw(data);
}

// CR LF gives one line break, while a lone CR or a repeated LF gives one apiece. Unprintable bytes
// become three octal digits (0xE9 is \351) and a backslash is doubled. Lengths 0 and 1 print as -2
// and -1 and consume nothing past the length field.
TEST(MarkerText, PrintsTextWithEscapes) {
  struct Case {
    int code;
    Stream segment;
    std::string expected;
  } cases[] = {
      {0xFE, com({'a', 'b', '\r', '\n', 'c'}), "Comment, length 5:\nab\nc\n"},
      {0xFE, com({'a', '\n', '\n', 'b', '\r', '\r'}), "Comment, length 6:\na\n\nb\n\n\n"},
      {0xFE, com({'\n', 'x'}), "Comment, length 2:\n\nx\n"},  // LF first: previous byte is 0
      {0xFE, com({0x07, 0xE9, '\\', 0x00, 0x7F, ' ', '~'}),
       "Comment, length 7:\n\\007\\351\\\\\\000\\177 ~\n"},
      {0xEC, com({'D', 'u', 'c', 'k'}), "APP12, length 4:\nDuck\n"},
      {0xFE, com({}), "Comment, length 0:\n\n"},
      {0xFE, Stream().u16(0), "Comment, length -2:\n\n"},
      {0xFE, Stream().u16(1), "Comment, length -1:\n\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(show(1, c.code, c.segment), c.expected);
}

TEST(MarkerText, SilentWithoutTracingButConsumesSegment) {
  EXPECT_EQ(show(0, 0xFE, com({'h', 'i', '\r', 0x01})), "");
  // 300 bytes make a length of 302, which needs both bytes of the field.
  EXPECT_EQ(show(0, 0xEC, com(std::vector<uint8_t>(300, 'z'))), "");
}

TEST(MarkerText, GoesToTheStreamSetForIt) {
  std::FILE* sink = std::tmpfile();
  set_marker_text_stream(sink);
  const std::string printed = show(1, 0xFE, com({'h', 'i'}));
  // Null selects standard error again; this must come before the fclose, or later tests would
  // print to a closed stream.
  set_marker_text_stream(nullptr);
  EXPECT_EQ(printed, "");  // nothing on the standard error stream
  std::rewind(sink);
  char text[64] = {};
  const size_t n = std::fread(text, 1, sizeof text - 1, sink);
  std::fclose(sink);
  EXPECT_EQ(std::string(text, n), "Comment, length 2:\nhi\n");
  EXPECT_EQ(show(1, 0xFE, com({'h', 'i'})), "Comment, length 2:\nhi\n");  // back on stderr
}

TEST(MarkerText, InstalledForCommentsInTheMarkerReader) {
  TestDecoder t;
  t.set_trace_level(1);
  set_marker_handler(t.d, 0xFE, show_marker_text);
  t.attach(Stream().soi().segment(0xFE, {'o', 'k'}).dqt8(0, 1).eoi().v);
  t.d.source->init(t.d);
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(t.d.marker_reader->scan_markers(t.d), REACHED_EOI);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "Comment, length 2:\nok\n");
  ASSERT_EQ(t.messages.size(), 3u);  // no "Miscellaneous marker" line for the comment
  EXPECT_EQ(t.messages[1], "Define Quantization Table 0  precision 0");
}

TEST(MarkerText, RefusesToSuspend) {
  TestDecoder t;
  const std::vector<uint8_t> bytes = com({'a', 'b', 'c'}).v;
  DrySource dry{};
  dry.attach(t.d, bytes, 3, 4096);
  t.d.pending_marker = 0xFE;
  ::testing::internal::CaptureStderr();
  EXPECT_FATAL_TEXT(show_marker_text(t.d), Msg::CannotSuspend, "Suspension not allowed here");
  ::testing::internal::GetCapturedStderr();
}

}  // namespace
}  // namespace tarnel
