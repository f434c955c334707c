// Block smoothing: when the check installs it, the predictions it makes for incomplete zero
// coefficients (rounding, Al limits, the neighbourhood at the image edges), the coefficients it
// leaves alone, and how far ahead the input must be.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "coef_fakes.h"
#include "idct/coef_controller_private.h"

namespace tarnel {
namespace {

using testing::CoefFixture;

constexpr int NATURAL[6] = {0, 1, 8, 16, 9, 2};  // by zigzag position 1..5

struct SmoothingImage : CoefFixture {
  // A progressive image whose data is all in: DC complete, the five low AC coefficients
  // `progress` (zigzag positions 1..5) in every component.
  void image(int width, int height, const std::vector<std::pair<int, int>>& sampling,
             int16_t progress = -1) {
    frame(width, height, sampling, true);
    for (auto& v : quant.values) v = 16;
    progress_rows.assign(sampling.size(), {});
    for (size_t ci = 0; ci < sampling.size(); ++ci) {
      t.d.components[ci].latched_quant = &quant;
      for (int k = 0; k < 64; ++k) progress_rows[ci][k] = k == 0 ? 0 : progress;
    }
    t.d.coef_progress = reinterpret_cast<int16_t(*)[64]>(progress_rows.data());
    t.d.block_smoothing = true;
    create_coef_controller(t.d, true);
    t.d.memory->realize_arrays(t.d);
    t.d.input_scan = 2;
    t.d.output_scan = 1;
    input.pub.eoi_seen = true;
  }
  // Stores DC values (and a mark in AC position 5) row by row into component 0's array.
  void store_dc(const std::vector<std::vector<int>>& dc) {
    for (size_t r = 0; r < dc.size(); ++r) {
      BlockRow row = access(0, static_cast<int>(r), true);
      for (size_t c = 0; c < dc[r].size(); ++c) {
        row[c][0] = static_cast<Coef>(dc[r][c]);
        row[c][5] = 7;
      }
    }
  }
  BlockRow access(int ci, int r, bool writing) {
    return t.d.memory->access_virtual_blocks(t.d, state().image_blocks[ci],
                                             static_cast<Dimension>(r), 1, writing)[0];
  }
  bool smoothing_installed() {
    t.d.coef_controller->begin_output_pass(t.d);
    return t.d.coef_controller->decode_rows == coef_controller_decode_rows_smoothed;
  }
  // Runs the whole output pass; returns the blocks handed to the IDCT by (block row, column).
  std::vector<std::vector<std::vector<Coef>>> output_pass(int rows, int columns) {
    EXPECT_TRUE(smoothing_installed());
    std::vector<std::vector<std::vector<Coef>>> seen(static_cast<size_t>(rows),
                                                     std::vector<std::vector<Coef>>(columns));
    int v = t.d.components[0].v_sampling;
    for (int br = 0; br < t.d.total_block_rows; ++br) {
      calls.clear();
      int status = t.d.coef_controller->decode_rows(t.d, output());
      EXPECT_EQ(status, br + 1 < t.d.total_block_rows ? ROW_DONE : SCAN_DONE);
      for (const auto& call : calls) {
        if (call.component != 0) continue;
        seen[static_cast<size_t>(br * v + call.row / 8)][static_cast<size_t>(call.column / 8)] =
            call.block;
      }
    }
    return seen;
  }

  QuantTable quant{};
  std::vector<std::array<int16_t, 64>> progress_rows;
};

TEST(BlockSmoothing, CheckDecidesWhetherToSmooth) {
  struct Case {
    const char* what;
    void (*change)(SmoothingImage&);
    bool smooths;
  };
  const Case cases[] = {
      {"AC11 of component 1 still has Al 2", [](SmoothingImage&) {}, true},
      {"block smoothing off", [](SmoothingImage& f) { f.t.d.block_smoothing = false; }, false},
      {"sequential file", [](SmoothingImage& f) { f.t.d.progressive = false; }, false},
      {"no progression record", [](SmoothingImage& f) { f.t.d.coef_progress = nullptr; }, false},
      {"no quantization table",
       [](SmoothingImage& f) { f.t.d.components[1].latched_quant = nullptr; }, false},
      {"zero AC20 quantization value", [](SmoothingImage& f) { f.quant.values[16] = 0; }, false},
      {"no DC data in component 1", [](SmoothingImage& f) { f.progress_rows[1][0] = -1; }, false},
      {"everything complete", [](SmoothingImage& f) { f.progress_rows[1][4] = 0; }, false},
  };
  for (const Case& c : cases) {
    SmoothingImage f;
    f.image(16, 16, {{1, 1}, {1, 1}}, 0);
    f.progress_rows[1][4] = 2;
    c.change(f);
    EXPECT_EQ(f.smoothing_installed(), c.smooths) << c.what;
    if (c.smooths) {
      const int16_t* latch = f.state().progress_latch;
      EXPECT_EQ(latch[6 + 4], 2);
      EXPECT_EQ(latch[6 + 1], 0);
    }
  }
}

// The five predictions are round(num / (256 Q)), halves away from zero, with the neighbours
// beyond every image edge replaced by the current block: checked for every block of a random DC
// field, in a 1x1 component (5 block rows) and a 2x2 one (3 block rows, the last one block
// high). Stored coefficients stay untouched.
TEST(BlockSmoothing, PredictionsFollowTheNeighbourhood) {
  struct Geometry {
    int h, v;
  };
  for (Geometry g : {Geometry{1, 1}, Geometry{2, 2}}) {
    SmoothingImage f;
    f.image(32, 40, {{g.h, g.v}});          // 4 x 5 blocks either way
    const int q[6] = {8, 5, 7, 11, 3, 13};  // Q00 then by latch entry
    for (int k = 0; k < 6; ++k) f.quant.values[NATURAL[k]] = static_cast<uint16_t>(q[k]);
    std::mt19937 rng(static_cast<unsigned>(g.v));
    std::vector<std::vector<int>> dc(5, std::vector<int>(4));
    for (auto& row : dc) {
      for (int& v : row) v = static_cast<int>(rng() % 121) - 60;
    }
    f.store_dc(dc);
    auto seen = f.output_pass(5, 4);

    auto at = [&](int r, int c) {
      return dc[static_cast<size_t>(std::clamp(r, 0, 4))][static_cast<size_t>(std::clamp(c, 0, 3))];
    };
    for (int r = 0; r < 5; ++r) {
      for (int c = 0; c < 4; ++c) {
        const auto& block = seen[static_cast<size_t>(r)][static_cast<size_t>(c)];
        ASSERT_EQ(block.size(), 64u) << r << "," << c;
        double combination[6] = {
            0,
            36.0 * (at(r, c - 1) - at(r, c + 1)),
            36.0 * (at(r - 1, c) - at(r + 1, c)),
            9.0 * (at(r - 1, c) + at(r + 1, c) - 2 * at(r, c)),
            5.0 * (at(r - 1, c - 1) - at(r - 1, c + 1) - at(r + 1, c - 1) + at(r + 1, c + 1)),
            9.0 * (at(r, c - 1) + at(r, c + 1) - 2 * at(r, c)),
        };
        for (int k = 1; k < 6; ++k) {
          double x = combination[k] * q[0] / (256.0 * q[k]);
          int want = static_cast<int>(std::copysign(std::floor(std::fabs(x) + 0.5), x));
          EXPECT_EQ(block[static_cast<size_t>(NATURAL[k])], want)
              << "block " << r << "," << c << " entry " << k << " sampling " << g.v;
        }
        EXPECT_EQ(block[0], dc[static_cast<size_t>(r)][static_cast<size_t>(c)]);
        EXPECT_EQ(block[5], 7);
      }
    }
    for (int r = 0; r < 5; ++r) {  // the stored blocks keep their zeros
      BlockRow row = f.access(0, r, false);
      for (int c = 0; c < 4; ++c) EXPECT_EQ(row[c][1], 0);
    }
  }
}

// One block row of three blocks, all quantization values 16; the middle block's AC01.
TEST(BlockSmoothing, Ac01OfTheMiddleBlock) {
  struct Case {
    const char* what;
    std::vector<int> dc;
    int16_t al;
    Coef stored;
    Coef expected;
  };
  const Case cases[] = {
      {"num 36 x 16 x 8 = 4608: (2048 + 4608) / 4096", {10, 6, 2}, -1, 0, 1},
      {"a prediction of 5 with nothing received", {40, 22, 4}, -1, 0, 5},
      {"a prediction of 5 kept below 2^Al", {40, 22, 4}, 1, 0, 1},
      {"negative, by the magnitude", {4, 22, 40}, -1, 0, -5},
      {"negative below 2^Al", {4, 22, 40}, 1, 0, -1},
      {"stored non-zero value left alone", {40, 22, 4}, -1, 3, 3},
      {"complete coefficient not predicted", {40, 22, 4}, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SmoothingImage f;
    f.image(24, 8, {{1, 1}}, 0);
    f.progress_rows[0][1] = c.al;
    f.progress_rows[0][2] = -1;  // keeps the check succeeding whatever AC01 says
    f.store_dc({c.dc});
    f.access(0, 0, true)[1][1] = c.stored;
    auto seen = f.output_pass(1, 3);
    EXPECT_EQ(seen[0][1][1], c.expected) << c.what;
  }
}

// Each output pass smooths by the progression at its start: a later pass sees AC01's new Al.
TEST(BlockSmoothing, LatchIsRefreshedAtEveryPass) {
  SmoothingImage f;
  f.image(24, 8, {{1, 1}}, -1);
  f.store_dc({{40, 22, 4}});
  EXPECT_EQ(f.output_pass(1, 3)[0][1][1], 5);
  f.progress_rows[0][1] = 1;  // the high bits of AC01 arrived meanwhile (still zero)
  EXPECT_EQ(f.output_pass(1, 3)[0][1][1], 1);
}

// Corrupt extremes: the DC difference is formed in 16 bits (30000 - -30000 = -5536) and the
// numerator in 32 bits with wrap-around (36 x 65535 x -5536 = -13060863360, whose low 32 bits
// are -175961472); the magnitude gives (2048 + 175961472) / 4096 = 42959, negated -42959, which
// as a 16-bit coefficient is 22577.
TEST(BlockSmoothing, NumeratorWrapsLikeThirtyTwoBitArithmetic) {
  SmoothingImage f;
  f.image(24, 8, {{1, 1}}, -1);
  f.quant.values[0] = 65535;
  f.store_dc({{30000, 0, -30000}});
  auto seen = f.output_pass(1, 3);
  EXPECT_EQ(seen[0][1][1], 22577);
}

// While the scan being displayed is a DC scan, block row k is produced only once the input has
// passed block row k + 1; in an AC scan once it has passed row k; EOI ends any wait, and a
// suspension of the input is passed on.
TEST(BlockSmoothing, WaitsFurtherAheadDuringADcScan) {
  struct Case {
    int16_t ss;
    bool eoi;
    int absorbs;
  };
  for (const Case& c : {Case{0, false, 2}, Case{1, false, 1}, Case{0, true, 0}}) {
    SmoothingImage f;
    f.image(8, 24, {{1, 1}});
    f.t.d.input_scan = 1;
    f.t.d.output_scan = 1;
    f.t.d.input_block_row = 0;
    f.t.d.Ss = c.ss;
    f.input.pub.eoi_seen = c.eoi;
    f.input.on_absorb = [](Decompressor& d) {
      d.input_block_row = static_cast<Dimension>(d.input_block_row + 1);
      return ROW_DONE;
    };
    ASSERT_TRUE(f.smoothing_installed());
    EXPECT_EQ(f.t.d.coef_controller->decode_rows(f.t.d, f.output()), ROW_DONE);
    EXPECT_EQ(f.input.absorb_calls, c.absorbs) << "Ss " << c.ss << " eoi " << c.eoi;
    EXPECT_EQ(f.calls.size(), 1u);
  }
  SmoothingImage f;
  f.image(8, 24, {{1, 1}});
  f.t.d.input_scan = 1;
  f.t.d.output_scan = 1;
  f.input.pub.eoi_seen = false;
  f.input.on_absorb = [](Decompressor&) { return SUSPENDED; };
  ASSERT_TRUE(f.smoothing_installed());
  EXPECT_EQ(f.t.d.coef_controller->decode_rows(f.t.d, f.output()), SUSPENDED);
  EXPECT_TRUE(f.calls.empty());
}

}  // namespace
}  // namespace tarnel
