#include <array>
#include <limits>
#include <vector>

#include "core/modules.h"
#include "quantize/quantize_support.h"
#include "quantize/two_pass.h"
#include "testing.h"

namespace tarnel {
namespace {

using testing::Rows;
using testing::run_pass;
using testing::set_output;
using testing::TestDecoder;
using Color = std::array<int, 3>;
using Image = std::vector<std::vector<Sample>>;

// A quantizer mapping to the given external colormap.
void make_mapping(TestDecoder& t, int width, const std::vector<Color>& colors, DitherMode dither) {
  set_output(t, ColorSpace::RGB, 3, width, 256, dither);
  create_two_pass_quantizer(t.d);
  t.d.colormap = t.d.memory->alloc_sample_array(t.d, POOL_IMAGE, 256, 3);
  t.d.colormap_size = static_cast<int16_t>(colors.size());
  for (size_t i = 0; i < colors.size(); ++i) {
    for (int c = 0; c < 3; ++c) t.d.colormap[c][i] = static_cast<Sample>(colors[i][c]);
  }
}

Rows grey_rows(const std::vector<std::vector<int>>& values) {
  Rows rows(static_cast<int>(values.size()), values[0].size() * 3);
  for (size_t y = 0; y < values.size(); ++y) {
    for (size_t x = 0; x < values[y].size(); ++x) {
      for (int c = 0; c < 3; ++c) rows[y][3 * x + c] = static_cast<Sample>(values[y][x]);
    }
  }
  return rows;
}

int32_t distance(const Color& a, int r, int g, int b) {
  const int32_t dr = 2 * (a[0] - r), dg = 3 * (a[1] - g), db = a[2] - b;
  return dr * dr + dg * dg + db * db;
}

TEST(InverseColormap, ErrorLimit) {
  TestDecoder t;
  make_mapping(t, 4, {{0, 0, 0}}, DitherMode::FloydSteinberg);
  const int16_t* f = two_pass_quantizer(t.d).error_limit_table;
  ASSERT_NE(f, nullptr);
  const int cases[][2] = {{0, 0},      {15, 15},  {-15, -15}, {16, 16},   {20, 18},
                          {-20, -18},  {47, 31},  {48, 32},   {-48, -32}, {200, 32},
                          {-200, -32}, {255, 32}, {-255, -32}};
  for (const auto& c : cases) EXPECT_EQ(f[c[0]], c[1]) << "f(" << c[0] << ")";
}

TEST(InverseColormap, NearestInBlockIsExact) {
  // Every cell of every block gets the colour nearest to the cell centre, the lowest index
  // among equals, through the pruned candidate list and the incremental distances.
  uint32_t seed = 2024;
  auto next = [&]() {
    seed = seed * 1664525 + 1013904223;
    return static_cast<int>(seed >> 24);
  };
  std::vector<std::vector<Color>> maps;
  for (int size : {1, 2, 17, 256}) {
    std::vector<Color> m;
    for (int i = 0; i < size; ++i) m.push_back({next(), next(), next()});
    maps.push_back(m);
  }
  // Ties: duplicates and colours symmetric about cell centres.
  maps.push_back({{100, 100, 100}, {4, 2, 0}, {4, 2, 8}, {100, 100, 100}, {255, 0, 255}});
  std::vector<Color> grid;
  for (int r = 0; r < 256; r += 51) {
    for (int g = 0; g < 256; g += 85) {
      for (int b = 0; b < 256; b += 51) grid.push_back({r, g, b});
    }
  }
  maps.push_back(grid);

  for (const auto& m : maps) {
    SCOPED_TRACE(m.size());
    TestDecoder t;
    make_mapping(t, 4, m, DitherMode::None);
    for (int rb = 0; rb < 32; rb += 4) {
      for (int gb = 0; gb < 64; gb += 8) {
        for (int bb = 0; bb < 32; bb += 4) {
          const int red0 = rb * 8 + 4, green0 = gb * 4 + 2, blue0 = bb * 8 + 4;
          Sample list[256], best[128];
          const int count = candidate_colors(t.d, red0, green0, blue0, list);
          ASSERT_GE(count, 1);
          nearest_in_block(t.d, red0, green0, blue0, count, list, best);
          for (int k = 0; k < 128; ++k) {
            const int r = red0 + 8 * (k / 32), g = green0 + 4 * ((k / 4) % 8),
                      b = blue0 + 8 * (k % 4);
            int want = 0;
            for (size_t i = 1; i < m.size(); ++i) {
              if (distance(m[i], r, g, b) < distance(m[want], r, g, b)) want = static_cast<int>(i);
            }
            ASSERT_EQ(best[k], want) << "cell centre " << r << "," << g << "," << b;
          }
        }
      }
    }
  }
}

TEST(InverseColormap, TiesGoToTheLowerIndex) {
  // (4, 2, 0) and (4, 2, 8) are both 4 away in blue from the centre (4, 2, 4) of cell (0, 0, 0).
  for (const auto& colors :
       {std::vector<Color>{{4, 2, 8}, {4, 2, 0}}, std::vector<Color>{{4, 2, 0}, {4, 2, 8}}}) {
    TestDecoder t;
    make_mapping(t, 1, colors, DitherMode::None);
    Rows in({{0, 0, 0}});
    EXPECT_EQ(run_pass(t, in)[0][0], 0);
  }
}

TEST(InverseColormap, CacheFillsOneBlockWithTheColour) {
  // Colour 0 is held as index + 1 by the plain path, as its palette slot by the vector path.
  TestDecoder t;
  make_mapping(t, 1, {{40, 40, 40}}, DitherMode::None);
  Rows in({{40, 40, 40}});  // cell (5, 10, 5), in the block r 4..7, g 8..15, b 4..7
  EXPECT_EQ(run_pass(t, in)[0][0], 0);
  const TwoPassQuantizer& q = two_pass_quantizer(t.d);
  const uint16_t filled = q.kernels->cell_value(0);
  CellBlock* cells = q.cell_table;
  for (int r = 4; r < 8; ++r) {
    for (int g = 8; g < 16; ++g) {
      for (int b = 4; b < 8; ++b) ASSERT_EQ(cells[r][g][b], filled);
    }
  }
  EXPECT_EQ(cells[3][10][5], 0);
  EXPECT_EQ(cells[8][10][5], 0);
  EXPECT_EQ(cells[5][7][5], 0);
  EXPECT_EQ(cells[5][16][5], 0);
  EXPECT_EQ(cells[5][10][3], 0);
  EXPECT_EQ(cells[5][10][8], 0);
}

TEST(InverseColormap, OneColourMapsEverythingToZero) {
  for (DitherMode mode : {DitherMode::None, DitherMode::FloydSteinberg}) {
    TestDecoder t;
    make_mapping(t, 5, {{90, 30, 200}}, mode);
    Rows in({{0, 0, 0, 255, 255, 255, 10, 200, 30, 128, 128, 128, 255, 0, 255},
             {255, 255, 255, 0, 0, 0, 1, 2, 3, 250, 250, 250, 40, 50, 60}});
    EXPECT_EQ(run_pass(t, in), Image(2, std::vector<Sample>(5, 0)));
  }
}

TEST(InverseColormap, DiffusedSerpentineRows) {
  // Black and white, grey 100 everywhere. Row 0 left to right: errors 100, -125, 68, with the
  // second pixel's correction 44 limited to 30 and the third's -55 to -32: 0, 1, 0.
  // Row 1 right to left from what row 0 left: corrections 13, 22 and 61 -> 32: 1, 0, 0.
  TestDecoder t;
  make_mapping(t, 3, {{0, 0, 0}, {255, 255, 255}}, DitherMode::FloydSteinberg);
  Rows in = grey_rows({{100, 100, 100}, {100, 100, 100}});
  const Image out = run_pass(t, in);
  EXPECT_EQ(out[0], (std::vector<Sample>{0, 1, 0}));
  EXPECT_EQ(out[1], (std::vector<Sample>{1, 0, 0}));

  // Each pass starts again left to right with cleared accumulators, also fed row by row.
  t.d.color_quantizer->begin_pass(t.d, false);
  Rows rows(2, 3);
  t.d.color_quantizer->quantize_rows(t.d, in.get(), rows.get(), 1);
  t.d.color_quantizer->quantize_rows(t.d, in.get() + 1, rows.get() + 1, 1);
  EXPECT_EQ(rows.data, out);

  // Without diffusion all are black.
  TestDecoder plain;
  make_mapping(plain, 3, {{0, 0, 0}, {255, 255, 255}}, DitherMode::None);
  EXPECT_EQ(run_pass(plain, in), Image(2, std::vector<Sample>(3, 0)));
  // Switching diffusion on for a later pass makes its accumulators and limits then.
  plain.d.dither = DitherMode::FloydSteinberg;
  EXPECT_EQ(run_pass(plain, in), out);
}

TEST(InverseColormap, DiffusionIsCappedAt32) {
  // Grey 120 maps to black with error 120, so the next pixel's correction would be
  // (840 + 8) >> 4 = 53; limited to 32, grey 80 becomes 112 and stays black (133 would map
  // to white).
  TestDecoder t;
  make_mapping(t, 2, {{0, 0, 0}, {255, 255, 255}}, DitherMode::FloydSteinberg);
  Rows in = grey_rows({{120, 80}});
  EXPECT_EQ(run_pass(t, in)[0], (std::vector<Sample>{0, 0}));
  Rows control = grey_rows({{120, 101}});  // 101 + 32 = 133: white
  EXPECT_EQ(run_pass(t, control)[0], (std::vector<Sample>{0, 1}));
}

TEST(InverseColormap, ClampsAtTheEnds) {
  // Corrections pushing past 255 or below 0 are clamped before the lookup: 180 maps to 128
  // (error 52) and 255 + 19 is looked up as 255; 70 maps to 128 (error -58) and 0 - 20 as 0.
  TestDecoder t;
  make_mapping(t, 4, {{0, 0, 0}, {128, 128, 128}, {255, 255, 255}}, DitherMode::FloydSteinberg);
  Rows in = grey_rows({{180, 255, 70, 0}});
  EXPECT_EQ(run_pass(t, in)[0], (std::vector<Sample>{1, 2, 1, 0}));
}

}  // namespace
}  // namespace tarnel
