// Whole-program runs on DC-only images: output geometry for every scale fraction, and exact
// samples for every scale, IDCT method, sampling layout and upsampling path.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "e2e/output_files.h"

namespace tarnel::testing {
namespace {

using namespace outputs;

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
  JpegPlan plan = JpegPlan::color(width, height, Sampling::s420);
  if (kind == "420 progressive") make_progressive(plan);
  return plan;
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
  // The GIF and Targa writers take the same scaled size.
  Decoded gif = decode(img.bytes, {"-scale", "1/8", "-gif"});
  ASSERT_EQ(gif.run.status, 0) << gif.run.error_text;
  GifFile g = read_gif(gif.file);
  EXPECT_EQ(g.width, 13u);
  EXPECT_EQ(g.height, 10u);
  Decoded targa = decode(img.bytes, {"-scale", "1/8", "-targa"});
  ASSERT_EQ(targa.run.status, 0) << targa.run.error_text;
  ASSERT_EQ(targa.file.size(), 18u + 13 * 10 * 3);
  EXPECT_EQ(u16le(targa.file, 12), 13u);
  EXPECT_EQ(u16le(targa.file, 14), 10u);
}

// Every scale, every method. The reduced sizes ignore -dct; only the full-size fast routine
// rounds differently, and it also serves 4:2:0 chroma at 1/2, which the IDCT enlarges to 8 × 8
// (4 × 4 at 1/4, 2 × 2 at 1/8) so that it covers the luminance's area without upsampling.
// 4:2:2 and full-size 4:2:0 without smoothing go through merged upsampling.
TEST(ScaledOutput, DcOnlyBlocksAtEveryScaleAndMethod) {
  struct Case {
    const char* kind;
    int width, height;
    bool nosmooth, grayscale_output;
  };
  const Case cases[] = {
      {"gray", 37, 29, false, false},
      {"444", 37, 29, false, false},
      {"420", 37, 29, true, false},
      {"422", 45, 21, true, false},
      {"420", 37, 29, false, true},  // the luminance alone; chroma is never decoded into samples
      {"420 progressive", 37, 29, true, false},
  };
  for (const Case& c : cases) {
    DcImage img = make_dc_image(plan_for(c.kind, c.width, c.height), 5, varied_dc);
    for (int scale : {1, 2, 4, 8}) {
      for (const char* method : {"int", "fast", "float"}) {
        SCOPED_TRACE(std::string(c.kind) + (c.grayscale_output ? " -grayscale" : "") + " 1/" +
                     std::to_string(scale) + " -dct " + method);
        std::vector<std::string> sw = {"-scale", "1/" + std::to_string(scale), "-dct", method};
        if (c.nosmooth) sw.push_back("-nosmooth");
        if (c.grayscale_output) sw.push_back("-grayscale");
        Picture want = expected_dc_picture(img, scale, std::string(method) == "fast",
                                           std::string(c.kind) == "gray" || c.grayscale_output);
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

// Blocks full of AC coefficients: the fast and floating-point routines stay within a few levels
// of the accurate one, and the reduced sizes stay close to the mean of the full-size pixels they
// stand for. A wrong sign, a lost term or a coefficient read from the wrong position is far
// outside these bounds (the exact values of each routine are the IDCT unit tests' business).
TEST(ScaledOutput, DetailedBlocksAgreeAcrossRoutines) {
  JpegPlan plan = JpegPlan::gray(96, 64);
  QuantTableDef table;
  table.values.fill(3);
  plan.quant_tables[0] = table;
  Coefficients coefs = pattern_coefficients(plan);
  for (Block& b : coefs[0]) {
    for (int16_t& v : b) v = static_cast<int16_t>(v / 2);
  }
  Bytes jpeg = build_jpeg(plan, coefs).bytes;
  Picture accurate = decoded_picture(decode(jpeg, {}));
  ASSERT_EQ(accurate.samples.size(), 96u * 64u);
  struct Method {
    const char* name;
    int largest;
    double mean;
  };
  for (const Method& m : {Method{"float", 2, 0.2}, Method{"fast", 6, 1.5}}) {
    SCOPED_TRACE(m.name);
    Difference d = difference(decoded_picture(decode(jpeg, {"-dct", m.name})), accurate);
    EXPECT_LE(d.largest, m.largest);
    EXPECT_LT(d.mean, m.mean);
  }
  for (int scale : {2, 4, 8}) {
    SCOPED_TRACE(scale);
    Picture reduced = decoded_picture(decode(jpeg, {"-scale", "1/" + std::to_string(scale)}));
    Picture box{96 / scale, 64 / scale, 1, {}};
    for (int y = 0; y < box.height; ++y) {
      for (int x = 0; x < box.width; ++x) {
        int sum = 0;
        for (int yy = y * scale; yy < (y + 1) * scale; ++yy) {
          for (int xx = x * scale; xx < (x + 1) * scale; ++xx) sum += *accurate.at(xx, yy);
        }
        int n = scale * scale;
        box.samples.push_back(static_cast<uint8_t>((sum + n / 2) / n));
      }
    }
    Difference d = difference(reduced, box);
    EXPECT_LE(d.largest, 12);
    EXPECT_LT(d.mean, 0.5);
  }
}

// Merged upsampling (4:2:0 and 4:2:2 without smoothing, odd width and height). Luminance with
// detail inside every block (AC coefficients) and DC-only chroma: the output must pair each
// luminance sample, taken from the same file's grayscale output, with the chroma of its group, row
// by row (in 4:2:0 rows 2g and 2g + 1 share chroma row g).
TEST(MergedUpsampling, PairsEveryLuminanceSampleWithItsChroma) {
  for (Sampling sampling : {Sampling::s420, Sampling::s422}) {
    JpegPlan plan = JpegPlan::color(37, 29, sampling);
    QuantTableDef luma, chroma;
    luma.values.fill(1);
    chroma.values.fill(5);
    plan.quant_tables = {luma, chroma, std::nullopt, std::nullopt};
    Coefficients coefs = pattern_coefficients(plan);
    for (int c = 1; c < 3; ++c) {
      ComponentGeometry g = component_geometry(plan, c);
      for (int i = 0; i < g.real_blocks(); ++i) {
        Block b{};
        b[0] = static_cast<int16_t>(varied_dc(c, i % g.width_blocks, i / g.width_blocks));
        coefs[static_cast<size_t>(c)][static_cast<size_t>(i)] = b;
      }
    }
    Bytes jpeg = build_jpeg(plan, coefs).bytes;
    for (const char* method : {"int", "fast"}) {
      SCOPED_TRACE(std::string(sampling == Sampling::s420 ? "420 " : "422 ") + method);
      Picture luminance = decoded_picture(decode(jpeg, {"-grayscale", "-dct", method}));
      Picture got = decoded_picture(decode(jpeg, {"-nosmooth", "-dct", method}));
      ASSERT_EQ(luminance.samples.size(), 37u * 29u);
      Picture want{37, 29, 3, {}};
      const int rows_per_chroma = sampling == Sampling::s420 ? 16 : 8;
      for (int y = 0; y < 29; ++y) {
        for (int x = 0; x < 37; ++x) {
          int cb = flat_sample(varied_dc(1, x / 16, y / rows_per_chroma), 5, method[0] == 'f');
          int cr = flat_sample(varied_dc(2, x / 16, y / rows_per_chroma), 5, method[0] == 'f');
          auto rgb = ycc_to_rgb(*luminance.at(x, y), cb, cr);
          want.samples.insert(want.samples.end(), rgb.begin(), rgb.end());
        }
      }
      EXPECT_TRUE(same_picture(got, want));
    }
  }
}

}  // namespace
}  // namespace tarnel::testing
