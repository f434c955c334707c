// Whole-program runs over damaged files, colour-space decisions, and images paged to
// temporary files.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "damage.h"
#include "e2e/reference_pipeline.h"
#include "e2e/run_tarnel.h"
#include "jpeg_builder.h"

namespace tarnel::testing {
namespace {
using namespace e2e;

// Builds JPEG files in memory, damages or relabels some of them, runs the program on each in a
// scratch directory, and checks exit status, message text, pixels and leftover temporary files. A
// plan is completed first and then encoded; build_jpeg returns the bytes with a layout, which
// tells the damage helpers and the last test where scans and markers lie. The tests expect status
// 0 for a run without warnings, 2 for one that warned but still wrote an image, and 1 for a fatal
// error.
TEST(DamagedFiles, TruncatedScanStillGivesAFullImageAndStatusTwo) {
  for (bool progressive : {false, true}) {
    JpegPlan plan = JpegPlan::color(40, 24, Sampling::s420);
    if (progressive) make_progressive(plan);
    BuiltJpeg jpeg = build_jpeg(plan, pattern_coefficients(plan));
    // The cut falls half-way into scan 0, so the progressive file loses its later scans as well.
    Bytes cut = truncate_scan_at_fraction(jpeg.bytes, jpeg.layout, 0, 0.5);
    ScratchDir dir;
    write_file(dir / "in.jpg", cut);
    RunResult r = run_tarnel({"-verbose", "in.jpg", "out.bmp"}, dir);
    EXPECT_EQ(r.status, 2) << r.error_text;
    // The first warning is the end of the file; the trace still runs to the end of the image.
    EXPECT_NE(r.error_text.find("Premature end of JPEG file\n"), std::string::npos);
    // The cut also removed the file's own end marker, so this trace line stems from the marker
    // that the source inserts at the end of the data.
    EXPECT_NE(r.error_text.find("End Of Image\n"), std::string::npos) << r.error_text;
    Picture img = read_bmp_pixels(read_file(dir / "out.bmp"));
    EXPECT_EQ(img.width, 40);
    EXPECT_EQ(img.height, 24);
    // Comparing with an empty list, not just a count, makes a failure print the names of the files
    // left over.
    EXPECT_EQ(temp_files(dir.path()), std::vector<std::string>{});
  }
}

TEST(DamagedFiles, WarningsAreCountedButOnlyTheFirstIsShown) {
  JpegPlan plan = JpegPlan::gray(64, 16);
  // One restart marker follows each MCU but the last: 64x16 gray is 8 x 2 = 16 blocks, hence 15
  // markers, enough for the two places damaged below.
  plan.restart_interval = 1;
  BuiltJpeg jpeg = build_jpeg(plan, pattern_coefficients(plan));
  // Renumber two restart markers: two separate damaged places.
  Bytes bad = renumber_rst(jpeg.bytes, jpeg.layout, 0, 2, 7);
  // The layout was recorded for the undamaged bytes. It still fits here because renumbering a
  // marker moves no other byte.
  bad = renumber_rst(bad, jpeg.layout, 0, 9, 3);
  ScratchDir dir;
  write_file(dir / "in.jpg", bad);
  RunResult quiet = run_tarnel({"in.jpg", "out.bmp"}, dir);
  EXPECT_EQ(quiet.status, 2);
  size_t lines = std::count(quiet.error_text.begin(), quiet.error_text.end(), '\n');
  EXPECT_EQ(lines, 1u) << quiet.error_text;
  // With three -v switches the later warnings are printed too, so they can be counted.
  RunResult loud = run_tarnel({"-v", "-v", "-v", "in.jpg", "out.bmp"}, dir);
  EXPECT_EQ(loud.status, 2);
  size_t warnings = 0;
  // The ++p steps past the start of the last match; without it find would return the same position
  // for ever.
  for (size_t p = 0; (p = loud.error_text.find("Corrupt JPEG data", p)) != std::string::npos; ++p) {
    ++warnings;
  }
  // This is a lower bound, so that one damaged place may give more than one warning.
  EXPECT_GE(warnings, 2u) << loud.error_text;
}

// One row pairs what a file says about its colours with the decision expected from the decoder.
struct ColorCase {
  const char* name;
  int ids[3];
  bool jfif;
  int adobe_transform;  // -1: no Adobe marker
  bool rgb_file;        // decoded without a colour transform
  // When set, the expected exit status changes from 0 to 2 and the warning must be the whole error
  // text.
  bool unknown_transform_warning;
};

// The rows fix an order of precedence: a JFIF marker outranks the identifiers 82 71 66, Adobe
// transform 0 outranks the identifiers 1 2 3, and the identifiers decide when neither marker is
// there.
TEST(ColorSpaces, MarkersAndIdentifiersDecideTheTransform) {
  const ColorCase cases[] = {
      {"JFIF beats RGB identifiers", {82, 71, 66}, true, -1, false, false},
      {"Adobe transform 0 is RGB", {1, 2, 3}, false, 0, true, false},
      {"Adobe transform 1 is YCbCr", {1, 2, 3}, false, 1, false, false},
      {"Adobe transform 5 warns", {1, 2, 3}, false, 5, false, true},
      {"identifiers R G B", {82, 71, 66}, false, -1, true, false},
      {"identifiers 1 2 3", {1, 2, 3}, false, -1, false, false},
      {"other identifiers", {0, 1, 2}, false, -1, false, false},
  };
  for (const ColorCase& c : cases) {
    JpegPlan plan = JpegPlan::color(19, 11, Sampling::s444);
    for (int i = 0; i < 3; ++i) plan.components[i].id = c.ids[i];
    // A color plan starts out with a JFIF marker. It has to go in the other rows, or it would
    // settle the matter before the identifiers count.
    if (!c.jfif) plan.jfif.reset();
    // The test is for >= 0 because transform 0 is a real value that needs its marker; only -1
    // leaves the marker out.
    if (c.adobe_transform >= 0)
      plan.adobe = AdobeInfo{100, 0, 0, static_cast<uint8_t>(c.adobe_transform)};
    Coefficients coefs = pattern_coefficients(plan, 3);
    BuiltJpeg jpeg = build_jpeg(plan, coefs);
    ScratchDir dir;
    write_file(dir / "in.jpg", jpeg.bytes);
    RunResult r = run_tarnel({"in.jpg", "out.bmp"}, dir);
    EXPECT_EQ(r.status, c.unknown_transform_warning ? 2 : 0) << c.name << ": " << r.error_text;
    if (c.unknown_transform_warning) {
      EXPECT_EQ(r.error_text, "Unknown Adobe color transform code 5\n");
    }
    Picture got = read_bmp_pixels(read_file(dir / "out.bmp"));
    // The third flag hands the model the expected decision, so a wrong transform shows up as
    // different samples. With 4:4:4 sampling, chroma upsampling plays no part in the result.
    Picture want =
        reference_output(plan, expected_coefficients_after(plan, coefs), {true, false, c.rgb_file});
    EXPECT_EQ(got.samples, want.samples) << c.name;
  }
}

TEST(ColorSpaces, UnrecognizedIdentifiersAreTracedNotWarned) {
  JpegPlan plan = JpegPlan::color(8, 8, Sampling::s444);
  plan.jfif.reset();
  for (int i = 0; i < 3; ++i) plan.components[i].id = i;
  ScratchDir dir;
  write_file(dir / "in.jpg", build_jpeg(plan, pattern_coefficients(plan)).bytes);
  RunResult r = run_tarnel({"-v", "in.jpg", "out.bmp"}, dir);
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.error_text.find("Unrecognized component IDs 0 1 2, assuming YCbCr\n"),
            std::string::npos);
}

TEST(ColorSpaces, FourComponentOutputIsRefusedByEveryWriter) {
  JpegPlan plan = JpegPlan::cmyk(8, 8);
  ScratchDir dir;
  write_file(dir / "in.jpg", build_jpeg(plan, pattern_coefficients(plan)).bytes);
  const std::pair<const char*, const char*> cases[] = {
      {"-bmp", "BMP output must be grayscale or RGB\n"},
      {"-os2", "BMP output must be grayscale or RGB\n"},
      {"-gif", "GIF output must be grayscale or RGB\n"},
      {"-targa", "Targa output must be grayscale or RGB\n"},
  };
  for (const auto& [format, message] : cases) {
    RunResult r = run_tarnel({format, "in.jpg", "out"}, dir);
    EXPECT_EQ(r.status, 1) << format;
    // The whole text is compared, so a refusal may not bring any further message with it.
    EXPECT_EQ(r.error_text, message) << format;
  }
}

TEST(Os2Layout, SamePixelsAsTheWindowsLayout) {
  JpegPlan plan = JpegPlan::color(21, 13, Sampling::s420);
  Coefficients coefs = pattern_coefficients(plan, 5);
  ScratchDir dir;
  write_file(dir / "in.jpg", build_jpeg(plan, coefs).bytes);
  // BMP is the default format, so -bmp leaves the colour output as it is, while -grayscale covers
  // the gray layout.
  for (const char* extra : {"-bmp", "-grayscale"}) {
    // Both passes write the same two names. The assertion stops the test before a file from the
    // first pass could be read as the result of the second.
    ASSERT_EQ(run_tarnel({extra, "in.jpg", "w.bmp"}, dir).status, 0);
    ASSERT_EQ(run_tarnel({extra, "-os2", "in.jpg", "o.bmp"}, dir).status, 0);
    Picture w = read_bmp_pixels(read_file(dir / "w.bmp"));
    Picture o = read_bmp_pixels(read_file(dir / "o.bmp"));
    // Samples alone do not show the shape: 21x13 and 13x21 have the same number of them.
    EXPECT_EQ(o.width, 21);
    EXPECT_EQ(o.height, 13);
    EXPECT_EQ(o.samples, w.samples) << extra;
  }
}

// A budget of 1000 bytes pages every whole-image buffer to temporary files; the output must not
// change by a byte, and no temporary file may remain.
TEST(PagedImages, TinyBudgetGivesTheSameBytes) {
  JpegPlan progressive = JpegPlan::color(300, 200, Sampling::s420);
  make_progressive(progressive);
  JpegPlan baseline = JpegPlan::color(300, 200, Sampling::s422);
  struct Case {
    const JpegPlan* plan;
    const char* format;
    const char* output;
  } cases[] = {{&progressive, "-bmp", "out.bmp"},
               {&baseline, "-bmp", "out.bmp"},
               {&baseline, "-gif", "out.gif"},
               {&progressive, "-gif", "out.gif"}};
  for (const Case& c : cases) {
    // As RGB, 300 x 200 pixels take 180000 bytes, far beyond the budget of 1000.
    Image picture = synthetic_image(300, 200, 3);
    BuiltJpeg jpeg = build_jpeg(*c.plan, picture, ColorTransform::RgbToYcbcr);
    ScratchDir dir;
    write_file(dir / "in.jpg", jpeg.bytes);
    ASSERT_EQ(run_tarnel({c.format, "in.jpg", c.output}, dir).status, 0);
    // The paged run overwrites this file, so the reference bytes must be read before it starts.
    Bytes in_memory = read_file(dir / c.output);
    RunResult paged =
        run_tarnel({"-verbose", "-maxmemory", "1", c.format, "in.jpg", c.output}, dir);
    ASSERT_EQ(paged.status, 0) << paged.error_text;
    EXPECT_EQ(read_file(dir / c.output), in_memory) << c.format;
    // Equal bytes would prove nothing if the buffers had stayed in memory; this line shows that
    // paging took place. The path starts with ./ as the run is given no TMP.
    EXPECT_NE(paged.error_text.find("Opened temporary file ./JPG001.TMP\n"), std::string::npos)
        << paged.error_text;
    EXPECT_NE(paged.error_text.find("Closed temporary file ./JPG001.TMP\n"), std::string::npos);
    EXPECT_EQ(temp_files(dir.path()), std::vector<std::string>{});

    // The same limit now comes from the environment. There is no trace in this run, so just the
    // output and the cleanup are checked.
    RunResult env = run_tarnel({c.format, "in.jpg", c.output}, dir, "JPEGMEM=1");
    ASSERT_EQ(env.status, 0);
    EXPECT_EQ(read_file(dir / c.output), in_memory);
    EXPECT_EQ(temp_files(dir.path()), std::vector<std::string>{});
  }
}

TEST(PagedImages, TemporaryFilesGoToTmpAndVanishAfterAFatalError) {
  // A progressive file whose second scan is invalid stops while the image is being read into
  // its paged coefficient buffer.
  JpegPlan plan = JpegPlan::color(64, 64, Sampling::s444);
  // 64x64 at 4:4:4 gives 3 x 64 blocks of 64 coefficients, 12288 in all, which exceeds 1000 bytes
  // even at one byte each.
  make_progressive(plan);
  BuiltJpeg jpeg = build_jpeg(plan, pattern_coefficients(plan));
  // Break Se of the second SOS (an AC scan) to 64: "Invalid progressive parameters".
  size_t sos = jpeg.layout.markers[jpeg.layout.scans[1].sos_index].offset;
  Bytes bad = jpeg.bytes;
  // The big-endian length follows the two marker bytes and counts itself but not the marker.
  size_t length = static_cast<size_t>(bad[sos + 2] << 8 | bad[sos + 3]);
  // With one component the length is 8, so the index is sos + 8 in a segment that ends before sos
  // + 10. Coefficient indices stop at 63, which makes 64 the smallest invalid value.
  bad[sos + 2 + length - 2] = 64;  // Se is the second to last byte of the segment
  ScratchDir dir;
  // The directory holds nothing but temporary files, so the emptiness check at the end is not
  // disturbed by in.jpg or out.bmp.
  std::filesystem::create_directory(dir / "tmp");
  write_file(dir / "in.jpg", bad);
  RunResult r = run_tarnel({"-verbose", "-maxmemory", "1", "in.jpg", "out.bmp"}, dir,
                           "TMP=" + (dir / "tmp").string());
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.error_text.find("Opened temporary file " + (dir / "tmp").string() + "/JPG001.TMP"),
            std::string::npos)
      << r.error_text;
  EXPECT_NE(r.error_text.find("Invalid progressive parameters Ss="), std::string::npos);
  EXPECT_TRUE(std::filesystem::is_empty(dir / "tmp"));
}

}  // namespace
}  // namespace tarnel::testing
