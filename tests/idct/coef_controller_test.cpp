// The coefficient controller: which blocks are transformed where in single-pass and buffered
// mode, edge MCUs and the last block row, resumption after a suspension, the wait of the output
// on the input, and flat output for a component that no scan carried.
#include <gtest/gtest.h>

#include <cstdint>
#include <tuple>
#include <vector>

#include "coef_fakes.h"
#include "idct/coef_controller_private.h"
#include "idct/idct_routines.h"

namespace tarnel {
namespace {

using testing::CoefFixture;

using Spot = std::tuple<int, int, int, int>;  // component, tag, row, column

std::vector<Spot> spots(const std::vector<testing::IdctCall>& calls, size_t from = 0) {
  std::vector<Spot> out;
  for (size_t i = from; i < calls.size(); ++i) {
    out.emplace_back(calls[i].component, calls[i].tag, calls[i].row, calls[i].column);
  }
  return out;
}

// 4:2:0, 17 x 24: Y is 3 x 3 blocks, Cb and Cr 2 x 2; two block rows of two MCUs of 6 blocks.
// Cb (component 1) is not needed.
class CoefController : public ::testing::Test, public CoefFixture {
 protected:
  void color_17x24(bool buffered) {
    frame(17, 24, {{2, 2}, {1, 1}, {1, 1}}, false);
    t.d.components[1].needed = false;
    create_coef_controller(t.d, buffered);
    if (buffered) t.d.memory->realize_arrays(t.d);
    scan({0, 1, 2});
    t.d.input_scan = 1;
    t.d.coef_controller->begin_input_pass(t.d);
    t.d.coef_controller->begin_output_pass(t.d);
  }
  int decode() { return t.d.coef_controller->decode_rows(t.d, output()); }
  int absorb() { return t.d.coef_controller->absorb_data(t.d); }
  // The stored DC coefficient of block (r, c) of a component's array.
  Coef stored_dc(int ci, int r, int c) {
    auto* arrays = static_cast<VirtualBlockArray**>(t.d.coef_controller->block_stores);
    return t.d.memory->access_virtual_blocks(t.d, arrays[ci], static_cast<Dimension>(r), 1,
                                             false)[0][c][0];
  }
};

// The last MCU column holds one real Y block column of two (17 pixels), the last block row one
// real Y block row of two (Y is 3 blocks high); Cb is decoded but skipped, Cr keeps its blocks.
TEST_F(CoefController, SinglePassTransformsOnlyRealBlocks) {
  color_17x24(false);
  EXPECT_EQ(decode(), ROW_DONE);
  EXPECT_EQ(spots(calls), (std::vector<Spot>{
                              {0, 16, 0, 0},
                              {0, 17, 0, 8},
                              {0, 18, 8, 0},
                              {0, 19, 8, 8},
                              {2, 21, 0, 0},  // MCU 0; Cb (tag 20) skipped
                              {0, 32, 0, 16},
                              {0, 34, 8, 16},
                              {2, 37, 0, 8},  // MCU 1, edge
                          }));
  EXPECT_EQ(t.d.input_block_row, 1);
  EXPECT_EQ(t.d.output_block_row, 1);
  EXPECT_EQ(input.end_calls, 0);
  size_t seen = calls.size();
  EXPECT_EQ(decode(), SCAN_DONE);
  EXPECT_EQ(spots(calls, seen), (std::vector<Spot>{
                                    {0, 48, 0, 0},
                                    {0, 49, 0, 8},
                                    {2, 53, 0, 0},  // MCU 2
                                    {0, 64, 0, 16},
                                    {2, 69, 0, 8},  // MCU 3
                                }));
  EXPECT_EQ(input.end_calls, 1);
  EXPECT_EQ(t.d.output_block_row, 2);
  EXPECT_TRUE(entropy.zeroed_on_entry);
}

// A suspension at MCU 1 resumes with that MCU (its buffer zeroed again) and transforms none of
// MCU 0's blocks a second time.
TEST_F(CoefController, SinglePassResumesAtTheSuspendedMcu) {
  color_17x24(false);
  entropy.suspend_at = 1;
  EXPECT_EQ(decode(), SUSPENDED);
  EXPECT_EQ(calls.size(), 5u);
  EXPECT_EQ(state().mcu_col, 1);
  EXPECT_EQ(t.d.output_block_row, 0);
  EXPECT_EQ(decode(), ROW_DONE);
  EXPECT_EQ(spots(calls, 5), (std::vector<Spot>{{0, 32, 0, 16}, {0, 34, 8, 16}, {2, 37, 0, 8}}));
  EXPECT_TRUE(entropy.zeroed_on_entry);
  EXPECT_EQ(entropy.calls, 3);
}

// One 2x2-sampled component alone, 16 x 24: a non-interleaved scan of 2 x 3 blocks, two MCU
// rows in the first block row and one (edge_mcu_height) in the last. A suspension in the
// second MCU row resumes there.
TEST_F(CoefController, SinglePassNonInterleavedResumesInLaterMcuRow) {
  frame(16, 24, {{2, 2}}, false);
  create_coef_controller(t.d, false);
  scan({0});
  t.d.coef_controller->begin_input_pass(t.d);
  t.d.coef_controller->begin_output_pass(t.d);
  entropy.suspend_at = 2;
  EXPECT_EQ(decode(), SUSPENDED);
  EXPECT_EQ(state().mcu_row_offset, 1);
  EXPECT_EQ(state().mcu_col, 0);
  EXPECT_EQ(decode(), ROW_DONE);
  EXPECT_EQ(state().mcu_rows_per_block_row, 1);  // the last block row
  EXPECT_EQ(decode(), SCAN_DONE);
  EXPECT_EQ(spots(calls), (std::vector<Spot>{{0, 16, 0, 0},
                                             {0, 32, 0, 8},
                                             {0, 48, 8, 0},
                                             {0, 64, 8, 8},
                                             {0, 80, 0, 0},
                                             {0, 96, 0, 8}}));
  EXPECT_EQ(entropy.calls, 7);
  EXPECT_TRUE(entropy.zeroed_on_entry);  // the one-block MCU buffer, after the suspension too
}

// 4:2:0 at 1/8, 48 x 16 (three MCUs), in one component and in the interleaved scan: the Y
// blocks scaled to one sample go through the 1x1 transform made in line by the controller. A
// decoder that, like the real one, writes only coefficient 0 of those blocks (always) finds
// their other positions zero before each MCU, and the other blocks (Cb and Cr, 2x2, written
// anywhere) wholly zero; the samples are those of reduced_idct_1x1, also where the dequantized DC
// wraps in 16 bits or the sample clamps.
class CoefControllerOneSample : public CoefController {
 protected:
  static inline const Coef DCS[] = {0, 1, -1, 5, -4, 181, 362, -363, 1023, -1024, 32767, -32768};
  static inline int written = 0;
  static inline bool cleared = true;

  void run(bool interleaved) {
    written = 0;
    cleared = true;
    frame(48, 16, {{2, 2}, {1, 1}, {1, 1}}, false);
    int16_t y_multipliers[64] = {};
    y_multipliers[0] = 181;
    ComponentInfo& y = t.d.components[0];
    y.block_output_size = 1;
    y.idct_table = y_multipliers;
    inverse_dct.idct_for_component[0] = reduced_idct_1x1;
    create_coef_controller(t.d, false);
    scan(interleaved ? std::vector<int>{0, 1, 2} : std::vector<int>{0});
    t.d.coef_controller->begin_input_pass(t.d);
    t.d.coef_controller->begin_output_pass(t.d);
    const int y_blocks = interleaved ? 4 : 1;
    entropy.pub.read_mcu = [](Decompressor& d, CoefBlock** blocks) {
      for (int b = 0; b < d.blocks_per_mcu; ++b) {
        Coef* block = *blocks[b];
        const bool one_sample = d.mcu_block_component[b] == 0;
        for (int i = one_sample ? 1 : 0; i < 64; ++i) cleared = cleared && block[i] == 0;
        if (one_sample) {
          block[0] = DCS[written++ % 12];
        } else {
          block[0] = 7;
          block[63] = 9;
        }
      }
      return true;
    };
    for (int b = 0; b < t.d.blocks_per_mcu; ++b) {
      t.d.mcu_block_component[b] = static_cast<int16_t>(b < y_blocks ? 0 : 1);
    }
    while (decode() != SCAN_DONE) {
    }
    EXPECT_TRUE(cleared);
    ASSERT_EQ(written, 12);
    // Y block k of the scan: MCU k / 4, slot k % 4 interleaved (2 x 2 blocks per MCU), else the
    // blocks row by row, 6 to a row.
    for (int k = 0; k < 12; ++k) {
      const int row = interleaved ? k % 4 / 2 : k / 6;
      const int column = interleaved ? k / 4 * 2 + k % 2 : k % 6;
      CoefBlock block = {};
      block[0] = DCS[k];
      Sample expected = 0;
      SampleRow expected_row = &expected;
      reduced_idct_1x1(t.d, y, block, &expected_row, 0);
      EXPECT_EQ(output()[0][row][column], expected) << "DC " << DCS[k];
    }
    EXPECT_EQ(calls.size(), interleaved ? 6u : 0u);  // Cb and Cr through their routine
  }
};

TEST_F(CoefControllerOneSample, Interleaved) {
  run(true);
}

TEST_F(CoefControllerOneSample, OneComponent) {
  run(false);
}

TEST_F(CoefController, SinglePassAbsorbDoesNothing) {
  color_17x24(false);
  EXPECT_EQ(t.d.coef_controller->block_stores, nullptr);
  EXPECT_EQ(absorb(), SUSPENDED);
  EXPECT_EQ(entropy.calls, 0);
}

// Buffered: every block of every scan component goes into the arrays, dummy blocks into the
// rounding margin (Y is 4 x 4 blocks, Cb and Cr 2 x 2), resuming after a suspension; the output
// transforms the real blocks of needed components only.
TEST_F(CoefController, BufferedStoresEveryBlockAndTransformsRealOnes) {
  color_17x24(true);
  ASSERT_NE(t.d.coef_controller->block_stores, nullptr);
  entropy.suspend_at = 1;
  EXPECT_EQ(absorb(), SUSPENDED);
  EXPECT_EQ(absorb(), ROW_DONE);
  EXPECT_EQ(absorb(), SCAN_DONE);
  EXPECT_EQ(input.end_calls, 1);
  EXPECT_EQ(entropy.decoded, 4);

  // MCU n = 2 x block row + column; its Y block (k, j) has tag 16 (n + 1) + 2k + j, its Cb
  // block tag 16 (n + 1) + 4, its Cr block + 5.
  for (int r = 0; r < 4; ++r) {
    for (int c = 0; c < 4; ++c) {
      int n = 2 * (r / 2) + c / 2;
      EXPECT_EQ(stored_dc(0, r, c), 16 * (n + 1) + 2 * (r % 2) + c % 2) << r << "," << c;
    }
  }
  for (int ci : {1, 2}) {
    for (int r = 0; r < 2; ++r) {
      for (int c = 0; c < 2; ++c) EXPECT_EQ(stored_dc(ci, r, c), 16 * (2 * r + c + 1) + 3 + ci);
    }
  }

  t.d.output_scan = 1;
  t.d.coef_controller->begin_output_pass(t.d);
  EXPECT_EQ(decode(), ROW_DONE);
  EXPECT_EQ(spots(calls), (std::vector<Spot>{{0, 16, 0, 0},
                                             {0, 17, 0, 8},
                                             {0, 32, 0, 16},
                                             {0, 18, 8, 0},
                                             {0, 19, 8, 8},
                                             {0, 34, 8, 16},
                                             {2, 21, 0, 0},
                                             {2, 37, 0, 8}}));
  size_t seen = calls.size();
  EXPECT_EQ(decode(), SCAN_DONE);
  EXPECT_EQ(spots(calls, seen),
            (std::vector<Spot>{
                {0, 48, 0, 0}, {0, 49, 0, 8}, {0, 64, 0, 16}, {2, 53, 0, 0}, {2, 69, 0, 8}}));
  EXPECT_EQ(input.absorb_calls, 0);  // the input was complete
}

// A non-interleaved scan of a 2 x 3-block component: its last block row has one MCU row, so
// the margin row 3 stays zero. A suspension at the second MCU of the second MCU row resumes
// with that very block.
TEST_F(CoefController, BufferedNonInterleavedScanStopsAtTheLastRealRow) {
  frame(16, 24, {{2, 2}}, false);
  create_coef_controller(t.d, true);
  t.d.memory->realize_arrays(t.d);
  scan({0});
  t.d.coef_controller->begin_input_pass(t.d);
  entropy.suspend_at = 3;
  EXPECT_EQ(absorb(), SUSPENDED);
  EXPECT_EQ(state().mcu_row_offset, 1);
  EXPECT_EQ(state().mcu_col, 1);
  EXPECT_EQ(absorb(), ROW_DONE);
  EXPECT_EQ(absorb(), SCAN_DONE);
  for (int r = 0; r < 4; ++r) {
    for (int c = 0; c < 2; ++c) EXPECT_EQ(stored_dc(0, r, c), r < 3 ? 16 * (2 * r + c + 1) : 0);
  }
}

// The output transforms a block row only once the scan being displayed has completed it,
// pulling input as needed, and passes a suspension of the input on.
TEST_F(CoefController, BufferedOutputWaitsForTheInput) {
  color_17x24(true);
  t.d.output_scan = 1;
  t.d.coef_controller->begin_output_pass(t.d);

  input.on_absorb = [](Decompressor&) { return SUSPENDED; };
  EXPECT_EQ(decode(), SUSPENDED);
  EXPECT_TRUE(calls.empty());

  input.on_absorb = nullptr;  // absorb_input consumes one block row
  input.absorb_calls = 0;
  EXPECT_EQ(decode(), ROW_DONE);
  EXPECT_EQ(input.absorb_calls, 1);
  EXPECT_EQ(t.d.input_block_row, 1);
  EXPECT_EQ(decode(), SCAN_DONE);
  EXPECT_EQ(input.absorb_calls, 2);
}

TEST_F(CoefController, BufferedOutputWaitsForALaterScan) {
  color_17x24(true);
  EXPECT_EQ(absorb(), ROW_DONE);
  EXPECT_EQ(absorb(), SCAN_DONE);
  t.d.output_scan = 2;  // the scan to display has not started
  t.d.coef_controller->begin_output_pass(t.d);
  input.on_absorb = [](Decompressor& d) {
    if (d.input_scan == 1) {  // the next SOS
      d.input_scan = 2;
      d.coef_controller->begin_input_pass(d);
      return REACHED_SOS;
    }
    return d.coef_controller->absorb_data(d);
  };
  EXPECT_EQ(decode(), ROW_DONE);
  EXPECT_EQ(input.absorb_calls, 2);
}

// No output byte depends on memory nobody wrote: a component that no scan carried has a zeroed
// array and, without a latched quantization table, a zero multiplier table, so it is flat 128.
TEST_F(CoefController, ComponentNoScanCarriedDecodesFlat) {
  frame(16, 8, {{1, 1}, {1, 1}, {1, 1}}, true);
  QuantTable quant{};
  for (auto& v : quant.values) v = 3;
  t.d.components[0].latched_quant = &quant;
  t.d.components[1].latched_quant = &quant;
  create_idct_manager(t.d);  // the real routines
  create_coef_controller(t.d, true);
  t.d.memory->realize_arrays(t.d);
  t.d.inverse_dct->begin_pass(t.d);
  scan({0, 1});
  t.d.input_scan = 1;
  t.d.coef_controller->begin_input_pass(t.d);
  EXPECT_EQ(absorb(), SCAN_DONE);
  t.d.output_scan = 1;
  t.d.block_smoothing = false;
  t.d.coef_controller->begin_output_pass(t.d);
  EXPECT_EQ(decode(), SCAN_DONE);
  SampleArray cr = output()[2];
  for (int r = 0; r < 8; ++r) {
    for (int c = 0; c < 16; ++c) ASSERT_EQ(cr[r][c], 128) << r << "," << c;
  }
  EXPECT_NE(output()[0][0][0], 128);  // the carried components did decode their data
}

}  // namespace
}  // namespace tarnel
