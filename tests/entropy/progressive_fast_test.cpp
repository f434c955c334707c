// The progressive decoder reads through the 64-bit reader, takes symbols with their value,
// run or correction bits through band step tables and walks refinements by history masks; these
// tests run progressive scripts through it and through bit loops written here from the rules,
// one bit read at a time through the byte-wise reader (on the product's record, scan set-up and
// restart step), and compare after every call: coefficients, messages, the source position, the
// pending marker, the exhausted flag, the end-of-band state seen through the next blocks and
// the marker reader's counts.
#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <string>
#include <vector>

#include "entropy/entropy_fixture.h"
#include "entropy/huffman.h"
#include "entropy/progressive.h"
#include "scan_encoder.h"
#include "testing.h"

namespace tarnel::testing::entropy {
namespace {

using Bytes = std::vector<uint8_t>;

// An AC table with every symbol, end-of-band runs included: 254 codes of 8 bits, 2 of 9 and
// the rest of the code space unused.
const std::vector<uint8_t> ALL_AC_COUNTS = {0, 0, 0, 0, 0, 0, 0, 254, 2};
// Codes of 2 to 16 bits with unused code space (slot 1): 00 EOB, 01 0x01, 100 0x11, 1010 0xF0,
// one code each of 9, 10, 11 and 16 bits, four of 12 bits.
const std::vector<uint8_t> SPARSE_AC_COUNTS = {0, 2, 1, 1, 0, 0, 0, 0, 1, 1, 1, 4, 0, 0, 0, 2};
// The thirteen symbols follow the counts in order of code length: 0x00 and 0x01 take the 2-bit
// codes, 0x05, 0x0A, 0xE3 and 0x07 the 12-bit ones, 0x31 and 0xFF the 16-bit ones. The number of
// symbols must equal the sum of the counts.
const std::vector<uint8_t> SPARSE_AC_SYMBOLS = {0x00, 0x01, 0x11, 0xF0, 0x0F, 0x2A, 0x3F,
                                                0x05, 0x0A, 0xE3, 0x07, 0x31, 0xFF};

// With ALL_AC_COUNTS, symbols 0 to 253 get the 8-bit code equal to their own value, and 254 and
// 255 get the 9-bit codes 508 and 509.
std::vector<uint8_t> all_symbols() {
  std::vector<uint8_t> symbols(256);
  for (int i = 0; i < 256; i++) symbols[static_cast<size_t>(i)] = static_cast<uint8_t>(i);
  return symbols;
}

// The bit loops kept in the form of the rules, every symbol through decode_symbol and every bit
// through ensure_bits and get_bits, on the product's record: the product's scan set-up (its
// begin_pass, whose MCU decoder is then replaced) and its restart step are used as they are.
namespace reference {

void (*product_begin_pass)(Decompressor&) = nullptr;

ProgressiveHuffmanDecoder& self(Decompressor& d) {
  return progressive_decoder(d);
}
BitReader reader(Decompressor& d) {
  const ProgressiveHuffmanDecoder& e = self(d);
  return BitReader{d.source->next_byte, d.source->bytes_left, e.bit_buffer, e.bit_count, &d};
}
void store(Decompressor& d, const BitReader& r) {
  ProgressiveHuffmanDecoder& e = self(d);
  d.source->next_byte = r.next_byte;
  d.source->bytes_left = r.bytes_left;
  e.bit_buffer = r.bit_buffer;
  e.bit_count = r.bit_count;
}

// The product's restart step, then the bit loop; the count after.
bool frame(Decompressor& d, CoefBlock** blocks, bool (*work)(Decompressor&, CoefBlock**),
           bool always) {
  ProgressiveHuffmanDecoder& e = self(d);
  if (!progressive_restart_if_due(d)) return false;
  if ((always || !e.pub.data_exhausted) && !work(d, blocks)) return false;
  e.restarts_left--;
  return true;
}

bool dc_first_work(Decompressor& d, CoefBlock** blocks) {
  ProgressiveHuffmanDecoder& e = self(d);
  BitReader r = reader(d);
  int16_t predictors[MAX_SCAN_COMPONENTS];
  for (int i = 0; i < MAX_SCAN_COMPONENTS; i++) predictors[i] = e.dc_predictors[i];
  for (int b = 0; b < d.blocks_per_mcu; b++) {
    const int i = d.mcu_block_component[b];
    int s = decode_symbol(r, *e.tables[d.scan_components[i]->dc_slot]);
    if (s < 0) return false;
    int32_t diff = 0;
    if (s != 0) {
      if (!ensure_bits(r, s)) return false;
      diff = extend_value(get_bits(r, s), s);
    }
    predictors[i] = static_cast<int16_t>(predictors[i] + diff);
    (*blocks[b])[0] = static_cast<Coef>(predictors[i] * (1 << d.Al));
  }
  store(d, r);
  for (int i = 0; i < MAX_SCAN_COMPONENTS; i++) e.dc_predictors[i] = predictors[i];
  return true;
}
bool dc_first(Decompressor& d, CoefBlock** blocks) {
  return frame(d, blocks, dc_first_work, false);
}

bool dc_refine_work(Decompressor& d, CoefBlock** blocks) {
  BitReader r = reader(d);
  for (int b = 0; b < d.blocks_per_mcu; b++) {
    if (!ensure_bits(r, 1)) return false;
    if (get_bits(r, 1) != 0) (*blocks[b])[0] = static_cast<Coef>((*blocks[b])[0] | (1 << d.Al));
  }
  store(d, r);
  return true;
}
bool dc_refine(Decompressor& d, CoefBlock** blocks) {
  return frame(d, blocks, dc_refine_work, true);
}

bool ac_first_work(Decompressor& d, CoefBlock** blocks) {
  ProgressiveHuffmanDecoder& e = self(d);
  if (e.eob_run > 0) {
    e.eob_run--;
    return true;
  }
  BitReader r = reader(d);
  Coef* block = *blocks[0];
  uint16_t eob = 0;
  for (int k = d.Ss; k <= d.Se; k++) {
    int rs = decode_symbol(r, *e.ac_table);
    if (rs < 0) return false;
    int run = rs >> 4;
    int s = rs & 15;
    if (s != 0) {
      k += run;
      if (!ensure_bits(r, s)) return false;
      block[zigzag_to_natural[k]] =
          static_cast<Coef>(extend_value(get_bits(r, s), s) * (1 << d.Al));
    } else if (run == 15) {
      k += 15;
    } else {
      eob = static_cast<uint16_t>(1u << run);
      if (run > 0) {
        if (!ensure_bits(r, run)) return false;
        eob = static_cast<uint16_t>(eob + get_bits(r, run));
      }
      eob--;
      break;
    }
  }
  store(d, r);
  e.eob_run = eob;
  return true;
}
bool ac_first(Decompressor& d, CoefBlock** blocks) {
  return frame(d, blocks, ac_first_work, false);
}

bool ac_refine_work(Decompressor& d, CoefBlock** blocks) {
  ProgressiveHuffmanDecoder& e = self(d);
  BitReader r = reader(d);
  Coef* block = *blocks[0];
  const int p1 = 1 << d.Al;
  const int m1 = -p1;
  uint16_t eob = e.eob_run;
  int k = d.Ss;
  std::vector<int> placed;
  auto undo = [&] {
    while (!placed.empty()) {
      block[placed.back()] = 0;
      placed.pop_back();
    }
    return false;
  };
  auto correct = [&](Coef& c) {
    if (!ensure_bits(r, 1)) return false;
    if (get_bits(r, 1) != 0 && (c & p1) == 0) c = static_cast<Coef>(c >= 0 ? c + p1 : c + m1);
    return true;
  };
  if (eob == 0) {
    for (; k <= d.Se; k++) {
      int rs = decode_symbol(r, *e.ac_table);
      if (rs < 0) return undo();
      int run = rs >> 4;
      int s = rs & 15;
      int value = 0;
      if (s != 0) {
        if (s != 1) warn(d, Msg::BadHuffmanCode);
        if (!ensure_bits(r, 1)) return undo();
        value = get_bits(r, 1) != 0 ? p1 : m1;
      } else if (run != 15) {
        eob = static_cast<uint16_t>(1u << run);
        if (run > 0) {
          if (!ensure_bits(r, run)) return undo();
          eob = static_cast<uint16_t>(eob + get_bits(r, run));
        }
        break;
      }
      do {
        Coef& c = block[zigzag_to_natural[k]];
        if (c != 0) {
          if (!correct(c)) return undo();
        } else {
          if (run == 0) break;
          run--;
        }
        k++;
      } while (k <= d.Se);
      if (value != 0) {
        block[zigzag_to_natural[k]] = static_cast<Coef>(value);
        placed.push_back(zigzag_to_natural[k]);
      }
    }
  }
  if (eob > 0) {
    for (; k <= d.Se; k++) {
      Coef& c = block[zigzag_to_natural[k]];
      if (c != 0 && !correct(c)) return undo();
    }
    eob--;
  }
  store(d, r);
  e.eob_run = eob;
  return true;
}
bool ac_refine(Decompressor& d, CoefBlock** blocks) {
  return frame(d, blocks, ac_refine_work, false);
}

// The product's begin_pass, with the MCU decoder of the scan's kind replaced.
void begin_pass(Decompressor& d) {
  product_begin_pass(d);
  ProgressiveHuffmanDecoder& e = self(d);
  if (d.Ss == 0) {
    e.pub.read_mcu = d.Ah == 0 ? dc_first : dc_refine;
  } else {
    e.pub.read_mcu = d.Ah == 0 ? ac_first : ac_refine;
  }
  e.pub.read_mcus = read_mcus_one_by_one;
}

void create(Decompressor& d) {
  create_progressive_decoder(d);
  product_begin_pass = d.entropy_decoder->begin_pass;
  d.entropy_decoder->begin_pass = begin_pass;
}

}  // namespace reference

struct ScanStep {
  int ss, se, ah, al;
};

// One scan of the script: its parameters, its restart interval and its coded bytes.
struct CodedScan {
  ScanStep step;
  int component;  // -1: all components (a DC scan)
  int interval;
  Bytes bytes;
};

constexpr int GRID_WIDTH = 5;
constexpr int GRID_HEIGHT = 4;
constexpr int BLOCKS = GRID_WIDTH * GRID_HEIGHT;
constexpr int COMPONENTS = 2;

// One decoder, product or reference, over the frame's two components of 5 x 4 blocks each.
struct Side {
  TestDecoder t;
  ScanSetup setup;
  FakeMarkerReader markers;
  ChunkSource source;
  std::vector<McuBlocks> planes;

  explicit Side(bool reference) {
    t.set_trace_level(3);
    define_table(t.d, true, 0, DC_COUNTS, DC_SYMBOLS);
    define_table(t.d, false, 0, ALL_AC_COUNTS, all_symbols());
    define_table(t.d, false, 1, SPARSE_AC_COUNTS, SPARSE_AC_SYMBOLS);
    markers.install(t.d);
    setup.apply(t.d, std::vector<int>(COMPONENTS, 1));
    for (int c = 0; c < COMPONENTS; c++) planes.emplace_back(BLOCKS, 1);
    if (reference) {
      reference::create(t.d);
    } else {
      create_progressive_decoder(t.d);
    }
  }

  void begin(const CodedScan& scan, const Bytes& bytes, int ac_slot, size_t chunk, int suspend) {
    Decompressor& d = t.d;
    const int count = scan.component < 0 ? COMPONENTS : 1;
    d.scan_component_count = static_cast<int16_t>(count);
    for (int i = 0; i < count; i++) {
      ComponentInfo& c = setup.components[scan.component < 0 ? i : scan.component];
      // Chooses the AC table of the scan: slot 0 has every symbol, slot 1 the sparse long codes.
      c.ac_slot = static_cast<int16_t>(ac_slot);
      d.scan_components[i] = &c;
      d.mcu_block_component[i] = static_cast<int16_t>(i);
    }
    d.blocks_per_mcu = static_cast<int16_t>(count);
    d.Ss = static_cast<int16_t>(scan.step.ss);
    d.Se = static_cast<int16_t>(scan.step.se);
    d.Ah = static_cast<int16_t>(scan.step.ah);
    d.Al = static_cast<int16_t>(scan.step.al);
    d.restart_interval = static_cast<uint16_t>(scan.interval);
    d.pending_marker = 0;
    markers.pub.next_restart = 0;
    source.install(d, bytes, chunk, suspend);
    // Comes last because it reads the scan parameters, tables and restart interval set above.
    d.entropy_decoder->begin_pass(d);
  }

  // MCU m of the scan: block m of every component in a DC scan, else of the one component.
  bool read(const CodedScan& scan, int m) {
    CoefBlock* blocks[COMPONENTS];
    if (scan.component < 0) {
      for (int c = 0; c < COMPONENTS; c++) blocks[c] = planes[static_cast<size_t>(c)].mcu(m)[0];
    } else {
      blocks[0] = planes[static_cast<size_t>(scan.component)].mcu(m)[0];
    }
    return t.d.entropy_decoder->read_mcu(t.d, blocks);
  }

  // Up to `count` MCUs from MCU m in one read_mcus call: the MCUs read.
  int read_run(const CodedScan& scan, int m, int count) {
    CoefBlock* slots[COMPONENTS];
    const int steps[COMPONENTS] = {1, 1};
    if (scan.component < 0) {
      for (int c = 0; c < COMPONENTS; c++) slots[c] = planes[static_cast<size_t>(c)].mcu(m)[0];
    } else {
      slots[0] = planes[static_cast<size_t>(scan.component)].mcu(m)[0];
    }
    CoefBlock* const first = slots[0];
    const int read = t.d.entropy_decoder->read_mcus(t.d, slots, steps, count);
    EXPECT_EQ(slots[0], first + read) << "the slots after " << read << " MCUs";
    return read;
  }

  std::string state() const {
    const Decompressor& d = t.d;
    return "position " + std::to_string(source.position()) + " pending " +
           std::to_string(d.pending_marker) + " exhausted " +
           std::to_string(d.entropy_decoder->data_exhausted) + " skipped " +
           std::to_string(d.marker_reader->skipped_bytes) + " next_restart " +
           std::to_string(d.marker_reader->next_restart) + " restart checks " +
           std::to_string(markers.calls) + " mismatches " + std::to_string(markers.mismatches);
  }
};

// Blocks of varied content: dense low frequencies, sparse high ones with long zero runs, and
// now and then an empty band, so that refinements meet every mix of history and new values.
std::vector<Block> varied_blocks(unsigned seed, int magnitude) {
  std::mt19937 random(seed);
  std::vector<Block> blocks(BLOCKS);
  for (Block& b : blocks) {
    b.fill(0);
    b[0] = static_cast<int16_t>(static_cast<int>(random() % 1024) - 512);
    const unsigned kind = random() % 4;
    for (int k = 1; k < 64; k++) {
      // Kind 0 fills every position, kind 1 about a third, kind 2 a ninth, and kind 3 leaves about
      // one value per block.
      const unsigned rate = kind == 0 ? 1 : kind == 1 ? 3 : kind == 2 ? 9 : 64;
      if (random() % rate != 0) continue;
      // From position 12 on magnitudes are 1 to 7. At Al = 2, 1 to 3 are still zero after the
      // first scan and first appear as new values in the refinements.
      const int v = static_cast<int>(random() % static_cast<unsigned>(k < 12 ? magnitude : 7)) + 1;
      b[static_cast<size_t>(zigzag_to_natural[k])] = static_cast<int16_t>(random() % 2 ? v : -v);
    }
  }
  return blocks;
}

// Feeds the scan coder into our encoder's codes.
class CodeSink : public SymbolSink {
 public:
  // The encoders are held by reference and must outlive the sink.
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

// The script coded over the components' blocks: every DC scan over both components, every AC
// scan once per component.
std::vector<CodedScan> code_script(const std::vector<ScanStep>& steps, int interval,
                                   const std::vector<std::vector<Block>>& blocks) {
  const HuffEncoder dc(DC_COUNTS, DC_SYMBOLS);
  // The coded bytes fit the table in slot 0 alone; slot 1 is meant for data that need not decode
  // to the original blocks.
  const HuffEncoder ac(ALL_AC_COUNTS, all_symbols());
  std::vector<CodedScan> scans;
  for (const ScanStep& step : steps) {
    // For a DC step the loop runs once with c = -1; for an AC step c goes over the components.
    for (int c = step.ss == 0 ? -1 : 0; c < (step.ss == 0 ? 0 : COMPONENTS); c++) {
      ScanJob job;
      for (int i = 0; i < COMPONENTS; i++) {
        if (c >= 0 && i != c) continue;
        ScanJob::Component component;
        component.blocks = &blocks[static_cast<size_t>(i)];
        component.grid_width = GRID_WIDTH;
        component.width_blocks = GRID_WIDTH;
        component.height_blocks = GRID_HEIGHT;
        job.components.push_back(component);
      }
      job.interleaved = c < 0;
      job.mcus_across = GRID_WIDTH;
      job.mcus_down = GRID_HEIGHT;
      job.progressive = true;
      job.Ss = step.ss;
      job.Se = step.se;
      job.Ah = step.ah;
      job.Al = step.al;
      job.restart_interval = interval;
      CodeSink sink(dc, ac);
      code_scan(job, sink);
      scans.push_back({step, c, interval, sink.w.bytes});
    }
  }
  return scans;
}

void expect_same(const Side& fast, const Side& reference, int m) {
  ASSERT_EQ(fast.state(), reference.state()) << "MCU " << m;
  ASSERT_EQ(fast.t.messages, reference.t.messages) << "MCU " << m;
  for (int c = 0; c < COMPONENTS; c++) {
    const auto& x = fast.planes[static_cast<size_t>(c)].storage;
    const auto& y = reference.planes[static_cast<size_t>(c)].storage;
    for (size_t i = 0; i < x.size(); i++) {
      ASSERT_EQ(x[i], y[i]) << "MCU " << m << " component " << c << " block " << i / 64
                            << " coefficient " << i % 64;
    }
  }
}

// Runs the scans through both decoders, with `damage` applied to the bytes of scan `target`
// (every scan when target is -1), comparing after every call. With `run` above 0 the product
// reads runs of up to that many MCUs per read_mcus call, the reference MCU by MCU.
void compare_script(const std::vector<CodedScan>& scans, size_t chunk, int suspend, int target = -1,
                    const std::function<Bytes(const Bytes&)>& damage = nullptr, int ac_slot = 0,
                    int run = 0) {
  Side fast(false);
  Side reference(true);
  for (size_t s = 0; s < scans.size(); s++) {
    const CodedScan& scan = scans[s];
    SCOPED_TRACE("scan " + std::to_string(s) + " Ss " + std::to_string(scan.step.ss) + " Se " +
                 std::to_string(scan.step.se) + " Ah " + std::to_string(scan.step.ah));
    const bool damaged = damage && (target < 0 || target == static_cast<int>(s));
    const Bytes bytes = damaged ? damage(scan.bytes) : scan.bytes;
    fast.begin(scan, bytes, ac_slot, chunk, suspend);
    reference.begin(scan, bytes, ac_slot, chunk, suspend);
    ASSERT_EQ(fast.t.messages, reference.t.messages);
    if (run > 0) {
      for (int m = 0, attempt = 0; m < BLOCKS; attempt++) {
        ASSERT_LT(attempt, 200 * BLOCKS) << "MCU " << m << " never completes";
        const int wanted = std::min(run, BLOCKS - m);
        const int read = fast.read_run(scan, m, wanted);
        ASSERT_LE(read, wanted);
        for (int i = 0; i < read; i++) ASSERT_TRUE(reference.read(scan, m + i)) << "MCU " << m + i;
        if (read < wanted) {
          ASSERT_FALSE(reference.read(scan, m + read)) << "MCU " << m + read;
        }
        m += read;
        expect_same(fast, reference, m);
        if (::testing::Test::HasFatalFailure()) return;
      }
      continue;
    }
    for (int m = 0; m < BLOCKS; m++) {
      for (int attempt = 0;; attempt++) {
        ASSERT_LT(attempt, 200) << "MCU " << m << " never completes";
        const bool a = fast.read(scan, m);
        const bool b = reference.read(scan, m);
        ASSERT_EQ(a, b) << "MCU " << m;
        expect_same(fast, reference, m);
        if (::testing::Test::HasFatalFailure()) return;
        if (a) break;
      }
    }
  }
}

// Each scan's Ah is the Al of the scan that last sent its band: AC goes from 2 over 1 to 0, and
// its first two bands are later refined together as 1 to 63.
const std::vector<ScanStep> DEFAULT_SCRIPT = {{0, 0, 0, 1},  {1, 5, 0, 2}, {6, 63, 0, 2},
                                              {1, 63, 2, 1}, {0, 0, 1, 0}, {1, 63, 1, 0}};
// Four refinements per band, bands split unevenly, one coefficient a band of its own.
const std::vector<ScanStep> DEEP_SCRIPT = {
    {0, 0, 0, 3},  {1, 1, 0, 4},  {2, 63, 0, 4}, {1, 1, 4, 3}, {2, 63, 4, 3},  {0, 0, 3, 2},
    {1, 63, 3, 2}, {1, 63, 2, 1}, {0, 0, 2, 1},  {1, 9, 1, 0}, {10, 63, 1, 0}, {0, 0, 1, 0}};

std::vector<std::vector<Block>> frame_blocks(unsigned seed, int magnitude) {
  return {varied_blocks(seed, magnitude), varied_blocks(seed + 1, magnitude)};
}

// Every piece size up to 16 bytes and some larger, with and without suspensions, over the scans:
// the end of a source buffer falls at every place of the 8-byte takes.
void compare_all_ways(const std::vector<CodedScan>& scans) {
  std::vector<size_t> chunks;
  for (size_t c = 1; c <= 16; c++) chunks.push_back(c);
  for (size_t c : {size_t{31}, size_t{64}, size_t{4096}}) chunks.push_back(c);
  for (size_t chunk : chunks) {
    for (int suspend : {0, 2, 3}) {
      if (suspend != 0 && chunk < 64) continue;  // an MCU must fit in the pieces between
      SCOPED_TRACE("chunk " + std::to_string(chunk) + " suspend " + std::to_string(suspend));
      compare_script(scans, chunk, suspend);
      if (::testing::Test::HasFatalFailure()) return;
    }
  }
}

TEST(ProgressiveFastTest, ScriptsWithAndWithoutRestarts) {
  // No restarts, one before every MCU but the first, and one every 3 MCUs, where the 20 MCUs leave
  // a last interval of 2.
  for (int interval : {0, 1, 3}) {
    SCOPED_TRACE("interval " + std::to_string(interval));
    compare_all_ways(code_script(DEFAULT_SCRIPT, interval, frame_blocks(7, 60)));
    if (HasFatalFailure()) return;
    compare_all_ways(code_script(DEEP_SCRIPT, interval, frame_blocks(21, 500)));
    if (HasFatalFailure()) return;
  }
}

TEST(ProgressiveFastTest, TruncatedScans) {
  // Each scan in turn cut at every byte (with restarts; every seventh without): the missing
  // bits read as zeros from the cut on. Whole pieces, and small pieces with suspensions.
  for (int interval : {2, 0}) {
    const auto scans = code_script(DEFAULT_SCRIPT, interval, frame_blocks(3, 60));
    for (size_t s = 0; s < scans.size(); s++) {
      const size_t size = scans[s].bytes.size();
      for (size_t cut = 0; cut < size; cut += interval == 0 ? 7 : 1) {
        SCOPED_TRACE("interval " + std::to_string(interval) + " scan " + std::to_string(s) +
                     " cut at " + std::to_string(cut));
        const auto truncate = [cut](const Bytes& b) {
          Bytes t(b.begin(), b.begin() + static_cast<std::ptrdiff_t>(cut));
          t.push_back(0xFF);
          t.push_back(0xD9);
          return t;
        };
        compare_script(scans, 4096, 0, static_cast<int>(s), truncate);
        if (HasFatalFailure()) return;
        if (cut % 7 != 0) continue;
        compare_script(scans, 64, 3, static_cast<int>(s), truncate);
        if (HasFatalFailure()) return;
      }
    }
  }
}

// Mostly empty blocks: AC first scans code long end-of-band runs, which a restart ends, and
// refinements walk long stretches without history.
std::vector<Block> sparse_blocks(unsigned seed) {
  std::mt19937 random(seed);
  std::vector<Block> blocks(BLOCKS);
  for (Block& b : blocks) {
    b.fill(0);
    b[0] = static_cast<int16_t>(static_cast<int>(random() % 256) - 128);
    if (random() % 3 != 0) continue;
    for (int n = static_cast<int>(random() % 3); n >= 0; n--) {
      const auto k = static_cast<size_t>(1 + random() % 63);
      b[static_cast<size_t>(zigzag_to_natural[k])] = static_cast<int16_t>(random() % 2 ? 5 : -3);
    }
  }
  return blocks;
}

TEST(ProgressiveFastTest, EndOfBandRunsAcrossRestarts) {
  const std::vector<std::vector<Block>> frame = {sparse_blocks(11), sparse_blocks(12)};
  for (int interval : {0, 1, 2, 3, 7}) {
    SCOPED_TRACE("interval " + std::to_string(interval));
    const auto scans = code_script(DEFAULT_SCRIPT, interval, frame);
    compare_script(scans, 4096, 0);
    if (HasFatalFailure()) return;
    compare_script(scans, 3, 0);
    if (HasFatalFailure()) return;
    compare_script(scans, 64, 2);
    if (HasFatalFailure()) return;
  }
}

TEST(ProgressiveFastTest, RunsOfMcusInOneCall) {
  // The reader goes on from MCU to MCU within a call: restarts, end-of-band runs, suspensions
  // and a truncated scan in the middle of a run leave the same state as MCU by MCU.
  const auto cut = [](const Bytes& b) {
    Bytes t(b.begin(), b.begin() + static_cast<std::ptrdiff_t>(b.size() / 2));
    t.push_back(0xFF);
    t.push_back(0xD9);
    return t;
  };
  const std::vector<std::vector<Block>> sparse = {sparse_blocks(11), sparse_blocks(12)};
  for (int interval : {0, 3}) {
    const auto dense = code_script(DEEP_SCRIPT, interval, frame_blocks(21, 500));
    const auto runs = code_script(DEFAULT_SCRIPT, interval, sparse);
    for (int run : {2, GRID_WIDTH, BLOCKS}) {
      for (auto [chunk, suspend] : {std::pair<size_t, int>{4096, 0}, {5, 0}, {64, 2}, {64, 3}}) {
        SCOPED_TRACE("interval " + std::to_string(interval) + " run " + std::to_string(run) +
                     " chunk " + std::to_string(chunk) + " suspend " + std::to_string(suspend));
        compare_script(dense, chunk, suspend, -1, nullptr, 0, run);
        if (HasFatalFailure()) return;
        compare_script(runs, chunk, suspend, -1, nullptr, 0, run);
        if (HasFatalFailure()) return;
        compare_script(dense, chunk, suspend, -1, cut, 0, run);
        if (HasFatalFailure()) return;
      }
    }
  }
}

TEST(ProgressiveFastTest, DamagedScans) {
  // Flipped bits give refinement symbols of other categories (warning 118), bad codes and runs
  // past the band; a changed or missing RSTn moves an interval's data onto other blocks.
  const auto scans = code_script(DEFAULT_SCRIPT, 2, frame_blocks(5, 60));
  std::vector<std::pair<std::string, std::function<Bytes(const Bytes&)>>> damages;
  for (size_t at : {size_t{3}, size_t{11}, size_t{26}}) {
    for (uint8_t mask : {uint8_t{0x10}, uint8_t{0x41}}) {
      damages.emplace_back("flip " + std::to_string(at), [at, mask](const Bytes& b) {
        Bytes d = b;
        // Keeps the flip out of the last two bytes, the closing marker.
        const size_t i = at % (d.size() - 2);
        // Markers and stuffed zeros stay as they were: a 0xFF byte and the byte after one are left
        // alone, and so is a byte that would become 0xFF, such as 0xBE with mask 0x41.
        if (d[i] != 0xFF && (i == 0 || d[i - 1] != 0xFF) && (d[i] ^ mask) != 0xFF) d[i] ^= mask;
        return d;
      });
    }
  }
  damages.emplace_back("RST renumbered", [](const Bytes& b) {
    Bytes d = b;
    for (size_t i = 0; i + 1 < d.size(); i++) {
      if (d[i] == 0xFF && d[i + 1] == 0xD1) d[i + 1] = 0xD5;
    }
    return d;
  });
  damages.emplace_back("RST dropped", [](const Bytes& b) {
    Bytes d = b;
    for (size_t i = 0; i + 1 < d.size(); i++) {
      if (d[i] == 0xFF && d[i + 1] == 0xD0) {
        d.erase(d.begin() + static_cast<std::ptrdiff_t>(i),
                d.begin() + static_cast<std::ptrdiff_t>(i + 2));
        // Only the first RST0 goes. With 9 restarts in a scan the numbers wrap, so a second RST0
        // follows later and stays.
        break;
      }
    }
    return d;
  });
  for (const auto& [name, damage] : damages) {
    SCOPED_TRACE(name);
    compare_script(scans, 4096, 0, -1, damage);
    if (HasFatalFailure()) return;
    compare_script(scans, 64, 3, -1, damage);
    if (HasFatalFailure()) return;
  }
}

TEST(ProgressiveFastTest, RandomDataThroughBothTables) {
  // Random bytes as every scan of the script: every symbol, codes of up to 16 bits and unused
  // codes (warning 118), end-of-band runs of every length, runs past position 63.
  // A script at Al = 13 too: values of large categories shifted that far lose bits in 16.
  const std::vector<ScanStep> high = {{0, 0, 0, 13}, {1, 63, 0, 13}, {1, 63, 13, 12}};
  for (int ac_slot : {0, 1}) {
    for (unsigned seed : {1u, 2u, 3u, 4u}) {
      const auto scans = code_script(seed == 4 ? high : DEFAULT_SCRIPT, 3, frame_blocks(9, 60));
      SCOPED_TRACE("slot " + std::to_string(ac_slot) + " seed " + std::to_string(seed));
      const auto random_bytes = [seed](const Bytes& b) {
        std::mt19937 random(seed + static_cast<unsigned>(b.size()));
        Bytes d;
        while (d.size() < 300) {
          const auto c = static_cast<uint8_t>(random());
          d.push_back(c);
          if (c == 0xFF) d.push_back(random() % 8 == 0 ? 0xD0 + random() % 8 : 0x00);
        }
        d.push_back(0xFF);
        d.push_back(0xD9);
        return d;
      };
      compare_script(scans, 4096, 0, -1, random_bytes, ac_slot);
      if (HasFatalFailure()) return;
      compare_script(scans, 64, 3, -1, random_bytes, ac_slot);
      if (HasFatalFailure()) return;
    }
  }
}

}  // namespace
}  // namespace tarnel::testing::entropy
