// The decoders read ahead of the byte-wise reader and give the bytes back; these tests decode
// the same streams through the decoders and through the byte-wise reference of
// byte_wise_reference.h, and compare everything either leaves behind after every call:
// coefficients, messages, the source position, the pending marker, the exhausted flag and the
// marker reader's counts, and at the end of the scan what the marker reader finds next.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <random>
#include <string>
#include <vector>

#include "core/cpu_features.h"
#include "entropy/entropy_fixture.h"
#include "entropy/huffman.h"
#include "testing.h"

namespace tarnel::testing::entropy {
namespace {

enum class Output { Full, DcOnly, FirstOnly };  // DcOnly: 1/8 scale; FirstOnly: others unused

struct DecodeRun {
  const Bytes* bytes;
  std::vector<int> layout;
  uint16_t restart_interval;
  int mcus;
  size_t chunk;
  int suspend_every;
  Output output;
  bool long_codes = false;  // slot 1 takes LONG_AC for its AC table
  bool tiny_ac = false;     // slot 0 takes TINY_AC for its AC table
};

// One decoder, product or reference, over a stream.
struct Side {
  TestDecoder t;
  ScanSetup scan;
  ChunkSource source;

  Side(const DecodeRun& run, bool reference) {
    t.set_trace_level(3);
    define_standard_tables(t.d, 0);
    if (run.tiny_ac) define_table(t.d, false, 0, TINY_AC_COUNTS, TINY_AC_SYMBOLS);
    define_table(t.d, true, 1, SPARSE_DC_COUNTS, SPARSE_DC_SYMBOLS);
    if (run.long_codes) {
      define_table(t.d, false, 1, LONG_AC_COUNTS, LONG_AC_SYMBOLS);
    } else {
      define_table(t.d, false, 1, SPARSE_AC_COUNTS, SPARSE_AC_SYMBOLS);
    }
    create_marker_reader(t.d);
    t.d.marker_reader->reset(t.d);
    t.d.marker_reader->seen_soi = true;
    scan.apply(t.d, run.layout);
    for (size_t i = 1; i < run.layout.size(); i++) {
      scan.components[i].dc_slot = 1;
      scan.components[i].ac_slot = 1;
      if (run.output == Output::FirstOnly) scan.components[i].needed = false;
    }
    if (run.output == Output::DcOnly) {
      for (auto& c : scan.components) c.block_output_size = 1;
    }
    t.d.restart_interval = run.restart_interval;
    source.install(t.d, *run.bytes, run.chunk, run.suspend_every);
    if (reference) {
      create_reference_sequential(t.d);
    } else {
      create_sequential_decoder(t.d);
    }
    t.d.entropy_decoder->begin_pass(t.d);
  }

  std::string state() const {
    const Decompressor& d = t.d;
    return "position " + std::to_string(source.position()) + " pending " +
           std::to_string(d.pending_marker) + " exhausted " +
           std::to_string(d.entropy_decoder->data_exhausted) + " skipped " +
           std::to_string(d.marker_reader->skipped_bytes) + " next_restart " +
           std::to_string(d.marker_reader->next_restart) + " warnings " +
           std::to_string(t.em.warning_count);
  }

  std::string after_scan() {
    std::string result;
    try {
      result = std::to_string(t.d.marker_reader->scan_markers(t.d));
    } catch (const FatalError& e) {
      result = "fatal " + e.text;
    }
    return result + " at " + std::to_string(source.position());
  }
};

void compare_decoders(const DecodeRun& run) {
  Side fast(run, false);
  Side reference(run, true);
  const auto blocks_per_mcu = static_cast<int>(fast.t.d.blocks_per_mcu);
  McuBlocks fast_out(run.mcus, blocks_per_mcu);
  McuBlocks reference_out(run.mcus, blocks_per_mcu);
  const size_t mcu_area = static_cast<size_t>(blocks_per_mcu) * 64;
  for (int m = 0; m < run.mcus; m++) {
    for (int attempt = 0;; attempt++) {
      ASSERT_LT(attempt, 200) << "MCU " << m << " never completes";
      // read_mcu takes zeroed blocks, also when it repeats an MCU after suspending (the
      // coefficient controller clears them before every call): what a suspended call left
      // there is not part of the result.
      for (McuBlocks* out : {&fast_out, &reference_out}) {
        std::fill_n(out->storage.begin() + static_cast<std::ptrdiff_t>(m * mcu_area), mcu_area,
                    Coef{0});
      }
      bool a = fast.t.d.entropy_decoder->read_mcu(fast.t.d, fast_out.mcu(m));
      bool b = reference.t.d.entropy_decoder->read_mcu(reference.t.d, reference_out.mcu(m));
      ASSERT_EQ(a, b) << "MCU " << m;
      ASSERT_EQ(fast.state(), reference.state()) << "MCU " << m;
      ASSERT_EQ(fast.t.messages, reference.t.messages) << "MCU " << m;
      if (a) break;
    }
    for (int i = m * blocks_per_mcu * 64; i < (m + 1) * blocks_per_mcu * 64; i++) {
      ASSERT_EQ(fast_out.storage[static_cast<size_t>(i)],
                reference_out.storage[static_cast<size_t>(i)])
          << "MCU " << m << " block " << i / 64 - m * blocks_per_mcu << " coefficient " << i % 64;
    }
  }
  EXPECT_EQ(fast.after_scan(), reference.after_scan());
  EXPECT_EQ(fast.t.messages, reference.t.messages);
}

// Blocks (zigzag order) of varied content: sparse, dense, all-ones value bits (which make
// 0xFF bytes and stuffing), long zero runs, the largest categories.
std::vector<std::array<int, 64>> varied_blocks(int count, unsigned seed) {
  std::mt19937 random(seed);
  std::vector<std::array<int, 64>> blocks(static_cast<size_t>(count));
  for (auto& zz : blocks) {
    zz.fill(0);
    const unsigned kind = random() % 4;
    zz[0] = static_cast<int>(random() % 2047) - 1023;
    for (int k = 1; k < 64; k++) {
      switch (kind) {
        case 0:  // sparse, runs past 15
          if (random() % 12 == 0) zz[k] = static_cast<int>(random() % 200) - 100;
          break;
        case 1:  // dense small values
          zz[k] = static_cast<int>(random() % 7) - 3;
          break;
        case 2:  // all-ones value bits: 2^s - 1
          if (random() % 3 != 0) zz[k] = (1 << (1 + random() % 10)) - 1;
          break;
        default:  // a few large values
          if (random() % 20 == 0) zz[k] = random() % 2 ? 1023 : -1023;
      }
    }
    if (zz[0] == 0 && zz[1] == 0) zz[63] = 1;
  }
  return blocks;
}

// A coded scan of `mcus` MCUs with RSTn after every `interval` MCUs and EOI at the end. Only
// slot 0 tables code every value, so every component uses them.
Bytes encode_scan(const std::vector<int>& layout, int interval, int mcus,
                  const std::vector<std::array<int, 64>>& blocks,
                  std::vector<size_t>* marker_offsets) {
  HuffEncoder dc(DC_COUNTS, DC_SYMBOLS), ac(AC_COUNTS, AC_SYMBOLS);
  BitWriter w;
  int predictors[4] = {};
  size_t b = 0;
  for (int m = 0; m < mcus; m++) {
    if (interval != 0 && m > 0 && m % interval == 0) {
      w.marker(static_cast<uint8_t>(0xD0 + (m / interval - 1) % 8));
      if (marker_offsets != nullptr) marker_offsets->push_back(w.bytes.size() - 2);
      for (int& p : predictors) p = 0;
    }
    for (size_t c = 0; c < layout.size(); c++) {
      for (int i = 0; i < layout[c]; i++, b++) {
        dc.dc(w, blocks[b][0] - predictors[c]);
        predictors[c] = blocks[b][0];
        int zz[64];
        for (int k = 0; k < 64; k++) zz[k] = blocks[b][static_cast<size_t>(k)];
        encode_ac(w, ac, zz);
      }
    }
  }
  w.marker(0xD9);
  return w.bytes;
}

Bytes coded_scan(const std::vector<int>& layout, int interval, int mcus, unsigned seed,
                 std::vector<size_t>* marker_offsets) {
  int blocks_per_mcu = 0;
  for (int n : layout) blocks_per_mcu += n;
  return encode_scan(layout, interval, mcus, varied_blocks(mcus * blocks_per_mcu, seed),
                     marker_offsets);
}

// Random entropy-coded data: 0xFF 0x00 pairs at the given rate, now and then fill bytes
// before an RSTn in sequence, ending with EOI.
Bytes random_scan(size_t size, unsigned seed, unsigned ff_per_256) {
  std::mt19937 random(seed);
  Bytes bytes;
  int next_rst = 0;
  while (bytes.size() < size) {
    if (random() % 256 < ff_per_256) {
      bytes.push_back(0xFF);
      bytes.push_back(0x00);
    } else if (random() % 300 == 0) {
      if (random() % 2) bytes.push_back(0xFF);  // a fill byte
      bytes.push_back(0xFF);
      bytes.push_back(static_cast<uint8_t>(0xD0 + next_rst++ % 8));
    } else {
      bytes.push_back(static_cast<uint8_t>(random() % 255));  // never 0xFF on its own
    }
  }
  bytes.push_back(0xFF);
  bytes.push_back(0xD9);
  return bytes;
}

// The levels at which the decoder installs a different loop (the AVX2 level takes the one
// compiled with BMI2), as far as the processor and the level cap of the run allow.
std::vector<KernelLevel> loop_levels() {
  std::vector<KernelLevel> levels = {KernelLevel::Scalar};
  if (KernelLevel::Avx2Bmi2 <= active_kernel_level()) levels.push_back(KernelLevel::Avx2Bmi2);
  return levels;
}

// Caps the level of the decoders created while it lives.
struct LevelCap {
  explicit LevelCap(KernelLevel level) : saved(kernel_level_override) {
    kernel_level_override = level;
  }
  ~LevelCap() { kernel_level_override = saved; }
  KernelLevel saved;
};

// Every combination of loop, piece size, suspension and output over one stream.
void compare_all_ways(const Bytes& bytes, const std::vector<int>& layout, uint16_t interval,
                      int mcus, bool long_codes = false) {
  for (KernelLevel level : loop_levels()) {
    LevelCap cap(level);
    for (size_t chunk : {size_t{1}, size_t{7}, size_t{64}, size_t{4096}}) {
      for (int suspend : {0, 3}) {
        if (suspend != 0 && chunk < 64) continue;  // an MCU must fit in the pieces between
        for (Output output : {Output::Full, Output::DcOnly, Output::FirstOnly}) {
          SCOPED_TRACE("level " + std::to_string(static_cast<int>(level)) + " chunk " +
                       std::to_string(chunk) + " suspend " + std::to_string(suspend) + " output " +
                       std::to_string(static_cast<int>(output)));
          compare_decoders({&bytes, layout, interval, mcus, chunk, suspend, output, long_codes});
          if (::testing::Test::HasFatalFailure()) return;
        }
      }
    }
  }
}

// Coded scans use the standard tables, in which every value has a code, so they have a single
// component: Side gives the components after the first the sparse tables of slot 1.
TEST(FastReaderTest, CodedScansWithAndWithoutRestarts) {
  for (int interval : {0, 1, 3}) {
    SCOPED_TRACE("interval " + std::to_string(interval));
    const Bytes bytes =
        coded_scan({4}, interval, 24, 11u + static_cast<unsigned>(interval), nullptr);
    compare_all_ways(bytes, {4}, static_cast<uint16_t>(interval), 24);
  }
}

TEST(FastReaderTest, BlocksEndingAtPosition63WithoutEndOfBlock) {
  // The last coefficient of each block lands on position 63 after a run of r zeros, r = 0 to
  // 15, from a coefficient at 62 - r: the block ends there and the next bits are the next
  // block's DC, also when the run starts exactly 16 positions before the end (r = 15).
  // Standard tables first.
  std::mt19937 random(77);
  std::vector<std::array<int, 64>> blocks;
  for (int round = 0; round < 3; round++) {
    for (int r = 0; r < 16; r++) {
      std::array<int, 64> zz{};
      zz[0] = static_cast<int>(random() % 201) - 100;
      for (int k = 1; k < 62 - r; k++) {
        if (random() % (round + 2) == 0)
          zz[static_cast<size_t>(k)] = static_cast<int>(random() % 9) - 4;
      }
      zz[static_cast<size_t>(62 - r)] = 5;
      zz[63] = -3;
      blocks.push_back(zz);
    }
  }
  const int mcus = static_cast<int>(blocks.size()) / 2;
  const Bytes bytes = encode_scan({2}, 0, mcus, blocks, nullptr);
  compare_all_ways(bytes, {2}, 0, mcus);
  if (HasFatalFailure()) return;

  // In the sparse table 0xF0 (16 zeros) has a 4-bit code, short enough to pair with the next
  // symbol: after j values of 0x01, a 0xF0 ends the block at j >= 47 and the next DC follows.
  // MCUs of a standard-table block (DC, end of block) and a sparse-table one.
  const HuffEncoder dc0(DC_COUNTS, DC_SYMBOLS), ac0(AC_COUNTS, AC_SYMBOLS);
  const HuffEncoder dc1(SPARSE_DC_COUNTS, SPARSE_DC_SYMBOLS);
  const HuffEncoder ac1(SPARSE_AC_COUNTS, SPARSE_AC_SYMBOLS);
  BitWriter w;
  int sparse_mcus = 0;
  for (int j : {46, 47, 48, 50, 47, 55, 62, 47, 31, 47}) {
    dc0.dc(w, sparse_mcus % 3 - 1);
    ac0.symbol(w, 0x00);
    dc1.dc(w, 2 - sparse_mcus % 5);
    for (int k = 0; k < j; k++) ac1.value(w, 0, k % 2 ? 1 : -1);
    ac1.symbol(w, 0xF0);
    if (j + 16 < 63) ac1.symbol(w, 0x00);
    sparse_mcus++;
  }
  w.marker(0xD9);
  compare_all_ways(w.bytes, {1, 1}, 0, sparse_mcus);
}

TEST(FastReaderTest, DamagedCodedScans) {
  std::vector<size_t> rst;
  const Bytes good = coded_scan({2}, 2, 20, 5, &rst);
  ASSERT_GE(rst.size(), 5u);
  std::vector<std::pair<std::string, Bytes>> cases;
  for (size_t cut : {good.size() / 7, good.size() / 3, good.size() / 2 + 1, rst[2] + 1}) {
    Bytes b(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(cut));
    b.push_back(0xFF);
    b.push_back(0xD9);
    cases.emplace_back("truncated at " + std::to_string(cut), b);
  }
  {
    Bytes b = good;  // RST1 lost
    b.erase(b.begin() + static_cast<std::ptrdiff_t>(rst[1]),
            b.begin() + static_cast<std::ptrdiff_t>(rst[1] + 2));
    cases.emplace_back("RST1 dropped", b);
  }
  for (uint8_t n : {0xD3, 0xD7, 0xD1}) {
    Bytes b = good;  // RST2 renumbered: ahead, far off, behind
    b[rst[2] + 1] = n;
    cases.emplace_back("RST2 renumbered " + std::to_string(n), b);
  }
  {
    Bytes b = good;  // garbage, fill bytes and a stray marker before RST3
    const Bytes junk = {0x12, 0xFF, 0x00, 0x34, 0xFF, 0xFF, 0x01, 0x56, 0xFF};
    b.insert(b.begin() + static_cast<std::ptrdiff_t>(rst[3]), junk.begin(), junk.end());
    cases.emplace_back("garbage before RST3", b);
  }
  {
    Bytes b = good;  // garbage before EOI
    const Bytes junk = {0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0A};
    b.insert(b.end() - 2, junk.begin(), junk.end());
    cases.emplace_back("garbage before EOI", b);
  }
  for (const auto& [name, bytes] : cases) {
    SCOPED_TRACE(name);
    compare_all_ways(bytes, {2}, 2, 20);
    if (HasFatalFailure()) return;
  }
}

TEST(FastReaderTest, RestartStepCountsTheBytesItDrops) {
  // One empty block per MCU (0x1F: 000 and padding) through TINY_AC, a restart after each MCU.
  // At a restart the whole bytes the byte-wise reader still holds join the marker reader's
  // count of skipped bytes (a stuffed pair it holds as one data byte, zero bits it made up
  // after a marker as bytes too); the search for the marker, made only when the reader has not
  // met it, adds what it passes over (2 for a stuffed pair, nothing for fill bytes) and reports
  // the sum at the marker it finds. A reader filling from empty takes 4 bytes (32 bits); an
  // empty block leaves 29 of them, 3 whole bytes.
  const std::string rst0 = "RST0";
  const std::string rst1 = "RST1";
  const std::string eoi = "End Of Image";
  const std::string ended = "Corrupt JPEG data: premature end of data segment";
  const auto extraneous = [](int n, const char* marker) {
    return "Corrupt JPEG data: " + std::to_string(n) + " extraneous bytes before marker " + marker;
  };
  struct Case {
    std::string name;
    Bytes bytes;
    int mcus;
    std::vector<std::string> messages;
  };
  const std::vector<Case> cases = {
      {"clean", {0x1F, 0xFF, 0xD0, 0x1F, 0xFF, 0xD1, 0x1F, 0xFF, 0xD9}, 3, {rst0, rst1, eoi}},
      // The reader meets RST0 behind 2 bytes it holds, 21 bits: no search, and the count waits
      // for one that never comes (EOI is met by the reader too).
      {"held bytes, no search",
       {0x1F, 0x12, 0x34, 0xFF, 0xD0, 0x1F, 0xFF, 0xD1, 0x1F, 0xFF, 0xD9},
       3,
       {rst0, rst1, eoi}},
      {"held and searched",
       {0x1F, 0x01, 0x02, 0x03, 0x04, 0x05, 0xFF, 0xD0, 0x1F, 0xFF, 0xD9},
       2,
       {extraneous(3 + 2, "0xd0"), rst0, eoi}},
      // 2 held at RST0 wait, then 3 held and 1 searched at RST1.
      {"a count waits for the next search",
       {0x1F, 0x12, 0x34, 0xFF, 0xD0, 0x1F, 0x01, 0x02, 0x03, 0x04, 0xFF, 0xD1, 0x1F, 0xFF, 0xD9},
       3,
       {rst0, extraneous(2 + 3 + 1, "0xd1"), rst1, eoi}},
      {"stuffed pairs held",
       {0x1F, 0xFF, 0x00, 0xFF, 0x00, 0xFF, 0x00, 0x11, 0x22, 0xFF, 0xD0, 0x1F, 0xFF, 0xD9},
       2,
       {extraneous(3 + 2, "0xd0"), rst0, eoi}},
      {"stuffed pairs searched",
       {0x1F, 0x01, 0x02, 0x03, 0xFF, 0x00, 0x44, 0xFF, 0x00, 0xFF, 0xD0, 0x1F, 0xFF, 0xD9},
       2,
       {extraneous(3 + 2 + 1 + 2, "0xd0"), rst0, eoi}},
      {"fill bytes before the marker",
       {0x1F, 0x01, 0x02, 0x03, 0x04, 0xFF, 0xFF, 0xFF, 0xD0, 0x1F, 0xFF, 0xD9},
       2,
       {extraneous(3 + 1, "0xd0"), rst0, eoi}},
      // MCU 0 has no data: 25 zero bits, of which the empty block leaves 22, 2 whole bytes.
      {"zero-filled",
       {0xFF, 0xD0, 0x1F, 0x01, 0x02, 0x03, 0x04, 0xFF, 0xD1, 0x1F, 0xFF, 0xD9},
       3,
       {ended, rst0, extraneous(2 + 3 + 1, "0xd1"), rst1, eoi}},
      // The search finds EOI: left pending, and the last MCU reads zero bits.
      {"EOI instead of RST0",
       {0x1F, 0x01, 0x02, 0x03, 0x04, 0xFF, 0xD9},
       2,
       {extraneous(3 + 1, "0xd9"), "Corrupt JPEG data: found marker 0xd9 instead of RST0", ended,
        eoi}},
  };
  for (const Case& c : cases) {
    for (KernelLevel level : loop_levels()) {
      LevelCap cap(level);
      for (size_t chunk : {size_t{1}, size_t{3}, size_t{4096}}) {
        for (bool reference : {false, true}) {
          SCOPED_TRACE(c.name + " level " + std::to_string(static_cast<int>(level)) + " chunk " +
                       std::to_string(chunk) + (reference ? " reference" : ""));
          DecodeRun run{&c.bytes, {1}, 1, c.mcus, chunk, 0, Output::Full};
          run.tiny_ac = true;
          Side side(run, reference);
          McuBlocks out(c.mcus, 1);
          for (int m = 0; m < c.mcus; m++) {
            ASSERT_TRUE(side.t.d.entropy_decoder->read_mcu(side.t.d, out.mcu(m)));
          }
          side.after_scan();
          EXPECT_EQ(side.t.messages, c.messages);
        }
      }
    }
  }
}

TEST(FastReaderTest, ScanCutAtEveryByte) {
  // The data ends at EOI after every byte of a scan: the last MCUs read zero bits, and the
  // reader runs into the marker at every position of its early reads, in the middle of a
  // symbol, of a stuffed pair and of the bytes it takes back at the end of an MCU.
  std::vector<size_t> rst;
  const Bytes good = coded_scan({2}, 3, 6, 21, &rst);
  for (KernelLevel level : loop_levels()) {
    LevelCap cap(level);
    for (size_t cut = 0; cut + 2 < good.size(); cut++) {
      Bytes b(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(cut));
      b.push_back(0xFF);
      b.push_back(0xD9);
      for (Output output : {Output::Full, Output::DcOnly, Output::FirstOnly}) {
        for (size_t chunk : {size_t{5}, size_t{4096}}) {
          SCOPED_TRACE("level " + std::to_string(static_cast<int>(level)) + " cut " +
                       std::to_string(cut) + " chunk " + std::to_string(chunk) + " output " +
                       std::to_string(static_cast<int>(output)));
          compare_decoders({&b, {2}, 3, 6, chunk, 0, output});
          if (HasFatalFailure()) return;
        }
      }
    }
  }
}

TEST(FastReaderTest, RandomDataThroughEveryKindOfTable) {
  // Random bits decode to every symbol, bad codes (warning 118), runs past position 63 and
  // early ends; stuffed pairs go from none to half of the byte positions.
  for (unsigned ff : {0u, 8u, 64u, 128u}) {
    for (const std::vector<int>& layout : {std::vector<int>{1}, std::vector<int>{4, 1, 1}}) {
      for (uint16_t interval : {uint16_t{0}, uint16_t{2}}) {
        SCOPED_TRACE("ff rate " + std::to_string(ff) + " blocks " + std::to_string(layout.size()) +
                     " interval " + std::to_string(interval));
        const Bytes bytes = random_scan(900, 100u + ff, ff);
        compare_all_ways(bytes, layout, interval, 30);
        if (HasFatalFailure()) return;
      }
    }
  }
}

TEST(FastReaderTest, RandomDataThroughLongCodes) {
  // Through LONG_AC most symbols outrun the count: the top-up falls at the check for 9 bits, at
  // a check for 1 bit or before the value bits, sometimes with the next code's top-up at once.
  ASSERT_EQ(LONG_AC_SYMBOLS.size(), 194u);
  for (unsigned ff : {0u, 16u}) {
    for (const std::vector<int>& layout : {std::vector<int>{1, 1}, std::vector<int>{4, 1, 1}}) {
      SCOPED_TRACE("ff rate " + std::to_string(ff) + " blocks " + std::to_string(layout.size()));
      const Bytes bytes = random_scan(1500, 300u + ff, ff);
      compare_all_ways(bytes, layout, 0, 40, true);
      if (HasFatalFailure()) return;
    }
  }
  // Coded: the second block of each MCU carries a DC of 0 to 6 bits of value and 0 to 11 values
  // of 1 bit (2 bits each), then values of 13 to 15 bits behind 12-bit codes (25 to 27 bits a
  // symbol), so that these meet the count at every value it can have.
  const HuffEncoder dc0(DC_COUNTS, DC_SYMBOLS), ac0(AC_COUNTS, AC_SYMBOLS);
  const HuffEncoder dc1(SPARSE_DC_COUNTS, SPARSE_DC_SYMBOLS), ac1(LONG_AC_COUNTS, LONG_AC_SYMBOLS);
  BitWriter w;
  const int mcus = 420;
  for (int m = 0; m < mcus; m++) {
    dc0.dc(w, m % 5 - 2);
    ac0.symbol(w, 0x00);
    dc1.dc(w, (1 << (m % 7)) - 1);
    int k = 0;
    for (; k < m / 7 % 12; k++) ac1.value(w, 0, 1);
    for (int j = 0; j <= m % 3; j++, k++) ac1.value(w, 0, (1 << (12 + (m + j) % 3)) + k);
    ac1.symbol(w, 0x00);
  }
  w.marker(0xD9);
  compare_all_ways(w.bytes, {1, 1}, 0, mcus, true);
}

}  // namespace
}  // namespace tarnel::testing::entropy
