#include "quantize/two_pass.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <vector>

#include "core/modules.h"
#include "quantize/quantize_support.h"
#include "testing.h"

namespace tarnel {
namespace {

using testing::Rows;
using testing::set_output;
using testing::TestDecoder;
using Color = std::array<int, 3>;

// A quantizer that will choose its own palette of `target` colours.
void make_choosing(TestDecoder& t, int width, int target, DitherMode dither = DitherMode::None) {
  set_output(t, ColorSpace::RGB, 3, width, target, dither);
  t.d.two_pass_quant = true;
  t.d.allow_two_pass_quant = true;
  create_two_pass_quantizer(t.d);
}

uint16_t& cell(TestDecoder& t, int r, int g, int b) {
  return two_pass_quantizer(t.d).cell_table[r][g][b];
}

std::vector<Color> palette(TestDecoder& t) {
  std::vector<Color> colors;
  for (int i = 0; i < t.d.colormap_size; ++i) {
    colors.push_back({t.d.colormap[0][i], t.d.colormap[1][i], t.d.colormap[2][i]});
  }
  return colors;
}

// Prescan of one pixel in each of the given cells, then the palette choice.
std::vector<Color> choose_from_cells(TestDecoder& t, const std::vector<Color>& cells) {
  const Dimension width = t.d.scaled_width;
  t.d.scaled_width = 1;
  t.d.color_quantizer->begin_pass(t.d, true);
  for (const Color& c : cells) {
    Rows pixel({{static_cast<Sample>(8 * c[0]), static_cast<Sample>(4 * c[1]),
                 static_cast<Sample>(8 * c[2])}});
    t.d.color_quantizer->quantize_rows(t.d, pixel.get(), nullptr, 1);
  }
  t.d.color_quantizer->end_pass(t.d);
  t.d.scaled_width = width;
  return palette(t);
}

TEST(TwoPassQuantizer, RefusedSettings) {
  struct Case {
    int components;
    int target;
    Msg msg;
    const char* text;
  };
  const Case cases[] = {
      {4, 256, Msg::NotImplemented, "Not implemented yet"},
      {1, 256, Msg::NotImplemented, "Not implemented yet"},
      {3, 7, Msg::QuantFewColors, "Cannot quantize to fewer than 8 colors"},
      {3, 257, Msg::QuantManyColors, "Cannot quantize to more than 256 colors"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    TestDecoder t;
    set_output(t, ColorSpace::RGB, c.components, 8, c.target, DitherMode::None);
    t.d.allow_two_pass_quant = true;
    EXPECT_FATAL_TEXT(create_two_pass_quantizer(t.d), c.msg, c.text);
  }

  // An external colormap is checked when the mapping pass begins.
  for (int size : {0, 257}) {
    TestDecoder t;
    set_output(t, ColorSpace::RGB, 3, 8, 256, DitherMode::None);
    create_two_pass_quantizer(t.d);
    t.d.colormap = t.d.memory->alloc_sample_array(t.d, POOL_IMAGE, 300, 3);
    t.d.colormap_size = static_cast<int16_t>(size);
    if (size == 0) {
      EXPECT_FATAL_TEXT(t.d.color_quantizer->begin_pass(t.d, false), Msg::QuantFewColors,
                        "Cannot quantize to fewer than 1 colors");
    } else {
      EXPECT_FATAL_TEXT(t.d.color_quantizer->begin_pass(t.d, false), Msg::QuantManyColors,
                        "Cannot quantize to more than 256 colors");
    }
  }
}

TEST(TwoPassQuantizer, OrderedDitherBecomesFloydSteinberg) {
  TestDecoder t;
  make_choosing(t, 8, 256, DitherMode::Ordered);
  EXPECT_EQ(t.d.dither, DitherMode::FloydSteinberg);
  t.d.dither = DitherMode::Ordered;
  t.d.color_quantizer->begin_pass(t.d, true);
  EXPECT_EQ(t.d.dither, DitherMode::FloydSteinberg);
}

TEST(TwoPassQuantizer, SingleColourImage) {
  // Pure red fills cell (31, 0, 0): one box of spread 0 and the palette colour at the centre of
  // that cell, (252, 2, 4). Mapping gives index 0 everywhere.
  TestDecoder t;
  t.set_trace_level(1);
  make_choosing(t, 3, 256);
  Rows image({{255, 0, 0, 255, 0, 0, 255, 0, 0}, {255, 0, 0, 255, 0, 0, 255, 0, 0}});
  ColorQuantizer& q = *t.d.color_quantizer;
  q.begin_pass(t.d, true);
  q.quantize_rows(t.d, image.get(), nullptr, 2);
  q.end_pass(t.d);
  EXPECT_EQ(cell(t, 31, 0, 0), 6);
  EXPECT_EQ(palette(t), (std::vector<Color>{{252, 2, 4}}));
  ASSERT_EQ(t.messages.size(), 1u);
  EXPECT_EQ(t.messages[0], "Selected 1 colors for quantization");

  // The histogram is wiped before it serves as the mapping cache.
  EXPECT_EQ(testing::run_pass(t, image), (std::vector<std::vector<Sample>>(2, {0, 0, 0})));
  EXPECT_EQ(cell(t, 31, 0, 0), two_pass_quantizer(t.d).kernels->cell_value(0));
  EXPECT_EQ(cell(t, 0, 0, 0), 0);
}

TEST(TwoPassQuantizer, CountsSaturate) {
  TestDecoder t;
  make_choosing(t, 1000, 8);
  Rows row(1, 3000);
  for (int x = 0; x < 1000; ++x) row[0][3 * x] = 17;  // cell (2, 0, 0)
  ColorQuantizer& q = *t.d.color_quantizer;
  q.begin_pass(t.d, true);
  for (int i = 0; i < 70; ++i) q.quantize_rows(t.d, row.get(), nullptr, 1);
  // Green takes 4 sample values per cell, red and blue 8.
  Rows other({{7, 3, 7, 8, 4, 8}});
  t.d.scaled_width = 2;
  q.quantize_rows(t.d, other.get(), nullptr, 1);
  q.end_pass(t.d);  // the counts are in the cells from here on
  EXPECT_EQ(cell(t, 2, 0, 0), 65535);
  EXPECT_EQ(cell(t, 0, 0, 0), 1);
  EXPECT_EQ(cell(t, 1, 1, 1), 1);
}

TEST(TwoPassQuantizer, FewerCellsThanColours) {
  // Boxes of spread 0 are never cut: three occupied cells give three colours, the cell centres.
  TestDecoder t;
  make_choosing(t, 8, 16);
  auto colors = choose_from_cells(t, {{0, 0, 0}, {31, 63, 31}, {16, 16, 4}});
  std::sort(colors.begin(), colors.end());
  EXPECT_EQ(colors, (std::vector<Color>{{4, 2, 4}, {132, 66, 36}, {252, 254, 252}}));
}

TEST(TwoPassQuantizer, SplitAxis) {
  // The palette order shows which axis the first cut took.
  struct Case {
    const char* name;
    std::vector<Color> cells;
    std::vector<Color> colors;
  };
  const Case cases[] = {
      // Bounds differ by 10, 12, 20 cells: lengths 160, 144, 160. Red beats green and blue
      // does not beat red, so (0,0,0) is cut off first and the other two follow.
      {"red over green and an equal blue",
       {{0, 0, 0}, {10, 12, 20}, {10, 0, 0}},
       {{4, 2, 4}, {84, 2, 4}, {84, 50, 164}}},
      // Lengths 48, 48, 0: green wins the tie with red.
      {"green on a tie with red",
       {{0, 0, 0}, {3, 4, 0}, {3, 0, 0}},
       {{4, 2, 4}, {28, 18, 4}, {28, 2, 4}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestDecoder t;
    make_choosing(t, 8, 8);
    EXPECT_EQ(choose_from_cells(t, c.cells), c.colors);
  }
}

TEST(TwoPassQuantizer, PickByPopulationThenBySpread) {
  // Sixteen cells on a blue line (r 0, g 0, b 0..15) and two far cells (31, 63, 0), (31, 63, 31)
  // with 8 colours wanted. While the boxes are at most half of 8 the most populated box is cut
  // (the line, three times); from 5 boxes on the largest spread (the far pair, then the line's
  // quarters, earliest first).
  TestDecoder t;
  make_choosing(t, 8, 8);
  std::vector<Color> cells = {{31, 63, 0}, {31, 63, 31}};
  for (int b = 0; b < 16; ++b) cells.push_back({0, 0, b});
  EXPECT_EQ(choose_from_cells(t, cells), (std::vector<Color>{{4, 2, 8},
                                                             {252, 254, 4},
                                                             {4, 2, 72},
                                                             {4, 2, 48},
                                                             {4, 2, 112},
                                                             {252, 254, 252},
                                                             {4, 2, 24},
                                                             {4, 2, 88}}));
}

TEST(TwoPassQuantizer, BoxColourIsTheWeightedMean) {
  TestDecoder t;
  make_choosing(t, 8, 8);
  t.d.color_quantizer->begin_pass(t.d, true);
  t.d.colormap = two_pass_quantizer(t.d).chosen_colormap;
  // Counts 3 and 1 on red cells 0 and 1: (3 * 4 + 1 * 12 + 2) / 4 = 6.
  cell(t, 0, 0, 0) = 3;
  cell(t, 1, 0, 0) = 1;
  ColorBox box{0, 1, 0, 0, 0, 0, 0, 0};
  OccupiedCells occupied;
  find_occupied_cells(t.d, occupied);
  box_color(t.d, occupied, box, 0);
  EXPECT_EQ(t.d.colormap[0][0], 6);

  // 512 saturated cells (red 31, all greens, blues 0..7) hold 33.5 million pixels whose
  // weighted red sum exceeds 32 bits; the mean is still exact.
  for (int g = 0; g < 64; ++g) {
    for (int b = 0; b < 8; ++b) cell(t, 31, g, b) = 65535;
  }
  ColorBox full{31, 31, 0, 63, 0, 7, 0, 0};
  find_occupied_cells(t.d, occupied);
  box_color(t.d, occupied, full, 1);
  EXPECT_EQ(t.d.colormap[0][1], 252);
  EXPECT_EQ(t.d.colormap[1][1], 128);
  EXPECT_EQ(t.d.colormap[2][1], 32);
}

TEST(TwoPassQuantizer, ShrinkBoxMeasuresSpreadAndCells) {
  TestDecoder t;
  make_choosing(t, 8, 8);
  t.d.color_quantizer->begin_pass(t.d, true);
  cell(t, 3, 10, 5) = 2;
  cell(t, 7, 20, 9) = 1;
  cell(t, 7, 10, 9) = 9;
  ColorBox box{0, 31, 0, 63, 0, 31, 0, 0};
  OccupiedCells occupied;
  find_occupied_cells(t.d, occupied);
  EXPECT_EQ(occupied[7][10], 1u << 9);
  shrink_box(occupied, box);
  EXPECT_EQ(box.red_low, 3);
  EXPECT_EQ(box.red_high, 7);
  EXPECT_EQ(box.green_low, 10);
  EXPECT_EQ(box.green_high, 20);
  EXPECT_EQ(box.blue_low, 5);
  EXPECT_EQ(box.blue_high, 9);
  EXPECT_EQ(box.spread, 64 * 64 + 120 * 120 + 32 * 32);  // (4*16)^2 + (10*12)^2 + (4*8)^2
  EXPECT_EQ(box.occupied_cells, 3);
}

TEST(TwoPassQuantizer, OccupiedCellsMarkEveryNonEmptyCell) {
  // Counts with only the top bit, only low bits, all bits, and 1, at every lane of the 8-byte
  // reads, among empty cells.
  TestDecoder t;
  make_choosing(t, 8, 8);
  t.d.color_quantizer->begin_pass(t.d, true);
  const uint16_t counts[] = {0, 1, 0x7FFF, 0x8000, 0xFFFF, 0, 0, 300};
  uint32_t seed = 11;
  for (int r = 0; r < RED_CELLS; ++r) {
    for (int g = 0; g < GREEN_CELLS; ++g) {
      for (int b = 0; b < BLUE_CELLS; ++b) {
        seed = seed * 1664525u + 1013904223u;
        cell(t, r, g, b) = counts[(seed >> 20) & 7];
      }
    }
  }
  OccupiedCells occupied;
  find_occupied_cells(t.d, occupied);
  for (int r = 0; r < RED_CELLS; ++r) {
    for (int g = 0; g < GREEN_CELLS; ++g) {
      uint32_t want = 0;
      for (int b = 0; b < BLUE_CELLS; ++b) want |= uint32_t{cell(t, r, g, b) != 0} << b;
      ASSERT_EQ(occupied[r][g], want) << r << " " << g;
    }
  }
}

TEST(TwoPassQuantizer, EmptyPrescanGivesOneBlackColour) {
  // A prescan that saw no pixel leaves an empty histogram; the palette is one black colour
  // rather than a division by zero.
  TestDecoder t;
  make_choosing(t, 8, 8);
  EXPECT_EQ(choose_from_cells(t, {}), (std::vector<Color>{{0, 0, 0}}));
}

TEST(TwoPassQuantizer, PaletteThenMappingPass) {
  // A full prescan and mapping over a smooth image: every pixel maps to a valid index whose
  // colour is close, and adopting a colormap discards the cache.
  const int width = 64, height = 32;
  Rows image(height, width * 3);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      image[y][3 * x] = static_cast<Sample>(x * 4);
      image[y][3 * x + 1] = static_cast<Sample>(y * 8);
      image[y][3 * x + 2] = static_cast<Sample>(255 - x * 2);
    }
  }
  for (DitherMode mode : {DitherMode::None, DitherMode::FloydSteinberg}) {
    SCOPED_TRACE(static_cast<int>(mode));
    TestDecoder t;
    make_choosing(t, width, 32, mode);
    ColorQuantizer& q = *t.d.color_quantizer;
    q.begin_pass(t.d, true);
    q.quantize_rows(t.d, image.get(), nullptr, height);
    q.end_pass(t.d);
    EXPECT_EQ(t.d.colormap_size, 32);
    const auto out = testing::run_pass(t, image);
    double error = 0;
    for (int y = 0; y < height; ++y) {
      for (int x = 0; x < width; ++x) {
        const int i = out[y][x];
        ASSERT_LT(i, 32);
        for (int c = 0; c < 3; ++c) {
          error += std::abs(t.d.colormap[c][i] - image[y][3 * x + c]);
        }
      }
    }
    EXPECT_LT(error / (width * height * 3), 16.0);

    EXPECT_NE(cell(t, 0, 0, 31), 0);  // pixel (0, 0, 255) was looked up
    q.adopt_colormap(t.d);
    q.begin_pass(t.d, false);
    EXPECT_EQ(cell(t, 0, 0, 31), 0);
  }
}

}  // namespace
}  // namespace tarnel
