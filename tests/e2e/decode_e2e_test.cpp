// Whole-program runs: builder-made JPEG files decoded by the tarnel binary, compared with an
// independent model of the expected output.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "e2e/reference_pipeline.h"
#include "e2e/run_tarnel.h"
#include "jpeg_builder.h"

namespace tarnel::testing {
namespace {
using namespace e2e;

// Turns each table row into a JPEG plan, encodes known coefficients with it, and decodes the file
// under several switch combinations, comparing each result with reference_output. The plan must be
// complete before coefficients are made, because the file and the model's input are both derived
// from it.
struct DecodeCase {
  const char* name;
  int width, height;
  Sampling sampling;
  bool gray_file;
  bool progressive;
  int restart_interval;
  bool from_image = false;  // coefficients of a smooth synthetic picture instead of a pattern
};

class DecodeToBmp : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(DecodeToBmp, MatchesTheModelPixelForPixel) {
  const DecodeCase& c = GetParam();
  // Gray files ignore the sampling field; their rows fill it with s444.
  JpegPlan plan = c.gray_file ? JpegPlan::gray(c.width, c.height)
                              : JpegPlan::color(c.width, c.height, c.sampling);
  plan.restart_interval = c.restart_interval;
  if (c.progressive) make_progressive(plan);
  Coefficients coefs = pattern_coefficients(plan, 7);
  if (c.from_image) {
    Image picture = synthetic_image(c.width, c.height, c.gray_file ? 1 : 3);
    coefs = image_coefficients(plan, picture,
                               c.gray_file ? ColorTransform::None : ColorTransform::RgbToYcbcr);
  }
  BuiltJpeg jpeg = build_jpeg(plan, coefs);
  // Computed once for all variants, since the switches affect only the steps after coefficient
  // decoding.
  Coefficients decoded = expected_coefficients_after(plan, coefs);

  ScratchDir dir;
  write_file(dir / "in.jpg", jpeg.bytes);
  // Bit 0 turns smoothing off and bit 1 forces gray, so variant 3 passes both switches. Gray files
  // skip variants 2 and 3.
  for (int variant = 0; variant < 4; ++variant) {
    bool smooth = (variant & 1) == 0;
    bool grayscale = (variant & 2) != 0;
    if (c.gray_file && grayscale) continue;
    std::vector<std::string> args;
    if (!smooth) args.push_back("-nosmooth");
    if (grayscale) args.push_back("-grayscale");
    args.push_back("in.jpg");
    args.push_back("out.bmp");
    RunResult r = run_tarnel(args, dir);
    // The variants share out.bmp, so a failed run must stop here or the previous picture would be
    // compared.
    ASSERT_EQ(r.status, 0) << c.name << " variant " << variant << ": " << r.error_text;
    Picture got = read_bmp_pixels(read_file(dir / "out.bmp"));
    Picture want = reference_output(plan, decoded, {smooth, grayscale, false});
    EXPECT_EQ(describe_difference(got, want), "")
        << c.name << " smooth=" << smooth << " grayscale=" << grayscale;
  }
}

// Many sizes leave partly filled MCUs: 17x9 at 4:2:0 needs two 16-pixel columns, the second
// holding one pixel column. At 37x41 there are 3 x 3 MCUs, so interval 3 restarts after each MCU
// row.
const DecodeCase kCases[] = {
    {"gray 1x1", 1, 1, Sampling::s444, true, false, 0},
    {"gray 33x20", 33, 20, Sampling::s444, true, false, 0},
    {"444 17x9", 17, 9, Sampling::s444, false, false, 0},
    {"422 17x9", 17, 9, Sampling::s422, false, false, 0},
    {"420 17x9", 17, 9, Sampling::s420, false, false, 0},
    {"420 1x1", 1, 1, Sampling::s420, false, false, 0},
    {"420 64x48", 64, 48, Sampling::s420, false, false, 0},
    {"420 37x41 restarts", 37, 41, Sampling::s420, false, false, 3},
    {"440 23x30", 23, 30, Sampling::s440, false, false, 0},
    {"411 45x13", 45, 13, Sampling::s411, false, false, 0},
    {"422 4x50", 4, 50, Sampling::s422, false, false, 1},
    {"420 progressive 35x27", 35, 27, Sampling::s420, false, true, 0},
    {"444 progressive 16x16 restarts", 16, 16, Sampling::s444, false, true, 2},
    {"gray progressive 19x7", 19, 7, Sampling::s444, true, true, 0},
    {"picture 420 97x61", 97, 61, Sampling::s420, false, false, 0, true},
    {"picture 422 progressive 50x33", 50, 33, Sampling::s422, false, true, 4, true},
    {"picture gray 40x24", 40, 24, Sampling::s444, true, false, 0, true},
};

// Test names may hold only letters, digits and underscores, and must be unique: "gray 1x1" becomes
// gray_1x1, so rows must differ in more than punctuation.
INSTANTIATE_TEST_SUITE_P(Samplings, DecodeToBmp, ::testing::ValuesIn(kCases), [](const auto& info) {
  std::string n = info.param.name;
  for (char& ch : n) {
    if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
  }
  return n;
});

}  // namespace
}  // namespace tarnel::testing
