/*
 * Drives the input controller of a JPEG decoder over small hand-built marker streams and checks
 * the geometry, scan order, quantization tables and fatal errors that result. Each test builds a
 * stream and wraps it in a fixture whose entropy and coefficient stages are fakes, then steps
 * through it with absorb calls that stop at SOS, at the end of a scan or at EOI. The first scan
 * has to be started by hand with begin_input_pass, while later scans are started inside the absorb
 * call that reaches their SOS. The fakes report into one global record that every new fixture
 * clears, so its counts belong to the fixture built last.
 */
#include <string>
#include <vector>

#include "input/stream.h"
#include "testing.h"

namespace tarnel {
namespace {

using testing::Stream;
using testing::TestDecoder;

// Stand-ins for the entropy decoder and the coefficient controller that record the calls the
// input controller makes. The fake coefficient controller consumes a scan in one step.
struct Calls {
  int entropy_begin = 0;
  int coef_begin = 0;
  std::vector<int> scan_sizes;  // scan_component_count at each entropy begin_pass
};
Calls calls;

void fake_entropy_begin(Decompressor& d) {
  ++calls.entropy_begin;
  calls.scan_sizes.push_back(d.scan_component_count);
}
void fake_coef_begin(Decompressor&) {
  ++calls.coef_begin;
}
// Takes no bytes from the source, so the streams can place the next marker straight after an SOS
// header. Calling end_input_pass makes the following absorb_input read markers again instead of
// landing here.
int fake_absorb(Decompressor& d) {
  d.input_controller->end_input_pass(d);
  return SCAN_DONE;
}

// The decompressor in t holds raw pointers to entropy and coef in this same object, so both must
// stay in place for as long as t is decoding.
struct Controller {
  TestDecoder t;
  EntropyDecoder entropy{};
  CoefController coef{};

  explicit Controller(const Stream& stream) {
    // Clearing the global here means a test must read the counts of one fixture before it builds
    // the next, as ScanChecks does with scan_sizes.
    calls = Calls{};
    entropy.begin_pass = fake_entropy_begin;
    coef.begin_input_pass = fake_coef_begin;
    coef.absorb_data = fake_absorb;
    t.d.entropy_decoder = &entropy;
    t.d.coef_controller = &coef;
    // The bytes are attached before the source is initialised, and reset comes last.
    // ResetStartsOver repeats this order when it gives a used decompressor a second stream.
    t.attach(stream.v);
    t.d.source->init(t.d);
    t.d.input_controller->reset(t.d);
  }
  Decompressor& d() { return t.d; }
  int absorb() { return t.d.input_controller->absorb_input(t.d); }
  // Reads to the first SOS and starts the first scan, as master control does.
  void start_first_scan() {
    // Reaching the first SOS only parses the headers. The per-scan setup and both begin hooks wait
    // for begin_input_pass.
    ASSERT_EQ(absorb(), REACHED_SOS);
    t.d.input_controller->begin_input_pass(t.d);
  }
};

// Stops before any SOS so that each test can append its own scans. With 2x2 luma sampling an MCU
// covers 16x16 samples, so a width of 17 spills one sample into a second MCU, while a height of 9
// fits one MCU row but needs two luma block rows.
Stream frame_420() {
  return Stream().soi().dqt8(0, 16).dqt8(1, 17).sof(0xC0, 17, 9,
                                                    {{1, 2, 2, 0}, {2, 1, 1, 1}, {3, 1, 1, 1}});
}

TEST(InputController, Geometry420Of17By9) {
  Controller c(frame_420().sos({{1, 0, 0}, {2, 1, 1}, {3, 1, 1}}).eoi());
  c.start_first_scan();
  const Decompressor& d = c.d();
  EXPECT_EQ(d.max_h_sampling, 2);
  EXPECT_EQ(d.max_v_sampling, 2);
  EXPECT_EQ(d.min_block_output_size, 8);
  // Counted in rows of the tallest component: 9 lines over 2 * 8 rounds up to 1.
  EXPECT_EQ(d.total_block_rows, 1);
  // Sizes round up. Luma is 17 samples wide, so 3 blocks; chroma is 17 / 2 = 9 samples, so 2
  // blocks. The edge values are the blocks really present in the last MCU: 3 mod 2 gives 1 across
  // for luma, and a remainder of 0 means a full MCU, so 2 mod 2 gives 2 down.
  struct Expected {
    int width_blocks, height_blocks, sampled_width, sampled_height;
    int mcu_width, mcu_height, mcu_blocks, mcu_sample_width, edge_w, edge_h;
  } expected[] = {
      {3, 2, 17, 9, 2, 2, 4, 16, 1, 2},
      {2, 1, 9, 5, 1, 1, 1, 8, 1, 1},
      {2, 1, 9, 5, 1, 1, 1, 8, 1, 1},
  };
  for (int i = 0; i < 3; ++i) {
    const ComponentInfo& ci = d.components[i];
    const Expected& e = expected[i];
    EXPECT_EQ(ci.block_output_size, 8);
    EXPECT_EQ(ci.width_blocks, e.width_blocks) << i;
    EXPECT_EQ(ci.height_blocks, e.height_blocks) << i;
    EXPECT_EQ(ci.sampled_width, e.sampled_width) << i;
    EXPECT_EQ(ci.sampled_height, e.sampled_height) << i;
    EXPECT_TRUE(ci.needed);
    EXPECT_EQ(ci.mcu_width, e.mcu_width) << i;
    EXPECT_EQ(ci.mcu_height, e.mcu_height) << i;
    EXPECT_EQ(ci.mcu_blocks, e.mcu_blocks) << i;
    EXPECT_EQ(ci.mcu_sample_width, e.mcu_sample_width) << i;
    EXPECT_EQ(ci.edge_mcu_width, e.edge_w) << i;
    EXPECT_EQ(ci.edge_mcu_height, e.edge_h) << i;
  }
  EXPECT_EQ(d.mcus_per_row, 2);
  EXPECT_EQ(d.mcu_rows, 1);
  EXPECT_EQ(d.blocks_per_mcu, 6);
  // Maps each block of an MCU to its component's index in the scan: four luma blocks, then one for
  // each chroma component.
  EXPECT_EQ(std::vector<int16_t>(d.mcu_block_component, d.mcu_block_component + 6),
            (std::vector<int16_t>{0, 0, 0, 0, 1, 2}));
  EXPECT_FALSE(d.input_controller->multiscan);
  EXPECT_EQ(calls.entropy_begin, 1);
  EXPECT_EQ(calls.coef_begin, 1);
  // Starting a scan points absorb_input at the coefficient controller's absorb_data, so the next
  // absorb goes to the scan data and not to the marker reader.
  EXPECT_EQ(d.input_controller->absorb_input, &fake_absorb);

  // The latched tables are private copies of the tables the components name.
  ASSERT_NE(d.components[0].latched_quant, nullptr);
  EXPECT_NE(d.components[0].latched_quant, d.quant_tables[0]);
  EXPECT_EQ(d.components[0].latched_quant->values[63], 16);
  EXPECT_EQ(d.components[2].latched_quant->values[0], 17);
}

TEST(InputController, NonInterleavedScanOfY) {
  Controller c(frame_420().sos({{1, 0, 0}}).eoi());
  c.start_first_scan();
  const Decompressor& d = c.d();
  const ComponentInfo& y = d.components[0];
  // With a single component in the scan an MCU is one block, so the counts are the component's own
  // 3x2 blocks and not the 2x1 MCUs of the interleaved case.
  EXPECT_EQ(d.mcus_per_row, 3);
  EXPECT_EQ(d.mcu_rows, 2);
  EXPECT_EQ(d.blocks_per_mcu, 1);
  EXPECT_EQ(d.mcu_block_component[0], 0);
  EXPECT_EQ(y.mcu_width, 1);
  EXPECT_EQ(y.mcu_height, 1);
  EXPECT_EQ(y.mcu_blocks, 1);
  EXPECT_EQ(y.mcu_sample_width, 8);
  EXPECT_EQ(y.edge_mcu_width, 1);
  EXPECT_EQ(y.edge_mcu_height, 2);  // 2 block rows mod v_sampling 2 gives 2
  EXPECT_TRUE(d.input_controller->multiscan);
  EXPECT_EQ(d.components[1].latched_quant, nullptr);  // not in a scan yet
}

// These checks all fire inside the first absorb, before any scan is started. The accepted frames
// define no quantization table, because a table is looked up only when a scan begins.
TEST(InputController, FrameChecks) {
  struct Case {
    Stream stream;
    Msg code;  // BogusMessageCode: accepted
    const char* text;
  } cases[] = {
      {Stream().soi().sof(0xC0, 65500, 65500, {{1, 1, 1, 0}}), Msg::BogusMessageCode, ""},
      {Stream().soi().sof(0xC0, 65501, 8, {{1, 1, 1, 0}}), Msg::ImageTooBig,
       "Maximum supported image dimension is 65500 pixels"},
      {Stream().soi().sof(0xC0, 8, 65501, {{1, 1, 1, 0}}), Msg::ImageTooBig,
       "Maximum supported image dimension is 65500 pixels"},
      {Stream().soi().sof(0xC0, 8, 8, {{1, 1, 1, 0}}, 12), Msg::BadPrecision,
       "Unsupported JPEG data precision 12"},
      {Stream().soi().sof(0xC0, 8, 8,
                          {{1, 1, 1, 0},
                           {2, 1, 1, 0},
                           {3, 1, 1, 0},
                           {4, 1, 1, 0},
                           {5, 1, 1, 0},
                           {6, 1, 1, 0},
                           {7, 1, 1, 0},
                           {8, 1, 1, 0},
                           {9, 1, 1, 0},
                           {10, 1, 1, 0},
                           {11, 1, 1, 0}}),
       Msg::TooManyComponents, "Too many color components: 11, max 10"},
      {Stream().soi().sof(0xC0, 8, 8, {{1, 1, 1, 0}, {2, 0, 1, 0}}), Msg::BogusSamplingFactors,
       "Bogus sampling factors"},
      {Stream().soi().sof(0xC0, 8, 8, {{1, 1, 5, 0}}), Msg::BogusSamplingFactors,
       "Bogus sampling factors"},
      {Stream().soi().sof(0xC0, 8, 8, {{1, 4, 4, 0}, {2, 1, 1, 0}}), Msg::BogusMessageCode, ""},
  };
  // The loop variable can't be const, because sos and eoi append to the stream held in the case.
  for (auto& c : cases) {
    Controller ctl(c.stream.sos({{1, 0, 0}}).eoi());
    if (c.code == Msg::BogusMessageCode) {
      EXPECT_EQ(ctl.absorb(), REACHED_SOS);
    } else {
      EXPECT_FATAL_TEXT(ctl.absorb(), c.code, c.text);
    }
  }
}

TEST(InputController, ScanChecks) {
  // 4×4 + 1×1 + 1×1 is 18 blocks: too many for one interleaved MCU.
  const Stream frame =
      Stream().soi().dqt8(0, 1).sof(0xC2, 64, 64, {{1, 4, 4, 0}, {2, 1, 1, 0}, {3, 1, 1, 0}});
  // Builder calls change the stream they are made on, so each fixture starts from its own copy of
  // frame.
  Controller big(Stream(frame).sos({{1, 0, 0}, {2, 0, 0}, {3, 0, 0}}).eoi());
  ASSERT_EQ(big.absorb(), REACHED_SOS);
  EXPECT_FATAL_TEXT(big.d().input_controller->begin_input_pass(big.d()),
                    Msg::SamplingTooLargeForMcu, "Sampling factors too large for interleaved scan");

  // The same frame as three single-component scans is fine.
  Controller single(Stream(frame).sos({{1, 0, 0}}).sos({{2, 0, 0}}).sos({{3, 0, 0}}).eoi());
  single.start_first_scan();
  // Only the first scan was started by hand. Each REACHED_SOS below also starts the scan it found,
  // which is why scan_sizes ends up with three entries.
  EXPECT_EQ(single.absorb(), SCAN_DONE);
  EXPECT_EQ(single.absorb(), REACHED_SOS);
  EXPECT_EQ(single.absorb(), SCAN_DONE);
  EXPECT_EQ(single.absorb(), REACHED_SOS);
  EXPECT_EQ(single.absorb(), SCAN_DONE);
  EXPECT_EQ(single.absorb(), REACHED_EOI);
  EXPECT_EQ(calls.scan_sizes, (std::vector<int>{1, 1, 1}));
  EXPECT_EQ(single.d().mcus_per_row, 2);  // component 3: 64 × 64 at 1/4 is 16 × 16 samples

  // A scan component count the SOS parser would refuse, set by hand.
  Controller odd(Stream(frame).sos({{1, 0, 0}}).eoi());
  ASSERT_EQ(odd.absorb(), REACHED_SOS);
  odd.d().scan_component_count = 5;
  EXPECT_FATAL_TEXT(odd.d().input_controller->begin_input_pass(odd.d()), Msg::TooManyComponents,
                    "Too many color components: 5, max 4");

  // A component whose table slot holds no table when its first scan starts.
  Controller missing(Stream()
                         .soi()
                         .dqt8(0, 1)
                         .sof(0xC0, 8, 8, {{1, 1, 1, 0}, {2, 1, 1, 1}})
                         .sos({{1, 0, 0}, {2, 0, 0}})
                         .eoi());
  // Component 2 names slot 1, but only slot 0 was defined. The header still parses, and the error
  // comes when the scan tries to latch the table.
  ASSERT_EQ(missing.absorb(), REACHED_SOS);
  EXPECT_FATAL_TEXT(missing.d().input_controller->begin_input_pass(missing.d()), Msg::NoQuantTable,
                    "Quantization table 0x01 was not defined");
  // Slot 9 lies outside the four table slots JPEG has, so the number must be checked before it is
  // used as an index. It is reported in the same way as an empty slot.
  Controller slot9(Stream().soi().sof(0xC0, 8, 8, {{1, 1, 1, 9}}).sos({{1, 0, 0}}).eoi());
  ASSERT_EQ(slot9.absorb(), REACHED_SOS);
  EXPECT_FATAL_TEXT(slot9.d().input_controller->begin_input_pass(slot9.d()), Msg::NoQuantTable,
                    "Quantization table 0x09 was not defined");
}

TEST(InputController, SecondScanNeedsMultiscan) {
  // A sequential first scan holding every component leaves nothing for a second scan.
  Controller c(frame_420().sos({{1, 0, 0}, {2, 1, 1}, {3, 1, 1}}).sos({{1, 0, 0}}).eoi());
  c.start_first_scan();
  EXPECT_EQ(c.absorb(), SCAN_DONE);
  EXPECT_FATAL_TEXT(c.absorb(), Msg::EoiExpected, "Didn't expect more than one scan");
}

// Whether more scans are coming is decided by which components the first scan names, not by how
// many entries it has.
TEST(InputController, MultiscanDependsOnComponentsPresent) {
  // Repeated ids show why counting entries is not enough: {1, 1, 2} has three entries for three
  // components, yet component 3 is still to come. The 0xC2 frame is progressive, where a scan may
  // carry only part of each coefficient set, so more scans are expected even when every component
  // is present.
  struct Case {
    int sof;
    std::vector<int> first_scan;
    bool multiscan;
  } cases[] = {
      {0xC0, {1, 2, 3}, false}, {0xC0, {3, 1, 2}, false}, {0xC0, {1}, true},
      {0xC0, {1, 2}, true},     {0xC0, {1, 1, 2}, true},  {0xC0, {2, 2, 3}, true},
      {0xC2, {1, 2, 3}, true},
  };
  for (const auto& k : cases) {
    Stream stream =
        Stream().soi().dqt8(0, 1).sof(k.sof, 16, 16, {{1, 1, 1, 0}, {2, 1, 1, 0}, {3, 1, 1, 0}});
    // SOS by hand: the selectors with tables 0/0, then Ss 0, Se 63, Ah/Al 0.
    const int n = static_cast<int>(k.first_scan.size());
    // The segment length counts its own 2 bytes, the count byte, 2 bytes per component and 3
    // closing bytes: 12 for three components.
    stream.marker(0xDA).u16(2 * n + 6).raw({n});
    for (int id : k.first_scan) stream.raw({id, 0});
    stream.raw({0, 63, 0});
    Controller c(stream.sos({{2, 0, 0}}).eoi());
    ASSERT_EQ(c.absorb(), REACHED_SOS);
    // The flag is already settled when absorb returns at the first SOS, before begin_input_pass
    // runs.
    EXPECT_EQ(c.d().input_controller->multiscan, k.multiscan) << k.first_scan.size();
    if (k.multiscan) {
      c.d().input_controller->begin_input_pass(c.d());
      EXPECT_EQ(c.absorb(), SCAN_DONE);
      EXPECT_EQ(c.absorb(), REACHED_SOS);  // the second scan is started, not refused
      EXPECT_EQ(calls.entropy_begin, 2);
    }
  }
}

TEST(InputController, TablesOnlyAndMissingScan) {
  Controller tables(Stream().soi().dqt8(0, 3).dht_minimal(0x00).eoi());
  // EOI without a frame header is a valid ending for a stream that carries only tables, and the
  // tables stay available afterwards. The no_scan case below differs by having a frame header,
  // which makes the missing SOS fatal.
  EXPECT_EQ(tables.absorb(), REACHED_EOI);
  EXPECT_TRUE(tables.d().input_controller->eoi_seen);
  EXPECT_NE(tables.d().quant_tables[0], nullptr);
  EXPECT_NE(tables.d().dc_huffman_tables[0], nullptr);
  // Once EOI is seen, nothing more is read.
  const uint8_t* position = tables.d().source->next_byte;
  EXPECT_EQ(tables.absorb(), REACHED_EOI);
  EXPECT_EQ(tables.d().source->next_byte, position);
  EXPECT_EQ(tables.t.em.warning_count, 0);

  Controller no_scan(Stream().soi().sof(0xC0, 8, 8, {{1, 1, 1, 0}}).eoi());
  EXPECT_FATAL_TEXT(no_scan.absorb(), Msg::SofNoSos,
                    "Invalid JPEG file structure: missing SOS marker");
}

TEST(InputController, EoiLimitsOutputScan) {
  Controller c(frame_420().sos({{1, 0, 0}}).eoi());
  c.start_first_scan();
  // Asks for a scan the stream never delivers. On reaching EOI the controller lowers the request
  // to 1, the last scan read, so output can't wait for scan 5.
  c.d().output_scan = 5;
  EXPECT_EQ(c.absorb(), SCAN_DONE);
  EXPECT_EQ(c.absorb(), REACHED_EOI);
  EXPECT_EQ(c.d().output_scan, 1);
  EXPECT_EQ(c.d().input_controller->absorb_input(c.d()), REACHED_EOI);
}

// Y takes part in the first scan with table 0 = all 10; a DQT then redefines slot 0 as all 20
// before Cb's first scan. Y keeps 10 for the rest of the image, Cb gets 20.
TEST(InputController, QuantTableIsLatchedAtFirstScan) {
  Controller c(Stream()
                   .soi()
                   .dqt8(0, 10)
                   .sof(0xC2, 16, 16, {{1, 1, 1, 0}, {2, 1, 1, 0}})
                   .sos({{1, 0, 0}}, 0, 0)
                   .dqt8(0, 20)
                   .sos({{2, 0, 0}}, 0, 0)
                   .sos({{1, 0, 0}}, 1, 63)
                   .eoi());
  c.start_first_scan();
  const Decompressor& d = c.d();
  // Kept so that the pointer can be compared after Y's second scan. An equal pointer shows the
  // table was not latched again, which equal values alone would not prove.
  QuantTable* y_table = d.components[0].latched_quant;
  ASSERT_NE(y_table, nullptr);
  EXPECT_EQ(y_table->values[0], 10);

  EXPECT_EQ(c.absorb(), SCAN_DONE);
  // This one call reads the new DQT and then starts the Cb scan, so Cb latches the redefined slot.
  EXPECT_EQ(c.absorb(), REACHED_SOS);
  EXPECT_EQ(d.quant_tables[0]->values[0], 20);
  ASSERT_NE(d.components[1].latched_quant, nullptr);
  EXPECT_EQ(d.components[1].latched_quant->values[5], 20);
  EXPECT_EQ(d.components[0].latched_quant->values[5], 10);

  EXPECT_EQ(c.absorb(), SCAN_DONE);
  EXPECT_EQ(c.absorb(), REACHED_SOS);
  EXPECT_EQ(d.components[0].latched_quant, y_table);
  EXPECT_EQ(y_table->values[63], 10);
  EXPECT_EQ(calls.entropy_begin, 3);
}

TEST(InputController, ResetStartsOver) {
  Controller c(frame_420().sos({{1, 0, 0}}).eoi());
  c.start_first_scan();
  EXPECT_EQ(c.absorb(), SCAN_DONE);
  EXPECT_EQ(c.absorb(), REACHED_EOI);
  // Gives coef_progress a non-null value, so that the null seen after reset must come from reset
  // itself.
  int16_t progress[3][64] = {};
  c.d().coef_progress = progress;
  c.t.em.warning_count = 4;

  // The first stream left multiscan true. This one has all three components in its first scan, so
  // the flag turns false only if it is worked out afresh.
  c.t.attach(frame_420().sos({{1, 0, 0}, {2, 0, 0}, {3, 0, 0}}).eoi().v);
  c.d().source->init(c.d());
  c.d().input_controller->reset(c.d());
  EXPECT_EQ(c.d().coef_progress, nullptr);
  EXPECT_EQ(c.t.em.warning_count, 0);
  // If this flag survived reset, the absorb below would return REACHED_EOI at once without reading
  // the new stream.
  EXPECT_FALSE(c.d().input_controller->eoi_seen);
  EXPECT_FALSE(c.d().marker_reader->seen_soi);
  EXPECT_EQ(c.absorb(), REACHED_SOS);  // a new header: setup_frame runs again
  EXPECT_FALSE(c.d().input_controller->multiscan);
}

}  // namespace
}  // namespace tarnel
