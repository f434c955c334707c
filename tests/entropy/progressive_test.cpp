#include <gtest/gtest.h>

#include <map>
#include <random>

#include "entropy/entropy_fixture.h"
#include "entropy/huffman.h"
#include "scan_encoder.h"
#include "testing.h"

namespace tarnel::testing::entropy {
namespace {

const char* const PREMATURE_END = "Corrupt JPEG data: premature end of data segment";

std::string inconsistent(int component, int coefficient) {
  return "Inconsistent progression sequence for component " + std::to_string(component) +
         " coefficient " + std::to_string(coefficient);
}

// An AC table with every symbol, end-of-band runs included: 254 codes of 8 bits, 2 of 9.
const std::vector<uint8_t> ALL_AC_COUNTS = {0, 0, 0, 0, 0, 0, 0, 254, 2};
std::vector<uint8_t> all_symbols() {
  std::vector<uint8_t> symbols(256);
  for (int i = 0; i < 256; i++) symbols[static_cast<size_t>(i)] = static_cast<uint8_t>(i);
  return symbols;
}

class ProgressiveTest : public ::testing::Test {
 protected:
  ProgressiveTest() : dc(DC_COUNTS, DC_SYMBOLS), ac(ALL_AC_COUNTS, all_symbols()) {
    t.set_trace_level(3);
    define_table(t.d, true, 0, DC_COUNTS, DC_SYMBOLS);
    define_table(t.d, false, 0, ALL_AC_COUNTS, all_symbols());
    markers.install(t.d);
    setup.apply(t.d, {1, 1, 1});  // a frame of three components
    create_progressive_decoder(t.d);
  }

  // Starts a scan over the given frame components, one block of each per MCU.
  void scan(const std::vector<int>& components, int ss, int se, int ah, int al,
            uint16_t restart_interval = 0) {
    t.d.scan_component_count = static_cast<int16_t>(components.size());
    for (size_t i = 0; i < components.size(); i++) {
      t.d.scan_components[i] = &setup.components[components[i]];
      t.d.mcu_block_component[i] = static_cast<int16_t>(i);
    }
    t.d.blocks_per_mcu = static_cast<int16_t>(components.size());
    t.d.Ss = static_cast<int16_t>(ss);
    t.d.Se = static_cast<int16_t>(se);
    t.d.Ah = static_cast<int16_t>(ah);
    t.d.Al = static_cast<int16_t>(al);
    t.d.restart_interval = restart_interval;
    t.d.pending_marker = 0;
    markers.pub.next_restart = 0;  // as every SOS does
    t.d.entropy_decoder->begin_pass(t.d);
  }

  bool read(CoefBlock** blocks) { return t.d.entropy_decoder->read_mcu(t.d, blocks); }

  // Sets coefficients of a block given by zigzag position.
  static void put(Coef* block, const std::map<int, int>& values) {
    for (auto [k, v] : values) block[zigzag_to_natural[k]] = static_cast<Coef>(v);
  }
  static void expect_zigzag(Coef* block, const std::map<int, int>& values) {
    for (int k = 0; k < 64; k++) {
      auto it = values.find(k);
      EXPECT_EQ(block[zigzag_to_natural[k]], it == values.end() ? 0 : it->second)
          << "zigzag position " << k;
    }
  }

  TestDecoder t;
  ScanSetup setup;
  FakeMarkerReader markers;
  HuffEncoder dc, ac;
};

TEST_F(ProgressiveTest, CreationMarksEveryCoefficientUnsent) {
  for (int c = 0; c < 3; c++) {
    for (int k = 0; k < 64; k++) ASSERT_EQ(t.d.coef_progress[c][k], -1);
  }
}

TEST_F(ProgressiveTest, ImpossibleScanParametersAreFatal) {
  struct Case {
    std::vector<int> components;
    int ss, se, ah, al;
    const char* text;
  };
  const Case cases[] = {
      {{0}, 0, 5, 0, 0, "Invalid progressive parameters Ss=0 Se=5 Ah=0 Al=0"},
      {{0, 1}, 1, 5, 0, 0, "Invalid progressive parameters Ss=1 Se=5 Ah=0 Al=0"},
      {{0}, 6, 5, 0, 0, "Invalid progressive parameters Ss=6 Se=5 Ah=0 Al=0"},
      {{0}, 1, 64, 0, 0, "Invalid progressive parameters Ss=1 Se=64 Ah=0 Al=0"},
      {{0}, 1, 5, 2, 0, "Invalid progressive parameters Ss=1 Se=5 Ah=2 Al=0"},
      {{0}, 0, 0, 0, 14, "Invalid progressive parameters Ss=0 Se=0 Ah=0 Al=14"},
  };
  for (const Case& c : cases) {
    EXPECT_FATAL_TEXT(scan(c.components, c.ss, c.se, c.ah, c.al), Msg::BadProgressiveParameters,
                      c.text);
  }
  // The limits themselves are valid.
  scan({0, 1, 2}, 0, 0, 0, 13);
  scan({0}, 63, 63, 0, 13);
  scan({0}, 1, 63, 14, 13);
}

TEST_F(ProgressiveTest, ScansMustContinueEachCoefficientsProgression) {
  struct Scan {
    int ss, se, ah, al;
  };
  struct Case {
    const char* name;
    std::vector<Scan> scans;
    std::vector<std::string> warnings;
  };
  const Case cases[] = {
      {"DC first then refinement", {{0, 0, 0, 1}, {0, 0, 1, 0}}, {}},
      {"DC first twice", {{0, 0, 0, 1}, {0, 0, 0, 1}}, {inconsistent(0, 0)}},
      {"AC before DC", {{1, 2, 0, 0}}, {inconsistent(0, 0)}},
      {"refinement with the wrong Ah",
       {{0, 0, 0, 0}, {1, 2, 0, 2}, {1, 2, 1, 0}},
       {inconsistent(0, 1), inconsistent(0, 2)}},
      {"AC refinement before its first scan", {{0, 0, 0, 0}, {3, 3, 1, 0}}, {inconsistent(0, 3)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    create_progressive_decoder(t.d);
    t.messages.clear();
    for (const Scan& s : c.scans) scan({0}, s.ss, s.se, s.ah, s.al);
    EXPECT_EQ(t.messages, c.warnings);
    // The record takes the last scan's Al whatever the warnings.
    const Scan& last = c.scans.back();
    for (int k = last.ss; k <= last.se; k++) EXPECT_EQ(t.d.coef_progress[0][k], last.al);
    EXPECT_EQ(t.d.coef_progress[1][0], -1);
  }
}

TEST_F(ProgressiveTest, DcFirstScanAndRefinement) {
  // DC first at Al = 1 over two interleaved components, then one bit each.
  BitWriter w;
  const int values[2][2] = {{5, -3}, {7, 0}};  // [MCU][component], before the shift
  for (int m = 0; m < 2; m++) {
    for (int c = 0; c < 2; c++) dc.dc(w, values[m][c] - (m > 0 ? values[m - 1][c] : 0));
  }
  w.marker(0xD9);
  t.attach(w.bytes);
  McuBlocks out(2, 2);
  put(out.block(3), {{1, 9}});  // an AC value from an earlier scan stays
  scan({0, 1}, 0, 0, 0, 1);
  for (int m = 0; m < 2; m++) ASSERT_TRUE(read(out.mcu(m)));
  EXPECT_EQ(out.block(0)[0], 10);
  EXPECT_EQ(out.block(1)[0], -6);
  EXPECT_EQ(out.block(2)[0], 14);
  EXPECT_EQ(out.block(3)[0], 0);
  EXPECT_EQ(out.block(3)[1], 9);

  // Refinement bits 1 0 | 1 1, then the data ends: the next MCU gets no bits.
  BitWriter r;
  r.put(0b1011, 4);
  r.put(0, 4);
  r.marker(0xD9);
  t.attach(r.bytes);
  McuBlocks more(1, 2);
  put(more.block(0), {{0, 4}});
  scan({0, 1}, 0, 0, 1, 0);
  ASSERT_TRUE(read(out.mcu(0)));
  ASSERT_TRUE(read(out.mcu(1)));
  EXPECT_EQ(out.block(0)[0], 11);
  EXPECT_EQ(out.block(1)[0], -6);
  EXPECT_EQ(out.block(2)[0], 15);
  EXPECT_EQ(out.block(3)[0], 1);
  EXPECT_TRUE(t.messages.empty());
  for (int m = 0; m < 3; m++) ASSERT_TRUE(read(more.mcu(0)));  // 4 zero bits, then zero fill
  EXPECT_EQ(more.block(0)[0], 4);
  EXPECT_EQ(more.block(1)[0], 0);
  EXPECT_TRUE(t.d.entropy_decoder->data_exhausted);
  EXPECT_EQ(t.messages, std::vector<std::string>{PREMATURE_END});
}

TEST_F(ProgressiveTest, AcFirstScanWithEndOfBandRun) {
  BitWriter w;
  ac.value(w, 0, 3);   // block 0: position 1
  ac.value(w, 2, -1);  // position 4
  ac.symbol(w, 0x20);  // end-of-band run of 4 + 3: block 0 and the six after it
  w.put(0b11, 2);
  ac.value(w, 1, -2);                              // block 7: position 2
  ac.symbol(w, 0xF0);                              // positions 3 to 18 are zero
  ac.value(w, 0, 5);                               // position 19
  ac.symbol(w, 0x00);                              // end of band
  ac.value(w, 9, 1);                               // block 8: position 10
  for (int i = 0; i < 3; i++) ac.symbol(w, 0xF0);  // 11 to 58
  ac.value(w, 4, -1);                              // position 63 ends the band without a symbol
  w.marker(0xD9);
  t.attach(w.bytes);
  setup.components[0].needed = false;  // stored even when the output does not use it
  scan({0}, 0, 0, 0, 0);
  t.messages.clear();
  scan({0}, 1, 63, 0, 1);

  McuBlocks out(9, 1);
  for (int b = 0; b < 9; b++) put(out.block(b), {{0, 100}});
  for (int b = 0; b < 9; b++) ASSERT_TRUE(read(out.mcu(b)));
  expect_zigzag(out.block(0), {{0, 100}, {1, 6}, {4, -2}});
  for (int b = 1; b < 7; b++) expect_zigzag(out.block(b), {{0, 100}});
  expect_zigzag(out.block(7), {{0, 100}, {2, -4}, {19, 10}});
  expect_zigzag(out.block(8), {{0, 100}, {10, 2}, {63, -2}});
  EXPECT_TRUE(t.messages.empty());
}

TEST_F(ProgressiveTest, RestartEndsAnEndOfBandRun) {
  BitWriter w;
  ac.symbol(w, 0x20);  // a run of 4 + 1 blocks, cut short by the restart after block 1
  w.put(0b01, 2);
  w.marker(0xD0);
  ac.value(w, 0, 7);  // block 2
  ac.symbol(w, 0x00);
  ac.symbol(w, 0x00);  // block 3
  w.marker(0xD9);
  t.attach(w.bytes);
  scan({0}, 0, 0, 0, 0);
  scan({0}, 1, 63, 0, 0, 2);
  McuBlocks out(4, 1);
  for (int b = 0; b < 4; b++) ASSERT_TRUE(read(out.mcu(b)));
  expect_zigzag(out.block(1), {});
  expect_zigzag(out.block(2), {{1, 7}});
  expect_zigzag(out.block(3), {});
  EXPECT_EQ(markers.calls, 1);
  EXPECT_EQ(markers.mismatches, 0);
}

// A refinement block at Al = 0: -2 at position 1, 2 at position 3, -3 at 5 and 4 at 6. The
// symbol 0x11 places a new value after one zero-history position; the end of band then gives
// the remaining coefficients their correction bits.
struct RefineCase {
  const char* name;
  int sign, bit1, bit3, bit5, bit6;
  std::map<int, int> expected;
};

TEST_F(ProgressiveTest, AcRefinementCorrectsAndPlaces) {
  const RefineCase cases[] = {
      {"all ones", 1, 1, 1, 1, 1, {{1, -3}, {3, 3}, {4, 1}, {5, -3}, {6, 5}}},
      {"all zeros", 0, 0, 0, 0, 0, {{1, -2}, {3, 2}, {4, -1}, {5, -3}, {6, 4}}},
      {"mixed", 1, 1, 0, 0, 1, {{1, -3}, {3, 2}, {4, 1}, {5, -3}, {6, 5}}},
  };
  scan({0}, 0, 0, 0, 0);
  for (const RefineCase& c : cases) {
    SCOPED_TRACE(c.name);
    BitWriter w;
    ac.symbol(w, 0x11);
    w.put(static_cast<uint32_t>(c.sign), 1);
    w.put(static_cast<uint32_t>(c.bit1), 1);
    w.put(static_cast<uint32_t>(c.bit3), 1);
    ac.symbol(w, 0x00);
    w.put(static_cast<uint32_t>(c.bit5), 1);
    w.put(static_cast<uint32_t>(c.bit6), 1);
    w.marker(0xD9);
    t.attach(w.bytes);
    scan({0}, 1, 63, 0, 1);
    scan({0}, 1, 63, 1, 0);
    McuBlocks out(1, 1);
    put(out.block(0), {{1, -2}, {3, 2}, {5, -3}, {6, 4}});
    ASSERT_TRUE(read(out.mcu(0)));
    expect_zigzag(out.block(0), c.expected);
  }
  EXPECT_TRUE(t.messages.empty());
}

TEST_F(ProgressiveTest, AcRefinementRunAndHigherBit) {
  // At Al = 2 the bit is 4: -8 with bit 1 becomes -12, a new value is +4 or -4. A run of
  // 2 + 1 blocks gives only corrections to the next two blocks.
  scan({0}, 0, 0, 0, 0);
  scan({0}, 1, 5, 0, 3);
  BitWriter w;
  ac.symbol(w, 0x01);  // block 0: new value at position 2 (position 1 has history)
  w.put(0, 1);         // sign: -4
  w.put(1, 1);         // correction of position 1
  ac.symbol(w, 0x10);  // run of 2 + 1
  w.put(1, 1);
  w.put(1, 1);        // block 0, position 5
  w.put(0, 1);        // block 1, position 1
  w.put(1, 1);        // block 2, position 3
  ac.value(w, 0, 1);  // block 3: new value at position 1
  ac.symbol(w, 0x00);
  w.marker(0xD9);
  t.attach(w.bytes);
  scan({0}, 1, 5, 3, 2);
  McuBlocks out(4, 1);
  put(out.block(0), {{1, -8}, {5, 8}});
  put(out.block(1), {{1, 8}});
  put(out.block(2), {{3, -8}, {6, 8}});  // outside the band: untouched
  for (int b = 0; b < 4; b++) ASSERT_TRUE(read(out.mcu(b)));
  expect_zigzag(out.block(0), {{1, -12}, {2, -4}, {5, 12}});
  expect_zigzag(out.block(1), {{1, 8}});
  expect_zigzag(out.block(2), {{3, -12}, {6, 8}});
  expect_zigzag(out.block(3), {{1, 4}});
}

TEST_F(ProgressiveTest, SuspendedRefinementUndoesItsNewValues) {
  scan({0}, 0, 0, 0, 0);
  // Block 0 holds 2 at position 1, -2 at 10 and 2 at 30; its data places new values at 3, 4
  // and 21 between correction bits. Block 1 follows, so that a repeat starting from the wrong
  // bit shows up there.
  BitWriter w;
  ac.symbol(w, 0x11);  // one zero-history position (2) skipped, value at 3
  w.put(1, 1);         // sign: +1
  w.put(1, 1);         // correction of position 1 on the way
  ac.symbol(w, 0x01);  // value at 4
  w.put(0, 1);         // sign: -1
  ac.symbol(w, 0xF1);  // 15 zero-history positions (5 to 9, 11 to 20) skipped, value at 21
  w.put(1, 1);         // sign: +1
  w.put(1, 1);         // correction of position 10
  ac.symbol(w, 0x00);  // end of band
  w.put(1, 1);         // correction of position 30
  ac.symbol(w, 0x01);  // block 1: value at 1
  w.put(0, 1);
  ac.symbol(w, 0x00);
  w.marker(0xD9);

  const std::map<int, int> before = {{1, 2}, {10, -2}, {30, 2}};
  const std::map<int, int> after = {{1, 3}, {3, 1}, {4, -1}, {10, -3}, {21, 1}, {30, 3}};
  int undone = 0;  // suspensions after block 0 had placed a value
  for (size_t cut = 0; cut < w.bytes.size(); cut++) {
    SCOPED_TRACE(cut);
    SuspendingSource source;
    source.install(t.d, w.bytes, cut, 1);
    scan({0}, 1, 63, 0, 1);
    scan({0}, 1, 63, 1, 0);
    McuBlocks out(2, 1);
    put(out.block(0), before);
    for (int b = 0; b < 2; b++) {
      if (read(out.mcu(b))) continue;
      if (b == 0 && out.block(0)[zigzag_to_natural[1]] == 3) undone++;
      // Of the suspended call only corrections remain.
      const std::map<int, int> none;
      const std::map<int, int>& prior = b == 0 ? before : none;
      for (int k = 0; k < 64; k++) {
        if (prior.contains(k)) continue;
        ASSERT_EQ(out.block(b)[zigzag_to_natural[k]], 0) << "new value left at " << k;
      }
      ASSERT_TRUE(read(out.mcu(b)));
    }
    expect_zigzag(out.block(0), after);
    expect_zigzag(out.block(1), {{1, -1}});
  }
  EXPECT_GT(undone, 0);
}

// Feeds the test datastream builder's scan coder into our encoder's codes.
class CodeSink : public SymbolSink {
 public:
  CodeSink(const HuffEncoder& dc, const HuffEncoder& ac) : dc_(dc), ac_(ac) {}
  void symbol(int table_class, int, int value) override {
    (table_class == 0 ? dc_ : ac_).symbol(w, value);
  }
  void bits(uint32_t value, int count) override { w.put(value, count); }
  void restart(int n) override { w.marker(static_cast<uint8_t>(0xD0 + n)); }
  void finish() override { w.marker(0xD9); }
  BitWriter w;

 private:
  const HuffEncoder& dc_;
  const HuffEncoder& ac_;
};

TEST_F(ProgressiveTest, FullProgressionFromTheBuilderRestoresEveryCoefficient) {
  // Twelve blocks of one component, sent in successive approximation with restart intervals:
  // the last scan of every coefficient leaves the original values.
  const int count = 12;
  std::mt19937 random(11);
  std::vector<Block> original(count);
  for (Block& b : original) {
    b.fill(0);
    b[0] = static_cast<int16_t>(static_cast<int>(random() % 512) - 256);
    for (int k = 1; k < 64; k++) {
      if (random() % 3 == 0) {
        int v = static_cast<int>(random() % (k < 10 ? 40u : 6u)) + 1;
        b[static_cast<size_t>(zigzag_to_natural[k])] = static_cast<int16_t>(random() % 2 ? v : -v);
      }
    }
  }
  original[4].fill(0);  // a block with nothing in any AC band

  struct Scan {
    int ss, se, ah, al;
  };
  const Scan scans[] = {{0, 0, 0, 1},  {1, 5, 0, 2}, {6, 63, 0, 2},
                        {1, 63, 2, 1}, {0, 0, 1, 0}, {1, 63, 1, 0}};
  McuBlocks out(count, 1);
  for (const Scan& sc : scans) {
    SCOPED_TRACE(::testing::Message() << "Ss=" << sc.ss << " Se=" << sc.se << " Ah=" << sc.ah);
    ScanJob job;
    ScanJob::Component c;
    c.blocks = &original;
    c.grid_width = 4;
    c.width_blocks = 4;
    c.height_blocks = 3;
    job.components.push_back(c);
    job.progressive = true;
    job.Ss = sc.ss;
    job.Se = sc.se;
    job.Ah = sc.ah;
    job.Al = sc.al;
    job.restart_interval = 5;
    CodeSink sink(dc, ac);
    code_scan(job, sink);
    t.attach(sink.w.bytes);
    scan({0}, sc.ss, sc.se, sc.ah, sc.al, 5);
    for (int b = 0; b < count; b++) ASSERT_TRUE(read(out.mcu(b)));
  }
  for (int b = 0; b < count; b++) {
    for (int n = 0; n < 64; n++) {
      ASSERT_EQ(out.block(b)[n], original[static_cast<size_t>(b)][static_cast<size_t>(n)])
          << "block " << b << " coefficient " << n;
    }
  }
  EXPECT_TRUE(t.messages.empty());
  EXPECT_EQ(markers.mismatches, 0);
}

}  // namespace
}  // namespace tarnel::testing::entropy
