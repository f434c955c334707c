// The -verbose trace of a file's header, exactly, through the whole program.
#include <gtest/gtest.h>

#include <string>

#include "e2e/run_tarnel.h"
#include "jpeg_builder.h"

namespace tarnel::testing {
namespace {

// Gray 8x8 with a comment, an APP12 text, an unknown APP2, a restart interval and a DQT whose
// values are 1..64 in natural order.
BuiltJpeg traced_file() {
  JpegPlan plan = JpegPlan::gray(8, 8);
  plan.restart_interval = 1;
  QuantTableDef q;
  // All 64 values differ, so a table traced in any order but the natural one would not match the
  // expected rows.
  for (int i = 0; i < 64; ++i) q.values[i] = static_cast<uint16_t>(i + 1);
  plan.quant_tables[0] = q;
  // The text has 11 bytes, the length the trace reports. It covers the escapes: CR LF is shown as
  // one line break, the backslash is doubled and byte 7 becomes \007.
  plan.extra.push_back({before_frame(), com_segment(std::string_view("hi\r\nthere\\\x07"))});
  plan.extra.push_back({before_frame(), app_segment(12, Bytes{'D', 'u', 'c', 'k'})});
  plan.extra.push_back({before_frame(), app_segment(2, Bytes{1, 2, 3})});
  return build_jpeg(plan, pattern_coefficients(plan));
}

// The names between percent signs mark where table rows belong. expand() fills them in for the
// twice-verbose trace and removes them for level one.
const char* const kLevelOneTrace =
    "Start of Image\n"
    "JFIF APP0 marker: version 1.01, density 1x1  0\n"
    "Comment, length 11:\n"
    "hi\n"
    "there\\\\\\007\n"
    "APP12, length 4:\n"
    "Duck\n"
    "Miscellaneous marker 0xe2, length 3\n"
    "Define Quantization Table 0  precision 0\n"
    "%QROWS%"
    "Define Restart Interval 1\n"
    "Start Of Frame 0xc0: width=8, height=8, components=1\n"
    "    Component 1: 1hx1v q=0\n"
    "Define Huffman Table 0x00\n"
    "%DCROWS%"
    "Define Huffman Table 0x10\n"
    "%ACROWS%"
    "Start Of Scan: 1 components\n"
    "    Component 1: dc=0 ac=0\n"
    "  Ss=0, Se=63, Ah=0, Al=0\n";

std::string expand(std::string text, bool rows) {
  auto put = [&](const std::string& key, const std::string& value) {
    // Each key must occur in the text: replace throws when find returns npos.
    text.replace(text.find(key), key.size(), rows ? value : "");
  };
  std::string q;
  for (int r = 0; r < 8; ++r) {
    char line[80];
    // Row r starts at r * 8 + 1, so the second row reads 9 to 16, matching the values set in
    // traced_file(). A line takes 48 characters and fits the buffer.
    std::snprintf(line, sizeof line, "        %4d %4d %4d %4d %4d %4d %4d %4d\n", r * 8 + 1,
                  r * 8 + 2, r * 8 + 3, r * 8 + 4, r * 8 + 5, r * 8 + 6, r * 8 + 7, r * 8 + 8);
    q += line;
  }
  put("%QROWS%", q);
  // These are the numbers of codes of each length from 1 to 16, eight to a row. They add up to 12
  // symbols for the DC table and 162 for the AC table.
  put("%DCROWS%",
      "          0   1   5   1   1   1   1   1\n"
      "          1   0   0   0   0   0   0   0\n");
  put("%ACROWS%",
      "          0   2   1   3   3   2   4   3\n"
      "          5   5   4   4   0   0   1 125\n");
  return text;
}

TEST(HeaderTrace, UnsupportedFormatsStopAfterTheTracedHeader) {
  ScratchDir dir;
  write_file(dir / "in.jpg", traced_file().bytes);
  for (const char* format : {"-pnm", "-ppm", "-rle"}) {
    // Table rows appear only when the switch is given twice.
    RunResult r = run_tarnel({"-verbose", "-verbose", format, "in.jpg", "out"}, dir);
    EXPECT_EQ(r.status, 1) << format;
    // The banner is cut from the actual output, so its wording is not fixed beyond containing
    // "tarnel". Without any line break, npos + 1 is 0 and the banner comes out empty, which the
    // next check rejects.
    std::string banner = r.error_text.substr(0, r.error_text.find('\n') + 1);
    EXPECT_NE(banner.find("tarnel"), std::string::npos);
    EXPECT_EQ(r.error_text,
              banner + expand(kLevelOneTrace, true) + "Unsupported output file format\n")
        << format;
  }
}

TEST(HeaderTrace, LevelOneOmitsTableRowsAndNoTraceShowsNothing) {
  ScratchDir dir;
  write_file(dir / "in.jpg", traced_file().bytes);
  RunResult r = run_tarnel({"-v", "-pnm", "in.jpg", "out"}, dir);
  EXPECT_EQ(r.status, 1);
  std::string banner = r.error_text.substr(0, r.error_text.find('\n') + 1);
  EXPECT_EQ(r.error_text,
            banner + expand(kLevelOneTrace, false) + "Unsupported output file format\n");

  r = run_tarnel({"-rle", "in.jpg", "out"}, dir);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.error_text, "Unsupported output file format\n");
}

TEST(HeaderTrace, VerboseTwicePrintsTheBannerOnce) {
  ScratchDir dir;
  write_file(dir / "in.jpg", traced_file().bytes);
  RunResult r = run_tarnel({"-d", "-debug", "-pnm", "in.jpg", "out"}, dir);
  std::string banner = r.error_text.substr(0, r.error_text.find('\n') + 1);
  // The search starts at 1 to pass over the banner at position 0. An empty banner would be found
  // at once, so output without a complete first line fails too.
  EXPECT_EQ(r.error_text.find(banner, 1), std::string::npos);
}

}  // namespace
}  // namespace tarnel::testing
