// Whole-program runs on DC-only images: output geometry for every scale fraction, and exact
// samples for every scale, IDCT method, sampling layout and upsampling path.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "e2e/output_files.h"

namespace tarnel::testing {
namespace {

// Block DC values spread over the clamped range at both ends: with q = 5 the luminance reaches
// dequantized values of ±1200 (samples clamp at 0 and 255) and every residue modulo 8 occurs.
int varied_dc(int c, int bx, int by) {
  int v = (bx * 37 + by * 61 + c * 89) % 97;
  return (v - 48) * (c == 0 ? 5 : 6);
}

JpegPlan plan_for(const std::string& kind, int width, int height) {
  if (kind == "gray") return JpegPlan::gray(width, height);
  if (kind == "444") return JpegPlan::color(width, height, Sampling::s444);
  if (kind == "422") return JpegPlan::color(width, height, Sampling::s422);
  return JpegPlan::color(width, height, Sampling::s420);
}

Picture decoded_picture(const Decoded& d) {
  EXPECT_EQ(d.run.status, 0) << d.run.error_text;
  if (d.file.empty()) return {};
  BmpFile b = parse_bmp(d.file);
  return b.pixels;
}

TEST(ScaledOutput, GeometryFollowsTheScaleFraction) {
  // Any fraction up to 1/8 gives 1/8, up to 1/4 gives 1/4, up to 1/2 gives 1/2; never larger.
  struct Case {
    const char* fraction;
    int width, height, scale;
  };
  const Case cases[] = {
      {"1/8", 13, 10, 8}, {"1/5", 25, 19, 4}, {"1/4", 25, 19, 4},  {"1/3", 50, 38, 2},
      {"3/8", 50, 38, 2}, {"1/2", 50, 38, 2}, {"1/1", 100, 75, 1}, {"2/1", 100, 75, 1},
  };
  DcImage img = make_dc_image(plan_for("420", 100, 75), 5, varied_dc);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fraction);
    Decoded d = decode(img.bytes, {"-scale", c.fraction, "-nosmooth"});
    ASSERT_EQ(d.run.status, 0) << d.run.error_text;
    ASSERT_GE(d.file.size(), 54u);
    EXPECT_EQ(u32le(d.file, 18), static_cast<uint32_t>(c.width));
    EXPECT_EQ(u32le(d.file, 22), static_cast<uint32_t>(c.height));
    EXPECT_TRUE(same_picture(decoded_picture(d), expected_dc_picture(img, c.scale, false, false)));
  }
}

// Every scale, every method. The reduced sizes ignore -dct; only the full-size fast routine
// rounds differently, and it also serves 4:2:0 chroma at 1/2, which the IDCT enlarges to 8 × 8
// (4 × 4 at 1/4, 2 × 2 at 1/8) so that it covers the luminance's area without upsampling.
TEST(ScaledOutput, DcOnlyBlocksAtEveryScaleAndMethod) {
  struct Case {
    const char* kind;
    int width, height;
    bool nosmooth;
  };
  const Case cases[] = {
      {"gray", 37, 29, false},
      {"444", 37, 29, false},
      {"420", 37, 29, true},
      {"422", 45, 21, true},
  };
  for (const Case& c : cases) {
    DcImage img = make_dc_image(plan_for(c.kind, c.width, c.height), 5, varied_dc);
    for (int scale : {1, 2, 4, 8}) {
      for (const char* method : {"int", "fast", "float"}) {
        SCOPED_TRACE(std::string(c.kind) + " 1/" + std::to_string(scale) + " -dct " + method);
        std::vector<std::string> sw = {"-scale", "1/" + std::to_string(scale), "-dct", method};
        if (c.nosmooth) sw.push_back("-nosmooth");
        Picture want = expected_dc_picture(img, scale, std::string(method) == "fast",
                                           std::string(c.kind) == "gray");
        EXPECT_TRUE(same_picture(decoded_picture(decode(img.bytes, sw)), want));
      }
    }
  }
}

// With smooth upsampling on, 4:2:0 output that needs no upsampling (chroma enlarged inside the
// IDCT) is still exact; so is full-size output whose chroma is flat over the whole image.
TEST(ScaledOutput, SmoothUpsamplingWhereItChangesNothing) {
  DcImage varied = make_dc_image(plan_for("420", 50, 34), 5, varied_dc);
  for (int scale : {2, 4, 8}) {
    SCOPED_TRACE(scale);
    Decoded d = decode(varied.bytes, {"-scale", "1/" + std::to_string(scale)});
    EXPECT_TRUE(same_picture(decoded_picture(d), expected_dc_picture(varied, scale, false, false)));
  }
  DcImage flat_chroma = make_dc_image(plan_for("420", 50, 34), 5, [](int c, int bx, int by) {
    return c == 0 ? varied_dc(0, bx, by) : (c == 1 ? -70 : 45);
  });
  EXPECT_TRUE(same_picture(decoded_picture(decode(flat_chroma.bytes, {})),
                           expected_dc_picture(flat_chroma, 1, false, false)));
}

// The worked values: q 16 with DC 10 gives 148 from every routine; q 4 with DC -1 gives 128,
// except from the full-size fast integer routine (-4 × 4 >> 5 = -1: 127).
TEST(ScaledOutput, FlatImagesGiveTheWorkedValues) {
  struct Case {
    int q, dc;
    int value, fast_full_size_value;
  };
  const Case cases[] = {{16, 10, 148, 148}, {4, -1, 128, 127}};
  for (const Case& c : cases) {
    for (const char* kind : {"gray", "444"}) {
      DcImage img = make_dc_image(plan_for(kind, 16, 16), c.q,
                                  [&](int comp, int, int) { return comp == 0 ? c.dc : 0; });
      for (int scale : {1, 2, 4, 8}) {
        for (const char* method : {"int", "fast", "float"}) {
          SCOPED_TRACE(std::string(kind) + " q " + std::to_string(c.q) + " 1/" +
                       std::to_string(scale) + " -dct " + method);
          Picture got = decoded_picture(
              decode(img.bytes, {"-scale", "1/" + std::to_string(scale), "-dct", method}));
          int want = scale == 1 && std::string(method) == "fast" ? c.fast_full_size_value : c.value;
          EXPECT_EQ(got.width, 16 / scale);
          EXPECT_EQ(got.height, 16 / scale);
          EXPECT_EQ(got.samples, Bytes(got.samples.size(), static_cast<uint8_t>(want)));
          EXPECT_FALSE(got.samples.empty());
        }
      }
    }
  }
}

// Merged upsampling (4:2:0 and 4:2:2 without smoothing): every output pixel is its luminance
// sample converted with the chroma sample of its 2 × 2 or 2 × 1 group. Odd widths and heights
// end on a half group: the last column uses the last chroma sample, and a 4:2:0 image of odd
// height computes one row more than it delivers.
TEST(MergedUpsampling, EqualsReplicationAndConversion) {
  struct Case {
    const char* kind;
    int width, height, scale;
  };
  const Case cases[] = {
      {"420", 37, 29, 1},
      {"420", 64, 32, 1},
      {"422", 37, 29, 1},
      {"422", 45, 21, 2},
  };
  for (const Case& c : cases) {
    DcImage img = make_dc_image(plan_for(c.kind, c.width, c.height), 5, varied_dc);
    for (const char* method : {"int", "fast", "float"}) {
      SCOPED_TRACE(std::string(c.kind) + " " + std::to_string(c.width) + "x" +
                   std::to_string(c.height) + " 1/" + std::to_string(c.scale) + " " + method);
      Decoded d = decode(img.bytes,
                         {"-nosmooth", "-dct", method, "-scale", "1/" + std::to_string(c.scale)});
      EXPECT_TRUE(same_picture(
          decoded_picture(d),
          expected_dc_picture(img, c.scale, std::string(method) == "fast" && c.scale == 1, false)));
    }
  }
}

}  // namespace
}  // namespace tarnel::testing
