/*
 * Exercises the color conversion step on single rows of samples and compares the result with
 * hand-worked values or the floating-point formula. The conversion tests share one path: a
 * TestDecoder gets its geometry and color spaces, create_color_converter picks a conversion and
 * sets the output counts, and convert_one_row then runs the installed converter. That order
 * matters, because the helper relies on both the scaled width and the converter being in place.
 * The table test bypasses this path and builds the lookup tables directly, and the refusal test
 * expects the creation step itself to fail. Decoders are never shared between tests or table
 * cases.
 */
#include <cmath>
#include <cstdlib>
#include <vector>

#include "postproc/ycc_tables.h"
#include "postproc_fixture.h"

namespace tarnel {
namespace {

using testing::Geometry;
using testing::Plane;
using testing::set_geometry;
using testing::TestDecoder;

// Converts one row of `width` pixels given as per-component samples.
std::vector<Sample> convert_one_row(TestDecoder& t, const std::vector<std::vector<Sample>>& comps,
                                    int pixel_samples) {
  Decompressor& d = t.d;
  std::vector<Plane> planes;
  for (const auto& c : comps) {
    // Each plane is three rows high but only the last is filled, so a converter that ignored the
    // starting row would read row 0 and miss the samples.
    planes.emplace_back(static_cast<int>(c.size()), 3);
    std::copy(c.begin(), c.end(), planes.back().row(2));  // row_offset 2 is used below
  }
  // Arrays are taken only after the last plane is added, since growth of the vector can move the
  // Plane objects.
  std::vector<SampleArray> image;
  for (auto& p : planes) image.push_back(p.array());
  // The width comes from the decoder, not from the sample lists, so the two must agree. The one
  // extra sample is a guard: it must still hold 0xEE after the call, and is then removed so that
  // callers can compare whole rows.
  std::vector<Sample> out(static_cast<size_t>(d.scaled_width) * pixel_samples + 1, 0xEE);
  SampleRow out_row = out.data();
  d.color_converter->convert_rows(d, image.data(), 2, &out_row, 1);
  EXPECT_EQ(out.back(), 0xEE) << "wrote past the row";
  out.pop_back();
  return out;
}

TEST(ColorConverterTables, EdgeEntriesAndAgreementWithTheFormula) {
  TestDecoder t;
  YccTables tables{};
  build_ycc_tables(t.d, tables);
  EXPECT_EQ(tables.cr_to_r[255], 178);  // (91881 x 127 + 32768) >> 16
  // -14831872 / 65536 is about -226.3, and the shift rounds down to -227, within 0.5 of 1.772 x
  // -128 = -226.8. Division that truncates would give -226 and miss that tolerance.
  EXPECT_EQ(tables.cb_to_b[0], -227);   // arithmetic shift of -14831872
  EXPECT_EQ(tables.cr_to_r[128], 0);
  // Green entries keep their 16 fraction bits. Neutral chroma therefore yields 32768, one half,
  // which rounds the sum of both green terms when it is shifted.
  EXPECT_EQ(tables.cb_to_g[128], 32768);
  for (int i = 0; i < 256; ++i) {
    const double x = i - 128;
    EXPECT_NEAR(tables.cr_to_r[i], 1.402 * x, 0.5) << i;
    EXPECT_NEAR(tables.cb_to_b[i], 1.772 * x, 0.5) << i;
  }
}

TEST(ColorConverter, YccToRgbMatchesTheJfifFormulaWithinRounding) {
  TestDecoder t;
  set_geometry(t, {256, 1, {{1, 1}, {1, 1}, {1, 1}}});
  create_color_converter(t.d);
  EXPECT_EQ(t.d.output_color_components, 3);
  std::vector<Sample> y(256), cb(256), cr(256);
  testing::SampleNoise noise;
  for (int j = 0; j < 256; ++j) {
    y[j] = noise.next();
    cb[j] = noise.next();
    cr[j] = noise.next();
  }
  // The documented corner cases: grey stays grey, and both ends clamp.
  y[0] = cb[0] = cr[0] = 128;
  y[1] = 255, cb[1] = 128, cr[1] = 255;
  y[2] = 0, cb[2] = 0, cr[2] = 128;
  const std::vector<Sample> rgb = convert_one_row(t, {y, cb, cr}, 3);
  EXPECT_EQ((std::vector<Sample>(rgb.begin(), rgb.begin() + 3)),
            (std::vector<Sample>{128, 128, 128}));
  // Index 3 is the red of pixel 1, where 255 + 178 = 433 clamps to 255. Index 8 is the blue of
  // pixel 2, where 0 - 227 clamps to 0.
  EXPECT_EQ(rgb[3], 255);
  EXPECT_EQ(rgb[8], 0);
  auto clamp = [](double v) { return std::fmin(255.0, std::fmax(0.0, v)); };
  for (int j = 0; j < 256; ++j) {
    const double r = clamp(y[j] + 1.402 * (cr[j] - 128));
    const double g = clamp(y[j] - 0.34414 * (cb[j] - 128) - 0.71414 * (cr[j] - 128));
    const double b = clamp(y[j] + 1.772 * (cb[j] - 128));
    // Rounding to the nearest integer accounts for up to 0.5; the other 0.01 allows for
    // fixed-point factors that differ slightly from these decimals, such as 46802 / 65536 for
    // 0.71414.
    EXPECT_NEAR(rgb[3 * j], r, 0.51) << j;
    EXPECT_NEAR(rgb[3 * j + 1], g, 0.51) << j;
    EXPECT_NEAR(rgb[3 * j + 2], b, 0.51) << j;
  }
}

TEST(ColorConverter, YcckToCmykInvertsAndPassesBlackThrough) {
  TestDecoder t;
  set_geometry(t, {2, 1, {{1, 1}, {1, 1}, {1, 1}, {1, 1}}, ColorSpace::YCCK, ColorSpace::CMYK});
  create_color_converter(t.d);
  EXPECT_EQ(t.d.output_color_components, 4);
  // Pixel 1: Y 200, Cr 255: red 200 + 178 clamps to 255, so cyan is 0; green is
  // 200 + ((32768 - 46802 x 127) >> 16) = 200 - 91 = 109, magenta 146; yellow 255 - 200.
  EXPECT_EQ(convert_one_row(t, {{0, 200}, {128, 128}, {128, 255}, {77, 9}}, 4),
            (std::vector<Sample>{255, 255, 255, 77, 0, 146, 55, 9}));
}

TEST(ColorConverter, GrayscaleFromYccCopiesLuminanceAndDropsChroma) {
  TestDecoder t;
  set_geometry(t, {3, 1, {{2, 2}, {1, 1}, {1, 1}}, ColorSpace::YCbCr, ColorSpace::Grayscale});
  create_color_converter(t.d);
  EXPECT_EQ(t.d.output_color_components, 1);
  EXPECT_EQ(t.d.output_pixel_components, 1);
  EXPECT_TRUE(t.d.components[0].needed);
  EXPECT_FALSE(t.d.components[1].needed);
  EXPECT_FALSE(t.d.components[2].needed);
  // The chroma planes have no columns, so the expected row can come from luminance alone.
  EXPECT_EQ(convert_one_row(t, {{5, 6, 7}, {}, {}}, 1), (std::vector<Sample>{5, 6, 7}));
}

TEST(ColorConverter, ReplicationAndInterleaving) {
  struct Case {
    ColorSpace in, out;
    std::vector<std::vector<Sample>> comps;
    std::vector<Sample> expected;
  };
  const Case cases[] = {
      {ColorSpace::Grayscale, ColorSpace::RGB, {{9, 4}}, {9, 9, 9, 4, 4, 4}},
      {ColorSpace::RGB, ColorSpace::RGB, {{1, 2}, {3, 4}, {5, 6}}, {1, 3, 5, 2, 4, 6}},
      {ColorSpace::CMYK,
       ColorSpace::CMYK,
       {{1, 2}, {3, 4}, {5, 6}, {7, 8}},
       {1, 3, 5, 7, 2, 4, 6, 8}},
      {ColorSpace::YCbCr, ColorSpace::YCbCr, {{1, 2}, {3, 4}, {5, 6}}, {1, 3, 5, 2, 4, 6}},
      {ColorSpace::Unknown, ColorSpace::Unknown, {{10, 20}, {30, 40}}, {10, 30, 20, 40}},
  };
  for (const Case& c : cases) {
    TestDecoder t;
    std::vector<std::pair<int, int>> sampling(c.comps.size(), {1, 1});
    set_geometry(t, {2, 1, sampling, c.in, c.out});
    create_color_converter(t.d);
    // Every case describes two pixels, so half the expected length is the sample count per pixel:
    // 6 / 2 = 3 for grayscale to RGB, 4 / 2 = 2 for the two unknown components.
    const int pixel = static_cast<int>(c.expected.size() / 2);
    EXPECT_EQ(t.d.output_color_components, pixel);
    EXPECT_EQ(convert_one_row(t, c.comps, pixel), c.expected) << static_cast<int>(c.in);
  }
}

TEST(ColorConverter, QuantizedOutputHasOneSamplePerPixel) {
  TestDecoder t;
  Geometry g{4, 1, {{1, 1}, {1, 1}, {1, 1}}};
  g.quantize = true;
  set_geometry(t, g);
  create_color_converter(t.d);
  // The converter still produces three color samples; only the count for a finished pixel drops to
  // one.
  EXPECT_EQ(t.d.output_color_components, 3);
  EXPECT_EQ(t.d.output_pixel_components, 1);
}

TEST(ColorConverter, RefusesBadComponentCountsAndUnsupportedPairs) {
  struct Case {
    ColorSpace in, out;
    int components;
    Msg msg;
    const char* text;
  };
  // The first four cases have a component count that does not fit the input space. The others use
  // a plausible count, so that the refusal comes from the pair of spaces and not from the count.
  const Case cases[] = {
      {ColorSpace::Grayscale, ColorSpace::Grayscale, 3, Msg::BogusJpegColorspace,
       "Bogus JPEG colorspace"},
      {ColorSpace::YCbCr, ColorSpace::RGB, 1, Msg::BogusJpegColorspace, "Bogus JPEG colorspace"},
      {ColorSpace::RGB, ColorSpace::RGB, 4, Msg::BogusJpegColorspace, "Bogus JPEG colorspace"},
      {ColorSpace::YCCK, ColorSpace::CMYK, 3, Msg::BogusJpegColorspace, "Bogus JPEG colorspace"},
      {ColorSpace::YCbCr, ColorSpace::CMYK, 3, Msg::ConversionNotSupported,
       "Unsupported color conversion request"},
      {ColorSpace::RGB, ColorSpace::Grayscale, 3, Msg::ConversionNotSupported,
       "Unsupported color conversion request"},
      {ColorSpace::CMYK, ColorSpace::Grayscale, 4, Msg::ConversionNotSupported,
       "Unsupported color conversion request"},
      {ColorSpace::CMYK, ColorSpace::RGB, 4, Msg::ConversionNotSupported,
       "Unsupported color conversion request"},
      {ColorSpace::Unknown, ColorSpace::YCCK, 4, Msg::ConversionNotSupported,
       "Unsupported color conversion request"},
  };
  for (const Case& c : cases) {
    TestDecoder t;
    set_geometry(t, {8, 8, std::vector<std::pair<int, int>>(c.components, {1, 1}), c.in, c.out});
    EXPECT_FATAL_TEXT(create_color_converter(t.d), c.msg, c.text);
  }
}

}  // namespace
}  // namespace tarnel
