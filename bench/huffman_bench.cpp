// Sequential Huffman decoding of a realistic baseline scan: a 1024 x 768 YCbCr image at 2 x 2
// chroma subsampling (6 blocks per MCU), coded with the example tables of the JPEG standard.
// The scan is made here by a small encoder from coefficients drawn the way photographs tend to
// look: a wandering DC value and AC magnitudes falling off with frequency.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <map>
#include <random>
#include <utility>
#include <vector>

#include "core/decompressor.h"
#include "core/modules.h"
#include "errors/error_manager.h"
#include "huffman_tables.h"
#include "memory/memory_manager.h"

namespace tarnel {
namespace {

// The example luminance tables, from the test datastream builder's copy: counts of lengths 1 to
// 16, and symbols.
std::vector<uint8_t> counts_of(const testing::HuffmanTable& t) {
  // Entry 0 of the table's counts is dropped, so index l - 1 of the result holds the number of
  // codes of length l.
  return std::vector<uint8_t>(t.counts.begin() + 1, t.counts.end());
}
const std::vector<uint8_t> DC_COUNTS = counts_of(testing::standard_dc_luminance());
const std::vector<uint8_t> DC_SYMBOLS = testing::standard_dc_luminance().symbols;
const std::vector<uint8_t> AC_COUNTS = counts_of(testing::standard_ac_luminance());
const std::vector<uint8_t> AC_SYMBOLS = testing::standard_ac_luminance().symbols;

// At 2 x 2 subsampling an MCU covers 16 x 16 pixels, so 64 x 16 = 1024 across and 48 x 16 = 768
// down.
constexpr int MCUS_PER_ROW = 64;
constexpr int MCU_ROWS = 48;
constexpr int BLOCKS_PER_MCU = 6;

// Appends entropy-coded bits to a vector it only refers to, so the vector must outlive the
// encoder. Bits wait in current_ until eight are there; finish() must come last, or a partial byte
// is lost.
class Encoder {
 public:
  explicit Encoder(std::vector<uint8_t>& out) : out_(out) {}
  // Assigns canonical codes: consecutive within a length, shifted left when the length grows.
  // Counts 0, 2, 1 give 00 and 01 for length 2, then 100 for length 3.
  void table(const std::vector<uint8_t>& counts, const std::vector<uint8_t>& symbols,
             std::map<int, std::pair<uint32_t, int>>& codes) {
    uint32_t code = 0;
    size_t p = 0;
    for (size_t l = 1; l <= counts.size(); l++) {
      for (int i = 0; i < counts[l - 1]; i++) codes[symbols[p++]] = {code++, static_cast<int>(l)};
      code <<= 1;
    }
  }
  // Writes the low `length` bits, highest first. A length of 0 writes nothing, which value()
  // relies on for a zero difference.
  void put(uint32_t value, int length) {
    for (int i = length - 1; i >= 0; i--) {
      current_ = (current_ << 1) | ((value >> i) & 1);
      if (++filled_ == 8) {
        out_.push_back(static_cast<uint8_t>(current_));
        // A 0xFF data byte is followed by a stuffed zero, or a decoder would take it for the start
        // of a marker.
        if (current_ == 0xFF) out_.push_back(0);
        current_ = 0;
        filled_ = 0;
      }
    }
  }
  // Codes one value as a symbol, with the zero run in the high four bits and the magnitude's bit
  // count s in the low four, then s further bits. The run must be 0 to 15; at() throws if the
  // table lacks the symbol.
  void value(const std::map<int, std::pair<uint32_t, int>>& codes, int run, int v) {
    int a = v < 0 ? -v : v;
    int s = 0;
    while (a >> s) s++;
    auto [code, length] = codes.at((run << 4) | s);
    put(code, length);
    // Negative values are sent offset by 2^s - 1, so their top bit is 0. With s = 3, 5 goes out as
    // 101 and -5 as -5 + 8 - 1 = 2, or 010.
    put(v < 0 ? static_cast<uint32_t>(v + (1 << s) - 1) : static_cast<uint32_t>(v), s);
  }
  void finish() {
    while (filled_ != 0) put(1, 1);
    // The end marker bypasses put(), since its 0xFF must not get a stuffed zero.
    out_.push_back(0xFF);
    out_.push_back(0xD9);
  }

 private:
  std::vector<uint8_t>& out_;
  uint32_t current_ = 0;
  int filled_ = 0;
};

// `detail` scales the AC magnitudes: 1 for a typical quality, 4 for a high one.
std::vector<uint8_t> make_scan(int detail) {
  std::vector<uint8_t> bytes;
  Encoder e(bytes);
  std::map<int, std::pair<uint32_t, int>> dc, ac;
  e.table(DC_COUNTS, DC_SYMBOLS, dc);
  e.table(AC_COUNTS, AC_SYMBOLS, ac);
  std::mt19937 random(7);
  std::geometric_distribution<int> gaps(0.45);
  int predictors[3] = {};
  int levels[3] = {};
  for (int m = 0; m < MCUS_PER_ROW * MCU_ROWS; m++) {
    for (int b = 0; b < BLOCKS_PER_MCU; b++) {
      // Blocks 0 to 3 are luminance, 4 and 5 the two chroma components; the layout array in
      // decode_scan must agree.
      int c = b < 4 ? 0 : b - 3;
      levels[c] += static_cast<int>(random() % 41) - 20;
      // Halving keeps the wandering level bounded, and so the size of the coded difference: a step
      // from 1000 to 1001 is stored as 500, a difference of -500, which needs 9 bits.
      if (levels[c] > 1000 || levels[c] < -1000) levels[c] /= 2;
      e.value(dc, 0, levels[c] - predictors[c]);
      predictors[c] = levels[c];
      // Values along the block: gaps of zeros, magnitudes shrinking with the position.
      int last = 0;
      for (int k = 1; k < 64;) {
        int gap = gaps(random) * (c == 0 ? 1 : 2);
        k += gap;
        if (k > 63) break;
        // With detail 1 the magnitude bound falls from 60 / 3 + 1 = 21 at k = 1 to 1 at k = 63.
        int scale = detail * 60 / (k + 2) + 1;
        int v = static_cast<int>(random() % static_cast<unsigned>(scale)) + 1;
        if (random() % 2) v = -v;
        int zeros = k - last - 1;
        // The run field holds at most 15, so each 0xF0 symbol stands for 16 zeros: a gap of 20
        // becomes one 0xF0 and a run of 4.
        while (zeros > 15) {
          auto [code, length] = ac.at(0xF0);
          e.put(code, length);
          zeros -= 16;
        }
        e.value(ac, zeros, v);
        last = k;
        k++;
      }
      // The end-of-block code is written only if zeros remain. After a value at position 63 the
      // block is full, and the code would be read as the next block's DC symbol.
      if (last != 63) {
        auto [code, length] = ac.at(0x00);
        e.put(code, length);
      }
    }
  }
  e.finish();
  return bytes;
}

// Serves the scan in pieces of 4096 bytes, as the file data source does.
struct ChunkedSource {
  // Must stay the first member: fill_buffer casts the SourceManager pointer in d.source back to
  // ChunkedSource.
  SourceManager pub{};
  const std::vector<uint8_t>* bytes = nullptr;
  size_t offset = 0;
  static bool fill_buffer(Decompressor& d) {
    auto& self = *reinterpret_cast<ChunkedSource*>(d.source);
    static const uint8_t eoi[2] = {0xFF, 0xD9};
    // Once the scan is used up, every further call serves an end-of-image marker, so a decoder
    // reading ahead still gets bytes.
    if (self.offset >= self.bytes->size()) {
      self.pub.next_byte = eoi;
      self.pub.bytes_left = 2;
      return true;
    }
    size_t n = self.bytes->size() - self.offset;
    if (n > 4096) n = 4096;
    self.pub.next_byte = self.bytes->data() + self.offset;
    self.pub.bytes_left = static_cast<uint16_t>(n);
    self.offset += n;
    return true;
  }
};

void decode_scan(benchmark::State& state, int detail, int16_t block_output_size) {
  const std::vector<uint8_t> scan = make_scan(detail);
  ErrorManager em{};
  init_error_manager(em);
  Decompressor d{};
  d.error_manager = &em;
  create_decompressor(d, INTERFACE_VERSION, sizeof(Decompressor));

  ComponentInfo components[3]{};
  for (int c = 0; c < 3; c++) {
    components[c].index = static_cast<int16_t>(c);
    components[c].needed = true;
    components[c].block_output_size = block_output_size;
    d.scan_components[c] = &components[c];
  }
  d.components = components;
  d.component_count = 3;
  d.scan_component_count = 3;
  d.blocks_per_mcu = BLOCKS_PER_MCU;
  const int16_t layout[BLOCKS_PER_MCU] = {0, 0, 0, 0, 1, 2};
  for (int b = 0; b < BLOCKS_PER_MCU; b++) d.mcu_block_component[b] = layout[b];
  d.Se = 63;
  {
    // All components share table slot 0, because make_scan codes chroma with the luminance tables
    // too.
    HuffTable* dc = new_huff_table(d);
    HuffTable* ac = new_huff_table(d);
    for (size_t l = 0; l < 16; l++) {
      dc->counts[l + 1] = DC_COUNTS[l];
      ac->counts[l + 1] = AC_COUNTS[l];
    }
    for (size_t i = 0; i < DC_SYMBOLS.size(); i++) dc->symbols[i] = DC_SYMBOLS[i];
    for (size_t i = 0; i < AC_SYMBOLS.size(); i++) ac->symbols[i] = AC_SYMBOLS[i];
    d.dc_huffman_tables[0] = dc;
    d.ac_huffman_tables[0] = ac;
  }
  ChunkedSource source;
  source.pub.fill_buffer = ChunkedSource::fill_buffer;
  source.bytes = &scan;
  d.source = &source.pub;
  create_sequential_decoder(d);

  alignas(16) CoefBlock blocks[BLOCKS_PER_MCU];
  CoefBlock* pointers[BLOCKS_PER_MCU];
  for (int b = 0; b < BLOCKS_PER_MCU; b++) pointers[b] = &blocks[b];
  int64_t checksum = 0;
  for (auto _ : state) {
    // Rewinds the source. Zeroing bytes_left drops what remains of the last chunk, so the first
    // read refills from the start of the scan.
    source.offset = 0;
    source.pub.bytes_left = 0;
    d.pending_marker = 0;
    d.entropy_decoder->begin_pass(d);
    for (int m = 0; m < MCUS_PER_ROW * MCU_ROWS; m++) {
      // Clears the previous MCU's coefficients; the clearing is part of the measured time.
      clear_bytes(blocks, sizeof(blocks));
      d.entropy_decoder->read_mcu(d, pointers);
      checksum += blocks[0][0] + blocks[5][1];
    }
    benchmark::DoNotOptimize(checksum);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(scan.size()));
  state.counters["scan_bytes"] = static_cast<double>(scan.size());
  // The counter is given the blocks of one iteration, 64 x 48 x 6 = 18432; the flag makes the
  // library multiply by iterations and divide by time.
  state.counters["blocks/s"] =
      benchmark::Counter(static_cast<double>(MCUS_PER_ROW * MCU_ROWS * BLOCKS_PER_MCU),
                         benchmark::Counter::kIsIterationInvariantRate);
  destroy_decompressor(d);
}

void BM_SequentialScanTypical(benchmark::State& state) {
  decode_scan(state, 1, 8);
}
void BM_SequentialScanDetailed(benchmark::State& state) {
  decode_scan(state, 4, 8);
}
// Decodes the same scan as the typical case, so only the block output size of 1 differs.
void BM_SequentialScanDcOnly(benchmark::State& state) {
  decode_scan(state, 1, 1);
}
BENCHMARK(BM_SequentialScanTypical)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SequentialScanDetailed)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SequentialScanDcOnly)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tarnel
