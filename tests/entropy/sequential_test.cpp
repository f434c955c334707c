#include <gtest/gtest.h>

#include <array>
#include <random>

#include "entropy/entropy_fixture.h"
#include "entropy/huffman.h"
#include "scan_encoder.h"
#include "testing.h"

namespace tarnel::testing::entropy {
namespace {

using ZigzagBlock = std::array<int, 64>;

const char* const PREMATURE_END = "Corrupt JPEG data: premature end of data segment";

// A second DC table, unlike the standard one: twelve 4-bit codes in reverse symbol order.
const std::vector<uint8_t> ALT_DC_COUNTS = {0, 0, 0, 12};
const std::vector<uint8_t> ALT_DC_SYMBOLS = {11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0};

class SequentialTest : public ::testing::Test {
 protected:
  SequentialTest()
      : dc0(DC_COUNTS, DC_SYMBOLS), dc1(ALT_DC_COUNTS, ALT_DC_SYMBOLS), ac(AC_COUNTS, AC_SYMBOLS) {
    t.set_trace_level(3);
    define_standard_tables(t.d, 0);
    define_table(t.d, true, 1, ALT_DC_COUNTS, ALT_DC_SYMBOLS);
    define_table(t.d, false, 1, AC_COUNTS, AC_SYMBOLS);
    markers.install(t.d);
  }

  // Sets up a scan (components after the first use table slot 1) and starts the decoder.
  void start(const std::vector<int>& layout, uint16_t restart_interval = 0) {
    scan.apply(t.d, layout);
    for (size_t i = 1; i < layout.size(); i++) {
      scan.components[i].dc_slot = 1;
      scan.components[i].ac_slot = 1;
    }
    t.d.restart_interval = restart_interval;
    t.d.pending_marker = 0;
    markers.pub.next_restart = 0;
    create_sequential_decoder(t.d);
    t.d.entropy_decoder->begin_pass(t.d);
  }

  const HuffEncoder& dc_for(int component) const { return component == 0 ? dc0 : dc1; }

  // Encodes blocks (given in zigzag order, in MCU block order) of the current layout.
  void encode(BitWriter& w, const std::vector<ZigzagBlock>& blocks, int predictors[4]) {
    for (size_t b = 0; b < blocks.size(); b++) {
      int c = t.d.mcu_block_component[b % static_cast<size_t>(t.d.blocks_per_mcu)];
      dc_for(c).dc(w, blocks[b][0] - predictors[c]);
      predictors[c] = blocks[b][0];
      int zz[64];
      for (int k = 0; k < 64; k++) zz[k] = blocks[b][k];
      encode_ac(w, ac, zz);
    }
  }

  void expect_block(Coef* block, const ZigzagBlock& zz) {
    for (int k = 0; k < 64; k++) {
      ASSERT_EQ(block[zigzag_to_natural[k]], zz[k]) << "zigzag position " << k;
    }
  }

  TestDecoder t;
  ScanSetup scan;
  FakeMarkerReader markers;
  HuffEncoder dc0, dc1, ac;
};

// Blocks with large and small values, long zero runs and a last coefficient.
std::vector<ZigzagBlock> sample_blocks(int count, unsigned seed) {
  std::mt19937 random(seed);
  std::vector<ZigzagBlock> blocks(static_cast<size_t>(count));
  for (auto& zz : blocks) {
    zz.fill(0);
    zz[0] = static_cast<int>(random() % 2047) - 1023;
    int k = 1;
    while (true) {
      k += static_cast<int>(random() % 24);  // runs past 15 need ZRL
      if (k >= 64) break;
      int magnitude = 1 << (random() % 10);
      int v = static_cast<int>(random() % static_cast<unsigned>(magnitude)) + 1;
      zz[static_cast<size_t>(k)] = random() % 2 ? v : -v;
      k++;
    }
    if (random() % 3 == 0) zz[63] = -1;
  }
  blocks[0][1] = 1023;  // the largest AC category, 10
  blocks[0][2] = -1023;
  return blocks;
}

TEST_F(SequentialTest, SuspendedMcuIsDecodedAgainFromItsFirstBit) {
  start({2, 1});
  const int mcus = 3;
  auto blocks = sample_blocks(mcus * 3, 2);
  BitWriter w;
  int predictors[4] = {};
  encode(w, blocks, predictors);
  w.marker(0xD9);

  for (size_t cut = 0; cut < w.bytes.size(); cut++) {
    SCOPED_TRACE(cut);
    start({2, 1});
    SuspendingSource source;
    source.install(t.d, w.bytes, cut, 1);
    McuBlocks out(mcus, 3);
    for (int m = 0; m < mcus; m++) {
      if (!t.d.entropy_decoder->read_mcu(t.d, out.mcu(m))) {
        // The caller clears the blocks again before repeating the MCU.
        for (int b = 0; b < 3; b++) {
          for (int k = 0; k < 64; k++) out.block(m * 3 + b)[k] = 0;
        }
        ASSERT_TRUE(t.d.entropy_decoder->read_mcu(t.d, out.mcu(m)));
      }
    }
    for (int b = 0; b < mcus * 3; b++) expect_block(out.block(b), blocks[static_cast<size_t>(b)]);
  }
  EXPECT_TRUE(t.messages.empty());
}

TEST_F(SequentialTest, NonSequentialScanParametersWarnAndDecodeWholeBlocks) {
  scan.apply(t.d, {1});
  t.d.Se = 62;
  create_sequential_decoder(t.d);
  t.d.entropy_decoder->begin_pass(t.d);
  EXPECT_EQ(t.messages, std::vector<std::string>{"Invalid SOS parameters for sequential JPEG"});

  ZigzagBlock zz{};
  zz[0] = 4;
  zz[63] = 9;
  BitWriter w;
  int predictors[4] = {};
  encode(w, {zz}, predictors);
  w.marker(0xD9);
  t.attach(w.bytes);
  McuBlocks out(1, 1);
  ASSERT_TRUE(t.d.entropy_decoder->read_mcu(t.d, out.mcu(0)));
  expect_block(out.block(0), zz);
}

TEST_F(SequentialTest, UndefinedOrOutOfRangeSlotIsFatal) {
  scan.apply(t.d, {1});
  scan.components[0].ac_slot = 2;
  create_sequential_decoder(t.d);
  EXPECT_FATAL(t.d.entropy_decoder->begin_pass(t.d), Msg::NoHuffmanTable);
  scan.components[0].ac_slot = 0;
  scan.components[0].dc_slot = 15;  // an SOS table byte can name slots up to 15
  EXPECT_FATAL_TEXT(t.d.entropy_decoder->begin_pass(t.d), Msg::NoHuffmanTable,
                    "Huffman table 0x0f was not defined");
  // A later component sharing the first one's DC slot still has its own AC slot checked.
  scan.apply(t.d, {1, 1});
  scan.components[0].dc_slot = 0;
  scan.components[1].dc_slot = 0;
  scan.components[1].ac_slot = 3;
  create_sequential_decoder(t.d);
  EXPECT_FATAL_TEXT(t.d.entropy_decoder->begin_pass(t.d), Msg::NoHuffmanTable,
                    "Huffman table 0x03 was not defined");
}

TEST_F(SequentialTest, RestartIntervalsResetThePredictors) {
  start({1}, 2);
  // DC values 5, 7 | RST0 | 3, 4: the differences restart from zero after the marker.
  BitWriter w;
  for (int diff : {5, 2}) {
    dc0.dc(w, diff);
    ac.symbol(w, 0x00);
  }
  w.marker(0xD0);
  for (int diff : {3, 1}) {
    dc0.dc(w, diff);
    ac.symbol(w, 0x00);
  }
  w.marker(0xD9);
  t.attach(w.bytes);

  McuBlocks out(4, 1);
  const int expected[4] = {5, 7, 3, 4};
  for (int m = 0; m < 4; m++) {
    ASSERT_TRUE(t.d.entropy_decoder->read_mcu(t.d, out.mcu(m)));
    EXPECT_EQ(out.block(m)[0], expected[m]) << "MCU " << m;
    EXPECT_EQ(markers.calls, m >= 2 ? 1 : 0) << "MCU " << m;  // none after the last MCU
  }
  EXPECT_EQ(markers.mismatches, 0);
  EXPECT_EQ(markers.pub.next_restart, 1);
  EXPECT_EQ(t.d.pending_marker, 0xD9);
  EXPECT_TRUE(t.messages.empty());
}

TEST_F(SequentialTest, DecodingResumesAfterATruncatedInterval) {
  start({1}, 2);
  // The first interval holds only MCU 0; MCU 1 is missing before RST0.
  BitWriter w;
  dc0.dc(w, 6);
  ac.symbol(w, 0x00);
  w.marker(0xD0);
  for (int diff : {-3, 1}) {
    dc0.dc(w, diff);
    ac.symbol(w, 0x00);
  }
  w.marker(0xD9);
  t.attach(w.bytes);

  McuBlocks out(4, 1);
  for (int m = 0; m < 4; m++) ASSERT_TRUE(t.d.entropy_decoder->read_mcu(t.d, out.mcu(m)));
  EXPECT_EQ(out.block(0)[0], 6);
  EXPECT_EQ(out.block(2)[0], -3);
  EXPECT_EQ(out.block(3)[0], -2);
  EXPECT_EQ(count_messages(t.messages, PREMATURE_END), 1);
  EXPECT_FALSE(t.d.entropy_decoder->data_exhausted);
}

TEST_F(SequentialTest, ZeroRunsLandOnTheirPositionsAndStopAtTheLast) {
  start({1});
  BitWriter w;
  dc0.dc(w, 0);
  ac.symbol(w, 0xF0);   // positions 1 to 16 are zero
  ac.value(w, 0, 1);    // position 17
  ac.symbol(w, 0xF0);   // 18 to 33
  ac.symbol(w, 0xF0);   // 34 to 49
  ac.value(w, 15, -1);  // run of 15 from 50: position 65, past the end: stored at 63
  dc0.dc(w, 3);         // the next block follows without an end-of-block code
  ac.symbol(w, 0x00);
  w.marker(0xD9);
  t.attach(w.bytes);

  McuBlocks out(2, 1);
  ASSERT_TRUE(t.d.entropy_decoder->read_mcu(t.d, out.mcu(0)));
  ASSERT_TRUE(t.d.entropy_decoder->read_mcu(t.d, out.mcu(1)));
  for (int n = 0; n < 64; n++) {
    int expected = n == 19 ? 1 : n == 63 ? -1 : 0;  // zigzag 17 is natural 19
    EXPECT_EQ(out.block(0)[n], expected) << n;
  }
  EXPECT_EQ(out.block(1)[0], 3);
}

// In buffered mode the blocks are those of the whole-image buffer and may already hold the
// coefficients of an earlier scan of the same component (nothing rejects such a file): a scan
// stores its DC and its coded values only, and every other position keeps its coefficient,
// also where a 0xF0 or an end of block falls.
TEST_F(SequentialTest, BufferedBlocksKeepEveryPositionTheScanDoesNotCode) {
  t.d.buffered_mode = true;
  start({1});
  const std::vector<ZigzagBlock> blocks = sample_blocks(6, 11);
  BitWriter w;
  int predictors[4] = {};
  encode(w, blocks, predictors);
  // And the block of the zero-run example: 0xF0, a value at 17, two 0xF0, end of block.
  dc0.dc(w, 0);
  ac.symbol(w, 0xF0);
  ac.value(w, 0, 1);
  ac.symbol(w, 0xF0);
  ac.symbol(w, 0xF0);
  ac.symbol(w, 0x00);
  w.marker(0xD9);
  t.attach(w.bytes);

  constexpr Coef EARLIER = 77;
  McuBlocks out(7, 1);
  std::fill(out.storage.begin(), out.storage.end(), EARLIER);
  for (int m = 0; m < 7; m++) ASSERT_TRUE(t.d.entropy_decoder->read_mcu(t.d, out.mcu(m)));
  for (int b = 0; b < 6; b++) {
    for (int k = 0; k < 64; k++) {
      const int want = k == 0 || blocks[b][k] != 0 ? blocks[b][k] : EARLIER;
      ASSERT_EQ(out.block(b)[zigzag_to_natural[k]], want) << "block " << b << " zigzag " << k;
    }
  }
  for (int n = 0; n < 64; n++) {
    const int want = n == 0 ? blocks[5][0] : n == 19 ? 1 : EARLIER;  // zigzag 17 is natural 19
    EXPECT_EQ(out.block(6)[n], want) << n;
  }
}

TEST_F(SequentialTest, UnneededCoefficientsAreParsedButNotStored) {
  struct Case {
    const char* name;
    bool needed;
    int16_t block_output_size;
    bool stores_dc, stores_ac;
  };
  const Case cases[] = {{"full size", true, 8, true, true},
                        {"one sample per block", true, 1, true, false},
                        {"not needed", false, 8, false, false}};
  auto blocks = sample_blocks(4, 3);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    t.d.pending_marker = 0;
    scan.apply(t.d, {1, 1});
    scan.components[1].needed = c.needed;
    scan.components[1].block_output_size = c.block_output_size;
    scan.components[1].dc_slot = 1;
    scan.components[1].ac_slot = 1;
    create_sequential_decoder(t.d);
    t.d.entropy_decoder->begin_pass(t.d);
    BitWriter w;
    int predictors[4] = {};
    encode(w, blocks, predictors);
    w.marker(0xD9);
    t.attach(w.bytes);
    McuBlocks out(2, 2);
    for (int m = 0; m < 2; m++) ASSERT_TRUE(t.d.entropy_decoder->read_mcu(t.d, out.mcu(m)));
    for (int b = 0; b < 4; b++) {
      ZigzagBlock expected = blocks[static_cast<size_t>(b)];
      if (b % 2 == 1) {
        if (!c.stores_ac) std::fill(expected.begin() + 1, expected.end(), 0);
        if (!c.stores_dc) expected[0] = 0;
      }
      expect_block(out.block(b), expected);
    }
  }
}

TEST_F(SequentialTest, DataEndingMidMcuLeavesTheRestZero) {
  start({1});
  auto blocks = sample_blocks(1, 4);
  BitWriter w;
  int predictors[4] = {};
  encode(w, blocks, predictors);
  dc0.dc(w, 100);  // MCU 1: its DC difference, then the data stops
  w.marker(0xD9);
  t.attach(w.bytes);

  McuBlocks out(5, 1);
  // The coefficient controller leaves coefficient 0 of a DC-only block as the last MCU left it:
  // once the data is exhausted the decoder stores it as 0 too.
  for (int m = 2; m < 5; m++) out.block(m)[0] = 77;
  for (int m = 0; m < 5; m++) ASSERT_TRUE(t.d.entropy_decoder->read_mcu(t.d, out.mcu(m)));
  expect_block(out.block(0), blocks[0]);
  EXPECT_EQ(out.block(1)[0], blocks[0][0] + 100);
  for (int m = 2; m < 5; m++) {
    for (int k = 0; k < 64; k++) ASSERT_EQ(out.block(m)[k], 0) << "MCU " << m;
  }
  EXPECT_TRUE(t.d.entropy_decoder->data_exhausted);
  EXPECT_EQ(t.d.pending_marker, 0xD9);
  EXPECT_EQ(t.messages, std::vector<std::string>{PREMATURE_END});
}

TEST_F(SequentialTest, LostRestartMarkerWithTheRealMarkerReader) {
  // MCU 0 | RST0 | MCU 1 | RST2 | MCU 3: the interval of MCU 2 and its RST1 are lost. RST2 is
  // left pending at the restart before MCU 2, which then decodes from zero bits; before MCU 3
  // it is the expected marker, and decoding resumes.
  create_marker_reader(t.d);  // in place of the fixture's stand-in
  t.d.marker_reader->reset(t.d);
  scan.apply(t.d, {1});
  t.d.restart_interval = 1;
  create_sequential_decoder(t.d);
  t.d.entropy_decoder->begin_pass(t.d);
  auto blocks = sample_blocks(4, 6);
  BitWriter w;
  int predictors[4] = {};
  encode(w, {blocks[0]}, predictors);
  w.marker(0xD0);
  predictors[0] = 0;
  encode(w, {blocks[1]}, predictors);
  w.marker(0xD2);
  predictors[0] = 0;
  encode(w, {blocks[3]}, predictors);
  w.marker(0xD9);
  t.attach(w.bytes);

  McuBlocks out(4, 1);
  for (int m = 0; m < 4; m++) ASSERT_TRUE(t.d.entropy_decoder->read_mcu(t.d, out.mcu(m)));
  expect_block(out.block(0), blocks[0]);
  expect_block(out.block(1), blocks[1]);
  expect_block(out.block(3), blocks[3]);
  EXPECT_EQ(count_messages(t.messages, "Corrupt JPEG data: found marker 0xd2 instead of RST1"), 1);
  EXPECT_EQ(count_messages(t.messages, PREMATURE_END), 1);
  EXPECT_EQ(t.d.marker_reader->next_restart, 3);
}

// Codes the test datastream builder's symbols with our encoders, by table slot.
class SlotSink : public SymbolSink {
 public:
  explicit SlotSink(const HuffEncoder* (&encoders)[2][2]) : encoders_(encoders) {}
  void symbol(int table_class, int slot, int value) override {
    encoders_[table_class][slot]->symbol(w, value);
  }
  void bits(uint32_t value, int count) override { w.put(value, count); }
  void restart(int n) override { w.marker(static_cast<uint8_t>(0xD0 + n)); }
  void finish() override { w.marker(0xD9); }
  BitWriter w;

 private:
  const HuffEncoder* (&encoders_)[2][2];
};

TEST_F(SequentialTest, InterleavedScanFromTheBuilderWithRestarts) {
  // 2 x 2 luminance blocks and one block of each chroma component per MCU, 3 x 2 MCUs,
  // a restart every 4 MCUs.
  const int across = 3, down = 2;
  std::vector<Block> planes[3];
  auto source = sample_blocks(across * down * 6, 5);
  size_t next = 0;
  for (int c = 0; c < 3; c++) {
    int count = c == 0 ? across * down * 4 : across * down;
    for (int i = 0; i < count; i++) {
      Block b{};
      for (int k = 0; k < 64; k++)
        b[static_cast<size_t>(zigzag_to_natural[k])] =
            static_cast<int16_t>(source[next][static_cast<size_t>(k)]);
      next++;
      planes[c].push_back(b);
    }
  }
  ScanJob job;
  for (int c = 0; c < 3; c++) {
    ScanJob::Component comp;
    comp.blocks = &planes[c];
    comp.h = comp.v = c == 0 ? 2 : 1;
    comp.grid_width = across * comp.h;
    comp.width_blocks = comp.grid_width;
    comp.height_blocks = down * comp.v;
    comp.dc_slot = comp.ac_slot = c == 0 ? 0 : 1;
    job.components.push_back(comp);
  }
  job.interleaved = true;
  job.mcus_across = across;
  job.mcus_down = down;
  job.restart_interval = 4;
  const HuffEncoder* encoders[2][2] = {{&dc0, &dc1}, {&ac, &ac}};
  SlotSink sink(encoders);
  code_scan(job, sink);

  start({4, 1, 1}, 4);
  t.attach(sink.w.bytes);
  McuBlocks out(across * down, 6);
  for (int m = 0; m < across * down; m++) {
    ASSERT_TRUE(t.d.entropy_decoder->read_mcu(t.d, out.mcu(m)));
    int mx = m % across, my = m / across;
    for (int b = 0; b < 6; b++) {
      const Block& expected =
          b < 4 ? planes[0][static_cast<size_t>((my * 2 + b / 2) * across * 2 + mx * 2 + b % 2)]
                : planes[b - 3][static_cast<size_t>(m)];
      for (int n = 0; n < 64; n++) {
        ASSERT_EQ(out.block(m * 6 + b)[n], expected[static_cast<size_t>(n)])
            << "MCU " << m << " block " << b << " coefficient " << n;
      }
    }
  }
  EXPECT_EQ(markers.calls, 1);
  EXPECT_EQ(markers.mismatches, 0);
  EXPECT_TRUE(t.messages.empty());
}

}  // namespace
}  // namespace tarnel::testing::entropy
