// Output driving and master control through the real pipeline, on builder-made files.
#include <gtest/gtest.h>

#include <vector>

#include "core/modules.h"
#include "jpeg_builder.h"
#include "memory/memory_manager.h"
#include "testing.h"

namespace tarnel {
namespace {

using testing::BuiltJpeg;
using testing::JpegPlan;
using testing::Sampling;
using testing::TestDecoder;

// Makes the bytes of a patterned colour JPEG for the tests below. The switch to progressive must
// come before the last line, because both the coefficients and the file bytes are derived from the
// finished plan.
std::vector<uint8_t> color_file(int w, int h, Sampling s, bool progressive = false) {
  JpegPlan plan = JpegPlan::color(w, h, s);
  if (progressive) testing::make_progressive(plan);
  return testing::build_jpeg(plan, testing::pattern_coefficients(plan)).bytes;
}

// Holds one output row in the form read_rows takes, an array of row pointers. The width counts
// samples, not pixels, so an RGB row of 20 pixels needs 60. rows[0] points into the vector's own
// storage: row must stay declared before rows so that it is built first, and a copied RowBuffer
// would still point at the original's samples.
struct RowBuffer {
  explicit RowBuffer(size_t width) : row(width), rows{row.data()} {}
  std::vector<Sample> row;
  SampleRow rows[1];
};

TEST(OutputDriving, BaselineStartsWithoutPreloadingAndEndsInStart) {
  TestDecoder t;
  t.attach(color_file(20, 20, Sampling::s420));
  ASSERT_EQ(read_header(t.d, true), HEADER_OK);
  EXPECT_EQ(t.d.api_state, STATE_READY);
  // No data is preloaded here, so the state goes straight to scanning while the end-of-image
  // marker is still unread.
  ASSERT_TRUE(start_decompression(t.d));
  EXPECT_EQ(t.d.api_state, STATE_SCANNING);
  EXPECT_FALSE(t.d.input_controller->eoi_seen);  // a single scan is decoded while rows are read
  RowBuffer buf(20 * 3);
  for (int i = 0; i < 20; ++i) EXPECT_EQ(read_rows(t.d, buf.rows, 1), 1);
  EXPECT_EQ(t.d.output_line, 20);
  // One call too many: warning 123, nothing delivered.
  EXPECT_EQ(read_rows(t.d, buf.rows, 1), 0);
  // The surplus read is only a warning. The decoder stays usable, and finish_decompression can
  // still bring it back to the start state.
  EXPECT_EQ(t.em.warning_count, 1);
  EXPECT_EQ(t.messages.back(), "Application transferred too many scanlines");
  ASSERT_TRUE(finish_decompression(t.d));
  EXPECT_EQ(t.d.api_state, STATE_START);
}

TEST(OutputDriving, ProgressiveIsReadToTheEndBeforeTheFirstRow) {
  TestDecoder t;
  t.attach(color_file(24, 16, Sampling::s422, true));
  ASSERT_EQ(read_header(t.d, true), HEADER_OK);
  ASSERT_TRUE(start_decompression(t.d));
  // Several scans refine the same coefficients, so start_decompression takes in the whole file
  // before it returns. The end marker has then been seen, and the output is tied to the last scan
  // read.
  EXPECT_TRUE(t.d.input_controller->eoi_seen);
  EXPECT_EQ(t.d.output_scan, t.d.input_scan);
  RowBuffer buf(24 * 3);
  while (t.d.output_line < t.d.scaled_height) read_rows(t.d, buf.rows, 1);
  ASSERT_TRUE(finish_decompression(t.d));
  EXPECT_EQ(t.em.warning_count, 0);
}

// Walks one decoder through refused calls mixed with valid ones. The sequence works because a
// refused call leaves the state as it was: read_header still succeeds after the first two errors,
// and rows can still be read after the third and fourth.
TEST(OutputDriving, CallsInTheWrongStateAndTooFewRows) {
  TestDecoder t;
  t.attach(color_file(16, 20, Sampling::s444));
  RowBuffer buf(16 * 3);
  EXPECT_FATAL_TEXT(read_rows(t.d, buf.rows, 1), Msg::BadState,
                    "Improper call to JPEG library in state 200");
  EXPECT_FATAL(start_decompression(t.d), Msg::BadState);
  ASSERT_EQ(read_header(t.d, true), HEADER_OK);
  EXPECT_FATAL(finish_decompression(t.d), Msg::BadState);
  ASSERT_TRUE(start_decompression(t.d));
  EXPECT_FATAL(read_header(t.d, true), Msg::BadState);
  // Ten of the 20 rows are read, so finishing now is an error about missing rows and not about the
  // state.
  for (int i = 0; i < 10; ++i) read_rows(t.d, buf.rows, 1);
  EXPECT_FATAL(finish_decompression(t.d), Msg::TooFewScanlines);
}

TEST(OutputDriving, TwoPassQuantizationRunsTheStatisticsPassFirst) {
  TestDecoder t;
  t.attach(color_file(32, 16, Sampling::s420));
  ASSERT_EQ(read_header(t.d, true), HEADER_OK);
  // The quantizer settings go between read_header and start_decompression, since the latter acts
  // on them when it plans its passes.
  t.d.quantize = true;
  t.d.color_target = 16;
  ASSERT_TRUE(start_decompression(t.d));
  // The palette is chosen before the first row of the final pass.
  EXPECT_NE(t.d.colormap, nullptr);
  EXPECT_GE(t.d.colormap_size, 1);
  EXPECT_LE(t.d.colormap_size, 16);
  // The statistics pass has already gone through the picture inside start_decompression, yet
  // output_line is back at 0 and dummy_pass is off, so the caller sees the final pass only.
  EXPECT_EQ(t.d.output_line, 0);
  EXPECT_FALSE(t.d.master->dummy_pass);
  RowBuffer buf(32);
  while (t.d.output_line < t.d.scaled_height) read_rows(t.d, buf.rows, 1);
  // Quantized output has one palette index per pixel, hence a buffer of 32 and not 96. The buffer
  // holds the last row read, and its indexes must lie below the number of colours really chosen,
  // which may be under 16.
  for (Sample s : buf.row) EXPECT_LT(s, t.d.colormap_size);
  EXPECT_TRUE(finish_decompression(t.d));
}

// A requested scale with the size it must lead to; min_block is the side, in output samples, of
// the smallest block any component is decoded to.
struct ScaleCase {
  uint16_t num, den;
  Dimension width, height;
  int min_block;
};

TEST(MasterControl, OutputSizeByScale) {
  // Scales are raised to the next of 1/8, 1/4, 1/2 and 1, and sizes are rounded up. For 1/5 the
  // scale becomes 1/4, so 100x75 gives 25 by 18.75, rounded to 19. For 3/8 it becomes 1/2, giving
  // 50 by 37.5, rounded to 38. A request of 2/1 stays at full size.
  const ScaleCase cases[] = {{1, 8, 13, 10, 1}, {1, 5, 25, 19, 2}, {1, 4, 25, 19, 2},
                             {1, 3, 50, 38, 4}, {3, 8, 50, 38, 4}, {2, 1, 100, 75, 8},
                             {1, 1, 100, 75, 8}};
  for (const ScaleCase& c : cases) {
    TestDecoder t;
    t.attach(color_file(100, 75, Sampling::s420));
    ASSERT_EQ(read_header(t.d, true), HEADER_OK);
    t.d.scale_numerator = c.num;
    t.d.scale_denominator = c.den;
    compute_output_size(t.d);
    EXPECT_EQ(t.d.scaled_width, c.width) << c.num << "/" << c.den;
    EXPECT_EQ(t.d.scaled_height, c.height) << c.num << "/" << c.den;
    EXPECT_EQ(t.d.min_block_output_size, c.min_block);
  }
}

TEST(MasterControl, EighthScaleGivesChromaLargerBlocks) {
  TestDecoder t;
  t.attach(color_file(64, 48, Sampling::s420));
  ASSERT_EQ(read_header(t.d, true), HEADER_OK);
  t.d.scale_denominator = 8;
  compute_output_size(t.d);
  // Chroma has half the luma resolution in 4:2:0, so decoding its blocks at twice the size
  // replaces upsampling. Luma gives 64 * 1 / 8 = 8 samples across and chroma 32 * 2 / 8 = 8, both
  // equal to the scaled width.
  EXPECT_EQ(t.d.components[0].block_output_size, 1);
  EXPECT_EQ(t.d.components[1].block_output_size, 2);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(t.d.components[i].sampled_width, t.d.scaled_width);
  // Going back to full scale on the same decoder shows that the block sizes are worked out anew
  // and not carried over from the earlier call.
  t.d.scale_denominator = 1;
  compute_output_size(t.d);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(t.d.components[i].block_output_size, 8);
}

TEST(MasterControl, MergedUpsamplingAndPreferredRows) {
  TestDecoder t;
  t.attach(color_file(32, 32, Sampling::s420));
  ASSERT_EQ(read_header(t.d, true), HEADER_OK);
  compute_output_size(t.d);
  EXPECT_FALSE(merged_upsampling_possible(t.d));  // smooth upsampling is on by default
  EXPECT_EQ(t.d.preferred_rows, 1);
  // Merged upsampling handles two rows that share one chroma row, so preferred_rows rises to 2.
  // compute_output_size has to run again after each change for that value to follow the settings.
  t.d.smooth_upsampling = false;
  compute_output_size(t.d);
  EXPECT_TRUE(merged_upsampling_possible(t.d));
  EXPECT_EQ(t.d.preferred_rows, 2);
  // Grayscale output has no chroma to upsample, so there is nothing to merge.
  t.d.output_color_space = ColorSpace::Grayscale;
  compute_output_size(t.d);
  EXPECT_FALSE(merged_upsampling_possible(t.d));
}

TEST(MasterControl, RowsTooWideForTheImplementation) {
  // At three samples per pixel, 21845 gives 65535 samples in a row, the largest 16-bit count,
  // while 21846 gives 65538 and is refused. Headers are enough for both widths because no row is
  // ever decoded.
  for (Dimension width : {21845, 21846}) {
    JpegPlan plan = JpegPlan::color(width, 8, Sampling::s444);
    plan.headers_only = true;
    TestDecoder t;
    t.attach(testing::build_jpeg(plan, testing::Coefficients{}).bytes);
    ASSERT_EQ(read_header(t.d, true), HEADER_OK);
    if (width == 21846) {
      EXPECT_FATAL(start_decompression(t.d), Msg::ImageTooWide);
    } else {
      compute_output_size(t.d);
      EXPECT_EQ(t.d.scaled_width * t.d.output_color_components, 65535);
    }
  }
}

TEST(MasterControl, RangeLimitTable) {
  TestDecoder t;
  build_range_limit(t.d);
  const Sample* r = t.d.range_limit;
  EXPECT_EQ(r[-5], 0);
  EXPECT_EQ(r[-256], 0);
  EXPECT_EQ(r[200], 200);
  EXPECT_EQ(r[300], 255);
  EXPECT_EQ(r[639], 255);
  // The offset centres the table on the middle grey level, and the mask folds negative values in
  // from the top. For -5 the index is 1019 and the entry 123, which is 128 - 5. The index 600
  // stands for 600 - 1024 = -424 and so gives 0.
  const Sample* q = r + 128;  // the IDCTs' view
  EXPECT_EQ(q[-5 & 1023], 123);
  EXPECT_EQ(q[600 & 1023], 0);
  // Covers all 1024 masked indexes. The highest value, 511, lands on r[639], the last entry that
  // holds 255.
  for (int v = -512; v <= 511; ++v) {
    int want = v + 128 < 0 ? 0 : (v + 128 > 255 ? 255 : v + 128);
    ASSERT_EQ(q[v & 1023], want) << v;
  }
}

TEST(MasterControl, ArithmeticCodingIsRefusedWhenDecompressionStarts) {
  JpegPlan plan = JpegPlan::gray(8, 8);
  // 0xC9 is the SOF9 frame marker, which announces arithmetic coding. The header itself reads
  // without error, so a caller can still inspect such a file.
  plan.frame_marker = 0xC9;
  plan.headers_only = true;
  TestDecoder t;
  t.attach(testing::build_jpeg(plan, testing::Coefficients{}).bytes);
  ASSERT_EQ(read_header(t.d, true), HEADER_OK);
  EXPECT_FATAL_TEXT(start_decompression(t.d), Msg::ArithmeticNotSupported,
                    "Sorry, there are legal restrictions on arithmetic coding");
}

TEST(MasterControl, MapWithGrayscaleUsesTheOnePassQuantizer) {
  TestDecoder t;
  t.attach(color_file(16, 16, Sampling::s420));
  ASSERT_EQ(read_header(t.d, true), HEADER_OK);
  // A given colormap of two colours, then grayscale output.
  t.d.colormap = t.d.memory->alloc_sample_array(t.d, POOL_IMAGE, 256, 3);
  // The supplied map is left unfilled because it must not be used: with one output component, the
  // size ends as the 4 of color_target and not the 2 set here.
  t.d.colormap_size = 2;
  t.d.quantize = true;
  t.d.color_target = 4;
  t.d.output_color_space = ColorSpace::Grayscale;
  ASSERT_TRUE(start_decompression(t.d));
  EXPECT_TRUE(t.d.allow_one_pass_quant);
  EXPECT_FALSE(t.d.allow_external_quant);
  EXPECT_EQ(t.d.colormap_size, 4);  // the one-pass quantizer's own grey levels
}

}  // namespace
}  // namespace tarnel
