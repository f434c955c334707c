#include <array>
#include <string>
#include <vector>

#include "core/modules.h"
#include "quantize/quantize_support.h"
#include "testing.h"

namespace tarnel {
namespace {

using testing::Rows;
using testing::run_pass;
using testing::set_output;
using testing::TestDecoder;

TEST(OnePassQuantizer, LevelCountsAndTrace) {
  struct Case {
    ColorSpace space;
    int components;
    int target;
    int colors;
    const char* trace;
  };
  const Case cases[] = {
      {ColorSpace::RGB, 3, 256, 252, "Quantizing to 252 = 6*7*6 colors"},  // green first
      {ColorSpace::RGB, 3, 100, 100, "Quantizing to 100 = 5*5*4 colors"},  // green, red, stop
      {ColorSpace::RGB, 3, 32, 27, "Quantizing to 27 = 3*3*3 colors"},
      {ColorSpace::YCbCr, 3, 256, 252, "Quantizing to 252 = 7*6*6 colors"},  // index order
      {ColorSpace::Grayscale, 1, 256, 256, "Quantizing to 256 colors"},
      {ColorSpace::Grayscale, 1, 2, 2, "Quantizing to 2 colors"},
      {ColorSpace::CMYK, 4, 256, 256, "Quantizing to 256 colors"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.trace);
    TestDecoder t;
    t.set_trace_level(1);
    set_output(t, c.space, c.components, 8, c.target, DitherMode::None);
    create_one_pass_quantizer(t.d);
    t.d.color_quantizer->begin_pass(t.d, false);
    EXPECT_EQ(t.d.colormap_size, c.colors);
    ASSERT_EQ(t.messages.size(), 1u);
    EXPECT_EQ(t.messages[0], c.trace);
  }
}

TEST(OnePassQuantizer, ColormapHoldsEvenlySpacedLevels) {
  TestDecoder t;
  set_output(t, ColorSpace::RGB, 3, 8, 256, DitherMode::None);
  create_one_pass_quantizer(t.d);
  t.d.color_quantizer->begin_pass(t.d, false);
  // Levels 6, 7, 6: entry 181 = levels (4, 2, 1) = (204, 85, 51); component 0 varies slowest.
  EXPECT_EQ(t.d.colormap[0][181], 204);
  EXPECT_EQ(t.d.colormap[1][181], 85);
  EXPECT_EQ(t.d.colormap[2][181], 51);
  EXPECT_EQ(t.d.colormap[0][251], 255);
  EXPECT_EQ(t.d.colormap[1][251], 255);
  EXPECT_EQ(t.d.colormap[2][251], 255);
  std::vector<int> red;
  for (int p = 0; p < 252; p += 42) red.push_back(t.d.colormap[0][p]);
  EXPECT_EQ(red, (std::vector<int>{0, 51, 102, 153, 204, 255}));

  TestDecoder g;
  set_output(g, ColorSpace::Grayscale, 1, 8, 2, DitherMode::None);
  create_one_pass_quantizer(g.d);
  g.d.color_quantizer->begin_pass(g.d, false);
  EXPECT_EQ(g.d.colormap[0][0], 0);
  EXPECT_EQ(g.d.colormap[0][1], 255);
}

TEST(OnePassQuantizer, RefusedSettings) {
  struct Case {
    ColorSpace space;
    int components;
    int target;
    Msg msg;
    const char* text;
  };
  const Case cases[] = {
      {ColorSpace::RGB, 3, 7, Msg::QuantFewColors, "Cannot quantize to fewer than 8 colors"},
      {ColorSpace::Grayscale, 1, 1, Msg::QuantFewColors, "Cannot quantize to fewer than 2 colors"},
      {ColorSpace::Unknown, 5, 256, Msg::QuantComponents,
       "Cannot quantize more than 4 color components"},
      {ColorSpace::RGB, 3, 257, Msg::QuantManyColors, "Cannot quantize to more than 256 colors"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    TestDecoder t;
    set_output(t, c.space, c.components, 8, c.target, DitherMode::None);
    EXPECT_FATAL_TEXT(create_one_pass_quantizer(t.d), c.msg, c.text);
  }

  TestDecoder t;
  set_output(t, ColorSpace::RGB, 3, 8, 256, DitherMode::None);
  create_one_pass_quantizer(t.d);
  EXPECT_FATAL_TEXT(t.d.color_quantizer->adopt_colormap(t.d), Msg::ModeChange,
                    "Invalid color quantization mode change");
  t.d.dither = static_cast<DitherMode>(3);
  EXPECT_FATAL_TEXT(t.d.color_quantizer->begin_pass(t.d, false), Msg::NotCompiled,
                    "Requested feature was omitted at compile time");
}

TEST(OnePassQuantizer, NearestLevelWithoutDithering) {
  // RGB 6, 7, 6: (200, 100, 50) has levels 4, 2, 1, index 4 * 42 + 2 * 6 + 1 = 181.
  TestDecoder t;
  set_output(t, ColorSpace::RGB, 3, 2, 256, DitherMode::None);
  create_one_pass_quantizer(t.d);
  Rows in({{200, 100, 50, 255, 255, 255}});
  EXPECT_EQ(run_pass(t, in)[0], (std::vector<Sample>{181, 251}));

  // Six grey levels end at 26, 77, 128, 179, 230.
  TestDecoder g;
  const std::vector<Sample> samples = {0, 26, 27, 77, 78, 128, 129, 179, 180, 230, 231, 255};
  set_output(g, ColorSpace::Grayscale, 1, static_cast<int>(samples.size()), 6, DitherMode::None);
  create_one_pass_quantizer(g.d);
  Rows gin({samples});
  EXPECT_EQ(run_pass(g, gin)[0], (std::vector<Sample>{0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5}));

  // Four components, 4 levels each (0, 85, 170, 255): index 1 * 16 + 2 * 4 + 3 = 27.
  TestDecoder k;
  set_output(k, ColorSpace::CMYK, 4, 1, 256, DitherMode::None);
  create_one_pass_quantizer(k.d);
  Rows kin({{0, 85, 170, 255}});
  EXPECT_EQ(run_pass(k, kin)[0], (std::vector<Sample>{27}));
}

// The first two rows of the ordered-dither matrix.
constexpr int MATRIX_ROWS[2][16] = {
    {0, 192, 48, 240, 12, 204, 60, 252, 3, 195, 51, 243, 15, 207, 63, 255},
    {128, 64, 176, 112, 140, 76, 188, 124, 131, 67, 179, 115, 143, 79, 191, 127}};

TEST(OnePassQuantizer, OrderedDitherTwoLevels) {
  // With 2 levels the offset is ((255 - 2M) * 255) / 512, truncated toward zero (-127 to 127),
  // and a sample goes to level 1 when sample + offset exceeds 128. Every grey value is checked
  // across the first two matrix rows, which also carry samples plus offsets beyond 0..255.
  TestDecoder t;
  set_output(t, ColorSpace::Grayscale, 1, 256 * 16, 2, DitherMode::Ordered);
  create_one_pass_quantizer(t.d);
  Rows in(2, 256 * 16);
  for (int r = 0; r < 2; ++r) {
    for (int x = 0; x < 256 * 16; ++x) in[r][x] = static_cast<Sample>(x / 16);
  }
  const auto out = run_pass(t, in);
  for (int r = 0; r < 2; ++r) {
    for (int x = 0; x < 256 * 16; ++x) {
      const int offset = ((255 - 2 * MATRIX_ROWS[r][x % 16]) * 255) / 512;
      const int expected = x / 16 + offset > 128 ? 1 : 0;
      ASSERT_EQ(out[r][x], expected) << "row " << r << " sample " << x / 16 << " column " << x % 16;
    }
  }
  // Offsets run from -127 (M = 255) to 127 (M = 0); M = 128 rounds -0.5 to 0, not -1.
  EXPECT_EQ(out[0][1 * 16 + 0], 0);     // 1 + 127
  EXPECT_EQ(out[0][2 * 16 + 0], 1);     // 2 + 127
  EXPECT_EQ(out[0][255 * 16 + 15], 0);  // 255 - 127
  EXPECT_EQ(out[1][129 * 16 + 0], 1);   // 129 + 0
}

TEST(OnePassQuantizer, OrderedDitherSixLevelsAndRowCycle) {
  // With 6 levels the offsets run from -25 to 25: at M = 0 (+25) sample 2 reaches level 1,
  // at M = 255 (-25) sample 52 does, and 255 falls to level 4.
  TestDecoder t;
  set_output(t, ColorSpace::Grayscale, 1, 16, 6, DitherMode::Ordered);
  create_one_pass_quantizer(t.d);
  auto level_at = [&](int sample, int column) {
    Rows in(1, 16);
    in[0][column] = static_cast<Sample>(sample);
    return run_pass(t, in)[0][column];
  };
  EXPECT_EQ(level_at(1, 0), 0);
  EXPECT_EQ(level_at(2, 0), 1);
  EXPECT_EQ(level_at(51, 15), 0);
  EXPECT_EQ(level_at(52, 15), 1);
  EXPECT_EQ(level_at(255, 15), 4);
  EXPECT_EQ(level_at(0, 0), 0);

  // The matrix row advances per image row, modulo 16, also across calls; a new pass restarts.
  Rows ramp(17, 16);
  for (int r = 0; r < 17; ++r) {
    for (int x = 0; x < 16; ++x) ramp[r][x] = static_cast<Sample>(100 + x);
  }
  t.d.color_quantizer->begin_pass(t.d, false);
  Rows out(17, 16);
  t.d.color_quantizer->quantize_rows(t.d, ramp.get(), out.get(), 5);
  t.d.color_quantizer->quantize_rows(t.d, ramp.get() + 5, out.get() + 5, 12);
  EXPECT_EQ(out[16], out[0]);
  EXPECT_NE(out[1], out[0]);
  t.d.color_quantizer->begin_pass(t.d, false);
  Rows again(1, 16);
  t.d.color_quantizer->quantize_rows(t.d, ramp.get() + 3, again.get(), 1);
  EXPECT_EQ(again[0], out[0]);
}

TEST(OnePassQuantizer, ThreeComponentVariantsMatchPerComponentQuantizing) {
  // The colour index is the sum of independent per-component indices, so every RGB variant
  // must agree with grey quantizers of the same level counts: for 256 colours (6, 7, 6)
  // r * 42 + g * 6 + b, for 8 colours (2, 2, 2) r * 4 + g * 2 + b. In the ordered mode red and
  // blue share one dither table and green has its own. Widths 1 and 2 put the first and last
  // pixel of each serpentine row next to each other. With two levels, samples of 0, 128 and 255
  // leave errors of up to 128 and push the corrected values furthest outside 0..255.
  struct Colours {
    int target;
    int counts[3];
    int weights[3];
  };
  const Colours colours[] = {{256, {6, 7, 6}, {42, 6, 1}}, {8, {2, 2, 2}, {4, 2, 1}}};
  for (const int width : {1, 2, 37}) {
    for (const bool extreme : {false, true}) {
      const int rows = 18;  // every dither row and the wrap to the first
      Rows rgb(rows, width * 3);
      std::array<Rows, 3> planes = {Rows(rows, width), Rows(rows, width), Rows(rows, width)};
      uint32_t seed = 12345;
      for (int r = 0; r < rows; ++r) {
        for (int x = 0; x < width * 3; ++x) {
          seed = seed * 1103515245 + 12345;
          const int extremes[4] = {0, 128, 255, 128};
          rgb[r][x] = static_cast<Sample>(extreme ? extremes[(seed >> 16) & 3] : seed >> 16);
          planes[x % 3][r][x / 3] = rgb[r][x];
        }
      }
      for (const Colours& c : colours) {
        for (DitherMode mode :
             {DitherMode::None, DitherMode::Ordered, DitherMode::FloydSteinberg}) {
          SCOPED_TRACE(::testing::Message()
                       << "width " << width << " extreme " << extreme << " colours " << c.target
                       << " mode " << static_cast<int>(mode));
          TestDecoder t;
          set_output(t, ColorSpace::RGB, 3, width, c.target, mode);
          create_one_pass_quantizer(t.d);
          const auto out = run_pass(t, rgb);
          std::array<std::vector<std::vector<Sample>>, 3> levels;
          for (int i = 0; i < 3; ++i) {
            TestDecoder g;
            set_output(g, ColorSpace::Grayscale, 1, width, c.counts[i], mode);
            create_one_pass_quantizer(g.d);
            levels[i] = run_pass(g, planes[i]);
          }
          for (int r = 0; r < rows; ++r) {
            for (int x = 0; x < width; ++x) {
              ASSERT_EQ(out[r][x], levels[0][r][x] * c.weights[0] + levels[1][r][x] * c.weights[1] +
                                       levels[2][r][x] * c.weights[2])
                  << "row " << r << " column " << x;
            }
          }
        }
      }
    }
  }
}

TEST(OnePassQuantizer, FloydSteinbergSerpentineRows) {
  // Two levels, samples 100. Row 0 left to right: errors 100, -111, 51, 122 give 0, 1, 0, 0.
  // Row 1 right to left from what row 0 left (column 3 holds 661, column 2 510, ...):
  // 1, 0, 0, 1. Scanning row 1 left to right would give a different row.
  TestDecoder t;
  set_output(t, ColorSpace::Grayscale, 1, 4, 2, DitherMode::FloydSteinberg);
  create_one_pass_quantizer(t.d);
  Rows in({{100, 100, 100, 100}, {100, 100, 100, 100}});
  const auto out = run_pass(t, in);
  EXPECT_EQ(out[0], (std::vector<Sample>{0, 1, 0, 0}));
  EXPECT_EQ(out[1], (std::vector<Sample>{1, 0, 0, 1}));

  // A new pass starts left to right with cleared accumulators; rows fed one call at a time
  // continue the serpentine.
  t.d.color_quantizer->begin_pass(t.d, false);
  Rows one(2, 4);
  t.d.color_quantizer->quantize_rows(t.d, in.get(), one.get(), 1);
  t.d.color_quantizer->quantize_rows(t.d, in.get() + 1, one.get() + 1, 1);
  EXPECT_EQ(one.data, out);
}

TEST(OnePassQuantizer, FloydSteinbergKeepsTheAverage) {
  // Over a flat area the diffused levels average out to the grey value, also at the extremes.
  for (int grey : {0, 1, 64, 200, 254, 255}) {
    SCOPED_TRACE(grey);
    TestDecoder t;
    set_output(t, ColorSpace::Grayscale, 1, 64, 2, DitherMode::FloydSteinberg);
    create_one_pass_quantizer(t.d);
    Rows in(64, 64);
    for (auto& row : in.data) row.assign(64, static_cast<Sample>(grey));
    const auto out = run_pass(t, in);
    int ones = 0;
    for (const auto& row : out) {
      for (Sample s : row) ones += s;
    }
    EXPECT_NEAR(ones * 255.0 / (64 * 64), grey, 2.0);
  }
}

TEST(OnePassQuantizer, SwitchingDitherModesBetweenPasses) {
  // A quantizer made without dithering builds plain index tables; an ordered pass afterwards
  // must widen them and make the dither tables, and then agree with one made for ordered
  // dithering. Switching on to Floyd-Steinberg makes its accumulators then.
  const int width = 40;
  Rows in(3, width * 3);
  for (int r = 0; r < 3; ++r) {
    for (int x = 0; x < width * 3; ++x) in[r][x] = static_cast<Sample>((x * 53 + r * 97) % 256);
  }
  std::vector<std::vector<Sample>> expected[3];
  const DitherMode modes[3] = {DitherMode::None, DitherMode::Ordered, DitherMode::FloydSteinberg};
  for (int m = 0; m < 3; ++m) {
    TestDecoder fresh;
    set_output(fresh, ColorSpace::RGB, 3, width, 256, modes[m]);
    create_one_pass_quantizer(fresh.d);
    expected[m] = run_pass(fresh, in);
  }
  EXPECT_NE(expected[0], expected[1]);

  TestDecoder t;
  set_output(t, ColorSpace::RGB, 3, width, 256, DitherMode::None);
  create_one_pass_quantizer(t.d);
  EXPECT_EQ(run_pass(t, in), expected[0]);
  t.d.dither = DitherMode::Ordered;
  EXPECT_EQ(run_pass(t, in), expected[1]);
  t.d.dither = DitherMode::None;
  EXPECT_EQ(run_pass(t, in), expected[0]);
  t.d.dither = DitherMode::FloydSteinberg;
  EXPECT_EQ(run_pass(t, in), expected[2]);
  t.d.dither = DitherMode::Ordered;
  EXPECT_EQ(run_pass(t, in), expected[1]);
}

}  // namespace
}  // namespace tarnel
