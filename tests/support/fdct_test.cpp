/*
 * Checks the sample-side helpers against values that can be worked out by hand. The transforms are
 * tested by their scaling, by a round trip through quantization with ones, and by isolating one
 * coefficient. The quantization, colour and downsampling tests use small inputs that hit rounding,
 * clamping and clipping at the edges.
 */
#include "fdct.h"

#include <gtest/gtest.h>

#include <cmath>

namespace tarnel::testing {
namespace {

TEST(ForwardDct, FlatBlockHasOnlyDc) {
  // Expected DC values are -1024, 0, 576 and 1016: both ends of the sample range, the zero point
  // and one value between.
  for (int v : {0, 128, 200, 255}) {
    std::array<uint8_t, 64> s;
    s.fill(static_cast<uint8_t>(v));
    auto f = forward_dct(s);
    EXPECT_NEAR(f[0], 8.0 * (v - 128), 1e-9);
    for (int i = 1; i < 64; ++i) EXPECT_NEAR(f[i], 0.0, 1e-9) << i;
  }
}

TEST(ForwardDct, QuantizedWithOnesComesBackWithinOne) {
  // A fixed seed makes the blocks the same on every run. The unsigned arithmetic wraps modulo 2^32
  // by definition, and bits 16..23 are used because the low bits of such a generator repeat
  // quickly.
  uint32_t state = 99;
  for (int trial = 0; trial < 20; ++trial) {
    std::array<uint8_t, 64> s;
    for (auto& x : s) {
      state = state * 1103515245u + 12345u;
      x = static_cast<uint8_t>(state >> 16);
    }
    Block q = quantize(forward_dct(s), flat_quant(1));
    std::array<double, 64> f;
    for (int i = 0; i < 64; ++i) f[i] = q[i];
    auto back = reference_idct(f);
    // The limit of 1 is not a worst-case bound: 64 coefficients may each be off by up to 0.5 and
    // the errors can add up in one sample. Another seed or more trials may need a wider limit.
    for (int i = 0; i < 64; ++i) EXPECT_LE(std::abs(back[i] - s[i]), 1.0) << trial << " " << i;
  }
}

TEST(ForwardDct, SingleCosineLandsOnItsCoefficient) {
  // Samples of the (u=1, v=0) basis function: only coefficient 1 is non-zero.
  std::array<double, 64> f{};
  // The amplitude is 100 * 0.354 * 0.490, about 17, so the samples stay within 111..145 and the
  // cast to uint8_t below loses only the fraction.
  f[1] = 100;
  auto samples = reference_idct(f);
  std::array<uint8_t, 64> s;
  for (int i = 0; i < 64; ++i) s[i] = static_cast<uint8_t>(std::lround(samples[i]));
  Block q = quantize(forward_dct(s), flat_quant(1));
  EXPECT_NEAR(q[1], 100, 1);
  for (int i = 0; i < 64; ++i) {
    if (i != 1) {
      EXPECT_LE(std::abs(q[i]), 2) << i;  // from rounding the samples
    }
  }
}

TEST(Quantize, RoundsHalvesAwayFromZero) {
  std::array<double, 64> f{};
  // The quotients are 2.5, -2.5, 2.49 and -1: two ties, one value just below a tie and one exact
  // result.
  f[0] = 25, f[1] = -25, f[2] = 24.9, f[3] = -10;
  Block q = quantize(f, flat_quant(10));
  EXPECT_EQ(q[0], 3);
  EXPECT_EQ(q[1], -3);
  EXPECT_EQ(q[2], 2);
  EXPECT_EQ(q[3], -1);
}

TEST(QuantTables, QualityScaling) {
  EXPECT_EQ(standard_luminance_quant(50)[0], 16);
  EXPECT_EQ(standard_luminance_quant(50)[63], 99);
  EXPECT_EQ(standard_chrominance_quant(50)[0], 17);
  // The scale is 0 at quality 100, so this passes only through the lower clamp to 1.
  EXPECT_EQ(standard_luminance_quant(100), flat_quant(1));
  EXPECT_EQ(standard_luminance_quant(75)[0], 8);    // 16 * 50 / 100
  EXPECT_EQ(standard_luminance_quant(1)[63], 255);  // 99 * 5000 / 100, clamped
  // With the wider limit the same entry stays unclamped at 4950.
  EXPECT_EQ(standard_luminance_quant(1, 32767)[63], 4950);
  EXPECT_THROW(standard_luminance_quant(0), std::invalid_argument);
}

TEST(ColorTransforms, JfifEquationsAndInvertedCmyk) {
  struct Case {
    uint8_t r, g, b, y, cb, cr;
  };
  // Pure red gives Cr = 127.5 + 128 = 255.5, which rounds to 256 and must clamp to 255; pure blue
  // does the same for Cb.
  const Case cases[] = {{0, 0, 0, 0, 128, 128},
                        {255, 255, 255, 255, 128, 128},
                        {255, 0, 0, 76, 85, 255},
                        {0, 255, 0, 150, 44, 21},
                        {0, 0, 255, 29, 255, 107}};
  for (const auto& c : cases) {
    std::vector<std::vector<uint8_t>> p = {{c.r}, {c.g}, {c.b}};
    rgb_to_ycbcr(p);
    EXPECT_EQ(p[0][0], c.y);
    EXPECT_EQ(p[1][0], c.cb);
    EXPECT_EQ(p[2][0], c.cr);
  }
  // CMYK (255, 0, 0, 77): R G B = 0 255 255 -> Y 179, Cb 171, Cr 1; K kept.
  std::vector<std::vector<uint8_t>> k = {{255}, {0}, {0}, {77}};
  // Cr comes out as 128 - 127.5 = 0.5, which rounds up to 1.
  cmyk_to_ycck(k);
  EXPECT_EQ(k[0][0], 179);
  EXPECT_EQ(k[1][0], 171);
  EXPECT_EQ(k[2][0], 1);
  EXPECT_EQ(k[3][0], 77);
}

TEST(Downsample, AveragesBoxesAndClipsAtTheEdge) {
  // 3 x 2 plane to 2x1 of a 2x2 maximum: 2 x 1 samples; the last column's box is clipped.
  std::vector<uint8_t> p = {10, 20, 30, 50, 60, 71};
  // The first box is (10 + 20 + 50 + 60) / 4 = 35. The second holds the last column alone: 101 / 2
  // rounds to 51.
  EXPECT_EQ(downsample(p, 3, 2, 1, 1, 2, 2), (std::vector<uint8_t>{35, 51}));
  // Full vertical factor: rows stay separate and columns are averaged in pairs.
  EXPECT_EQ(downsample(p, 3, 2, 1, 2, 2, 2), (std::vector<uint8_t>{15, 30, 55, 71}));
  // With factors equal to the maximum, each box is one pixel and the plane comes back unchanged.
  EXPECT_EQ(downsample(p, 3, 2, 2, 2, 2, 2), p);
  // 3 of a maximum 4: boxes of 1 or 2 columns ([0,1), [1,2), [2,4)).
  std::vector<uint8_t> row = {0, 40, 80, 120};
  EXPECT_EQ(downsample(row, 4, 1, 3, 1, 4, 1), (std::vector<uint8_t>{0, 40, 100}));
}

}  // namespace
}  // namespace tarnel::testing
