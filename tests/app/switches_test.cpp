/*
 * Tests the command line parser in two ways. Most cases call apply_switches directly on a fresh
 * TestDecoder and compare the resulting settings, or the returned index of the first file name.
 * Bad switches end the process, so they run in death tests, and the file count rule is checked by
 * starting the real program. Settings land partly in the decompressor, partly in the error manager
 * and partly in the global driver, which outlives each test's decoder. The last argument of
 * apply_switches is false for the first pass over the line and true for the second.
 */
#include "app/switches.h"

#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "e2e/run_tarnel.h"
#include "testing.h"

namespace tarnel {
namespace {

using testing::TestDecoder;

// A command line: argument 0 is the program name.
class CommandLine {
 public:
  CommandLine(std::initializer_list<const char*> switches) {
    text_.emplace_back("tarnel");
    for (const char* s : switches) text_.emplace_back(s);
    // Pointers are taken in a second loop, once text_ has stopped growing: a reallocation moves
    // the strings, and short ones keep their characters inside the object. For the same reason a
    // copied CommandLine would still point into the original's strings.
    for (auto& s : text_) pointers_.push_back(s.data());
  }
  int count() const { return static_cast<int>(pointers_.size()); }
  char** arguments() { return pointers_.data(); }

 private:
  std::vector<std::string> text_;
  std::vector<char*> pointers_;
};

// The settings header reading would have chosen, for the switches to change.
void set_defaults(Decompressor& d) {
  // These values have to agree with the initializers of Settings, or rows that expect a default
  // would fail.
  d.idct_method = IdctMethod::AccurateInt;
  d.dither = DitherMode::FloydSteinberg;
  d.color_target = 256;
  d.quantize = false;
  d.two_pass_quant = true;
  d.smooth_upsampling = true;
  d.output_color_space = ColorSpace::RGB;
  d.scale_numerator = d.scale_denominator = 1;
}

// The expected result of a command line, starting from the defaults. A table row changes just the
// fields its switches should affect, so the full comparison also catches a switch that alters
// something else.
struct Settings {
  OutputFormat format = OutputFormat::Bmp;
  int trace_level = 0;
  IdctMethod idct = IdctMethod::AccurateInt;
  DitherMode dither = DitherMode::FloydSteinberg;
  int colors = 256;
  bool quantize = false;
  bool two_pass = true;
  bool smooth = true;
  ColorSpace space = ColorSpace::RGB;
  int scale_numerator = 1, scale_denominator = 1;
  int32_t max_memory = 300000;
  const char* outfile = nullptr;
};

void expect_settings(const TestDecoder& t, const Settings& s, const std::string& what) {
  const Decompressor& d = t.d;
  // The format and the output name are global, so a value left by the previous row shows up here
  // unless apply_switches resets it.
  EXPECT_EQ(driver.output_format, s.format) << what;
  EXPECT_EQ(t.em.trace_level, s.trace_level) << what;
  EXPECT_EQ(d.idct_method, s.idct) << what;
  EXPECT_EQ(d.dither, s.dither) << what;
  EXPECT_EQ(d.color_target, s.colors) << what;
  EXPECT_EQ(d.quantize, s.quantize) << what;
  EXPECT_EQ(d.two_pass_quant, s.two_pass) << what;
  EXPECT_EQ(d.smooth_upsampling, s.smooth) << what;
  EXPECT_EQ(d.output_color_space, s.space) << what;
  EXPECT_EQ(d.scale_numerator, s.scale_numerator) << what;
  EXPECT_EQ(d.scale_denominator, s.scale_denominator) << what;
  EXPECT_EQ(d.memory->max_memory, s.max_memory) << what;
  if (s.outfile == nullptr) {
    EXPECT_EQ(driver.output_file_name, nullptr) << what;
  } else {
    EXPECT_STREQ(driver.output_file_name, s.outfile) << what;
  }
}

// An argument matches when it is a prefix of the keyword, ignoring its case, and has at least the
// given number of characters: with a minimum of 4, "outf" is accepted for "outfile" and "ou" is
// not.
TEST(Switches, KeywordMatching) {
  EXPECT_TRUE(keyword_matches("gif", "gif", 1));
  EXPECT_TRUE(keyword_matches("GiF", "gif", 1));
  EXPECT_TRUE(keyword_matches("g", "gif", 1));
  EXPECT_FALSE(keyword_matches("gifs", "gif", 1));  // longer than the keyword
  EXPECT_FALSE(keyword_matches("", "gif", 0 + 1));  // a lone "-"
  EXPECT_FALSE(keyword_matches("ou", "outfile", 4));
  EXPECT_TRUE(keyword_matches("outf", "outfile", 4));
  EXPECT_FALSE(keyword_matches("gx", "gif", 1));
}

TEST(Switches, TableOfAcceptedSwitches) {
  struct Case {
    // The list is a view of an array that lives as long as the table initialized in place. Rows
    // copied into a container that outlives the table would dangle.
    std::initializer_list<const char*> args;
    Settings expected;
  };
  auto with = [](auto change) {
    Settings s;
    change(s);
    return s;
  };
  // Although the colour target drops to 216, quantize stays false: -fast alone does not ask for a
  // colour map.
  Settings fast = with([](Settings& s) {
    s.idct = IdctMethod::FastInt;
    s.dither = DitherMode::Ordered;
    s.colors = 216;
    s.two_pass = false;
    s.smooth = false;
  });
  // An explicit colour count wins in either order: -fast replaces the target with 216 only if no
  // count was given before it, and a later -colors overrides the 216.
  Settings fast_100 = fast;
  fast_100.colors = 100;
  fast_100.quantize = true;
  // Numbers worth tracing: 70000 colours keep their low 16 bits, 70000 - 65536 = 4464. Memory is
  // counted in thousands, so 500 and 500k both give 500000, and 2m gives 2000000; 5000m would be
  // 5000000000 and is held at INT32_MAX.
  const Case cases[] = {
      {{}, Settings{}},
      {{"-gif"}, with([](Settings& s) { s.format = OutputFormat::Gif; })},
      {{"-GIF"}, with([](Settings& s) { s.format = OutputFormat::Gif; })},
      {{"-gi"}, with([](Settings& s) { s.format = OutputFormat::Gif; })},
      {{"-g"}, with([](Settings& s) { s.format = OutputFormat::Gif; })},
      {{"-gif", "-b"}, Settings{}},  // a later switch overrides
      {{"-gr"}, with([](Settings& s) { s.space = ColorSpace::Grayscale; })},
      {{"-GREYSCALE"}, with([](Settings& s) { s.space = ColorSpace::Grayscale; })},
      {{"-os2"}, with([](Settings& s) { s.format = OutputFormat::Os2Bmp; })},
      {{"-p"}, with([](Settings& s) { s.format = OutputFormat::Pnm; })},
      {{"-ppm"}, with([](Settings& s) { s.format = OutputFormat::Pnm; })},
      {{"-r"}, with([](Settings& s) { s.format = OutputFormat::Rle; })},
      {{"-t"}, with([](Settings& s) { s.format = OutputFormat::Targa; })},
      {{"-d"}, with([](Settings& s) { s.trace_level = 1; })},  // d is debug
      {{"-v", "-verbose"}, with([](Settings& s) { s.trace_level = 2; })},
      {{"-dc", "i"}, Settings{}},
      {{"-dct", "FA"}, with([](Settings& s) { s.idct = IdctMethod::FastInt; })},
      {{"-dct", "float"}, with([](Settings& s) { s.idct = IdctMethod::Float; })},
      {{"-di", "no"}, with([](Settings& s) { s.dither = DitherMode::None; })},
      {{"-dither", "or"}, with([](Settings& s) { s.dither = DitherMode::Ordered; })},
      {{"-dither", "ordered", "-dither", "fs"}, Settings{}},
      {{"-c", "8"}, with([](Settings& s) { s.colors = 8, s.quantize = true; })},
      {{"-q", "8"}, with([](Settings& s) { s.colors = 8, s.quantize = true; })},
      {{"-colours", "-3"}, with([](Settings& s) { s.colors = -3, s.quantize = true; })},
      {{"-quantise", "70000"}, with([](Settings& s) { s.colors = 4464, s.quantize = true; })},
      {{"-f"}, fast},
      {{"-colors", "100", "-fast"}, fast_100},
      {{"-fast", "-colors", "100"}, fast_100},
      {{"-nos"}, with([](Settings& s) { s.smooth = false; })},
      {{"-one"}, with([](Settings& s) { s.two_pass = false; })},
      {{"-s", "1/8"}, with([](Settings& s) { s.scale_denominator = 8; })},
      {{"-scale", "3/4"},
       with([](Settings& s) { s.scale_numerator = 3, s.scale_denominator = 4; })},
      {{"-maxmemory", "2m"}, with([](Settings& s) { s.max_memory = 2000000; })},
      {{"-max", "500"}, with([](Settings& s) { s.max_memory = 500000; })},
      {{"-MAXM", "500k"}, with([](Settings& s) { s.max_memory = 500000; })},
      {{"-maxmemory", "5000m"}, with([](Settings& s) { s.max_memory = INT32_MAX; })},
      {{"-outf", "out.bmp"}, with([](Settings& s) { s.outfile = "out.bmp"; })},
      {{"-map", "no-such-file"}, Settings{}},  // the first pass only consumes the name
  };
  for (const Case& c : cases) {
    TestDecoder t;
    set_defaults(t.d);
    CommandLine line(c.args);
    std::string what;
    for (const char* a : c.args) what += std::string(a) + " ";
    ::testing::internal::CaptureStderr();
    // With no file name on the line, the returned index is one past the last argument, which also
    // proves that switch values were consumed.
    EXPECT_EQ(apply_switches(t.d, line.count(), line.arguments(), false), line.count()) << what;
    ::testing::internal::GetCapturedStderr();
    expect_settings(t, c.expected, what);
  }
}

TEST(Switches, ParsingStopsAtTheFirstFileName) {
  TestDecoder t;
  set_defaults(t.d);
  CommandLine line({"-gif", "in.jpg", "-targa", "out.tga"});
  // Index 2 is in.jpg, after the program name and -gif. The format stays GIF because -targa lies
  // beyond that point.
  EXPECT_EQ(apply_switches(t.d, line.count(), line.arguments(), false), 2);
  EXPECT_EQ(driver.output_format, OutputFormat::Gif);
}

TEST(Switches, EachPassStartsAfresh) {
  TestDecoder t;
  set_defaults(t.d);
  CommandLine with_switches({"-targa", "-v", "-outfile", "x"});
  ::testing::internal::CaptureStderr();
  apply_switches(t.d, with_switches.count(), with_switches.arguments(), false);
  ::testing::internal::GetCapturedStderr();
  CommandLine without({"in.jpg"});
  // The second line has no switches, so whatever the first one set in the driver and the error
  // manager must be gone.
  apply_switches(t.d, without.count(), without.arguments(), true);
  EXPECT_EQ(driver.output_format, OutputFormat::Bmp);
  EXPECT_EQ(driver.output_file_name, nullptr);
  EXPECT_EQ(t.em.trace_level, 0);
}

TEST(Switches, VerboseTwicePrintsTheBannerOnce) {
  // The flag is global and an earlier test may have set it, which would suppress the banner
  // expected here.
  driver.banner_printed = false;
  TestDecoder t;
  CommandLine line({"-verbose", "-debug"});
  ::testing::internal::CaptureStderr();
  apply_switches(t.d, line.count(), line.arguments(), false);
  apply_switches(t.d, line.count(), line.arguments(), true);  // the second pass prints none
  std::string printed = ::testing::internal::GetCapturedStderr();
  // Two switches raise the level to 2; it would be 4 if the second pass did not restart from zero.
  EXPECT_EQ(t.em.trace_level, 2);
  ASSERT_FALSE(printed.empty());
  EXPECT_EQ(printed.find('\n'), printed.size() - 1) << printed;  // one line
}

TEST(Switches, BadSwitchesPrintTheUsage) {
  // These fail for different reasons: abbreviations that are too short ("-ma", where "-max"
  // works), unknown words, missing values, and malformed values such as a scale without a slash.
  // "-dct f" could mean fast or float, so it is refused, while "FA" is accepted.
  const std::initializer_list<const char*> cases[] = {
      {"-m"},
      {"-ma"},
      {"-n"},
      {"-no"},
      {"-o"},
      {"-ou"},
      {"-out"},
      {"-"},
      {"-x"},
      {"-gifs"},
      {"-dct", "f"},
      {"-dct", "int2"},
      {"-dct"},
      {"-di", "n"},
      {"-dither", "x"},
      {"-colors"},
      {"-colors", "abc"},
      {"-maxmemory", "m"},
      {"-maxmemory"},
      {"-scale", "1"},
      {"-scale", "1:8"},
      {"-scale", "a/b"},
      {"-outfile"},
      {"-map"},
      {"-gif", "-zz", "a"},
  };
  for (const auto& args : cases) {
    std::string what;
    for (const char* a : args) what += std::string(a) + " ";
    // The usage exit would end the test program, so the statement runs in a child process. The
    // brackets are escaped because the expected text is a regular expression.
    EXPECT_EXIT(
        {
          TestDecoder t;
          CommandLine line(args);
          apply_switches(t.d, line.count(), line.arguments(), false);
        },
        ::testing::ExitedWithCode(1), "usage: tarnel \\[switches\\] inputfile outputfile")
        << what;
  }
}

// The file names: two after the switches, or one when -outfile named the output.
TEST(Switches, FileCountRule) {
  struct Case {
    std::string args;
    bool count_ok;
  };
  // Words are split at blanks, so an argument here cannot contain one.
  const Case cases[] = {
      {"", false},
      {"only.jpg", false},
      {"a.jpg b.bmp c.bmp", false},
      {"a.jpg -gif b.gif", false},  // parsing stops at the first file name
      {"-outfile o.bmp a.jpg", true},
      {"-outfile o.bmp a.jpg b.bmp", false},
      {"-outfile o.bmp", false},
      {"-gif a.jpg b.gif", true},
  };
  testing::ScratchDir dir;
  for (const Case& c : cases) {
    std::vector<std::string> words;
    std::istringstream in(c.args);
    for (std::string w; in >> w;) words.push_back(w);
    testing::RunResult r = testing::run_tarnel(words, dir);
    const std::string& printed = r.error_text;
    // Both kinds of row exit with 1, so the status cannot tell them apart; the message does.
    EXPECT_EQ(r.status, 1) << c.args;
    bool count_message =
        printed.find("must name one input and one output file") != std::string::npos;
    EXPECT_EQ(count_message, !c.count_ok) << c.args << ": " << printed;
    if (c.count_ok) {
      // The count was right; what stopped the run is the missing input file.
      EXPECT_EQ(printed, std::string(TARNEL_BINARY) + ": can't open a.jpg\n") << c.args;
    }
  }
  // A rejected line or a missing input must stop the run before the output is opened.
  EXPECT_TRUE(std::filesystem::is_empty(dir.path()));  // no output file was created either
}

}  // namespace
}  // namespace tarnel
