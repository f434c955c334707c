// What the fast-reader tests share with the reader fuzz target: Huffman tables that take the
// fast reader off its common paths, the byte-wise reference decoder the fast one is compared
// with, a data source that serves its bytes in pieces, and scan set-up.
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

#include "core/decompressor.h"
#include "core/modules.h"
#include "entropy/huffman.h"
#include "entropy/sequential_steps.h"
#include "huffman_tables.h"

namespace tarnel::testing::entropy {

using Bytes = std::vector<uint8_t>;

// The example luminance tables of the JPEG standard, from the suites' shared copy, as counts of
// lengths 1 to 16 and symbols.
inline std::vector<uint8_t> counts_of(const HuffmanTable& t) {
  return std::vector<uint8_t>(t.counts.begin() + 1, t.counts.end());
}
inline const std::vector<uint8_t> DC_COUNTS = counts_of(standard_dc_luminance());
inline const std::vector<uint8_t> DC_SYMBOLS = standard_dc_luminance().symbols;
inline const std::vector<uint8_t> AC_COUNTS = counts_of(standard_ac_luminance());
inline const std::vector<uint8_t> AC_SYMBOLS = standard_ac_luminance().symbols;

// Defines a table in a decoder slot; `counts` lists lengths 1 to 16.
inline HuffTable* define_table(Decompressor& d, bool is_dc, int slot,
                               const std::vector<uint8_t>& counts,
                               const std::vector<uint8_t>& symbols) {
  HuffTable* t = new_huff_table(d);
  for (int l = 0; l < 17; l++) t->counts[l] = 0;
  for (size_t l = 0; l < counts.size(); l++) t->counts[l + 1] = counts[l];
  for (size_t i = 0; i < symbols.size(); i++) t->symbols[i] = symbols[i];
  (is_dc ? d.dc_huffman_tables : d.ac_huffman_tables)[slot] = t;
  return t;
}

inline void define_standard_tables(Decompressor& d, int slot = 0) {
  define_table(d, true, slot, DC_COUNTS, DC_SYMBOLS);
  define_table(d, false, slot, AC_COUNTS, AC_SYMBOLS);
}

// Twelve 4-bit DC codes: a quarter of the code space matches nothing.
inline const std::vector<uint8_t> SPARSE_DC_COUNTS = {0, 0, 0, 12};
inline const std::vector<uint8_t> SPARSE_DC_SYMBOLS = {11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0};
// An AC table with short, 9- to 11-bit and 16-bit codes and unused code space: 00 EOB, 01 0x01,
// 100 0x11, 1010 0xF0, then one code each of 9, 10, 11 and 16 bits, and a few of 12 bits.
inline const std::vector<uint8_t> SPARSE_AC_COUNTS = {0, 2, 1, 1, 0, 0, 0, 0,
                                                      1, 1, 1, 4, 0, 0, 0, 2};
inline const std::vector<uint8_t> SPARSE_AC_SYMBOLS = {0x00, 0x01, 0x11, 0xF0, 0x0F, 0x2A, 0x3F,
                                                       0x05, 0x0A, 0xE3, 0x07, 0x31, 0xFF};

// An AC table whose codes are mostly 9 to 12 bits long with many value bits: 0 is 0x01, 10 an
// end of block, and the prefix 11 holds 48 codes of each length from 9 to 12 (values of 4 to 15
// bits, every run, the longest values with the longest codes), so that symbols often outrun the
// byte-wise reader's count, by up to 27 bits.
inline const std::vector<uint8_t> LONG_AC_COUNTS = {1, 1, 0, 0, 0, 0, 0, 0, 48, 48, 48, 48};
inline const std::vector<uint8_t> LONG_AC_SYMBOLS = [] {
  std::vector<uint8_t> symbols = {0x01, 0x00};
  for (int s = 4; s <= 15; s++) {
    for (int run = 0; run < 16; run++) symbols.push_back(static_cast<uint8_t>(run << 4 | s));
  }
  return symbols;
}();

// An AC table of two codes: 0 an end of block, 10 the symbol 0x01. With the standard DC table
// an empty block is 000 (a DC difference of 0, an end of block), and so are zero bits.
inline const std::vector<uint8_t> TINY_AC_COUNTS = {1, 1};
inline const std::vector<uint8_t> TINY_AC_SYMBOLS = {0x00, 0x01};

// The decoder as the byte-wise reader alone would run it: the product's record, begin_pass and
// restart step (process_restart), with a read_mcu of its own that takes each symbol through
// decode_symbol and each value through ensure_bits and get_bits, kept in the form of the rules
// it follows. What the restart step adds to the marker reader's count is pinned on its own by
// RestartStepCountsTheBytesItDrops.
inline bool reference_read_mcu(Decompressor& d, CoefBlock** blocks) {
  auto& e = *reinterpret_cast<sequential_steps::SequentialHuffmanDecoder*>(d.entropy_decoder);
  if (d.restart_interval != 0 && e.restarts_left == 0 && !sequential_steps::process_restart(d)) {
    return false;
  }
  if (!e.pub.data_exhausted) {
    BitReader r{d.source->next_byte, d.source->bytes_left, e.bit_buffer, e.bit_count, &d};
    int16_t predictors[MAX_SCAN_COMPONENTS];
    for (int i = 0; i < MAX_SCAN_COMPONENTS; i++) predictors[i] = e.dc_predictors[i];
    for (int b = 0; b < d.blocks_per_mcu; b++) {
      const ComponentInfo& c = *d.scan_components[d.mcu_block_component[b]];
      Coef* block = *blocks[b];
      int s = decode_symbol(r, *e.dc_tables[c.dc_slot]);
      if (s < 0) return false;
      int32_t diff = 0;
      if (s != 0) {
        if (!ensure_bits(r, s)) return false;
        diff = extend_value(get_bits(r, s), s);
      }
      if (c.needed) {
        int i = d.mcu_block_component[b];
        predictors[i] = static_cast<int16_t>(predictors[i] + diff);
        block[0] = predictors[i];
      }
      const bool store = c.needed && c.block_output_size > 1;
      for (int k = 1; k < BLOCK_AREA; k++) {
        int rs = decode_symbol(r, *e.ac_tables[c.ac_slot]);
        if (rs < 0) return false;
        int run = rs >> 4;
        s = rs & 15;
        if (s != 0) {
          k += run;
          if (!ensure_bits(r, s)) return false;
          uint32_t bits = get_bits(r, s);
          if (store) block[zigzag_to_natural[k]] = extend_value(bits, s);
        } else {
          if (run != 15) break;
          k += 15;
        }
      }
    }
    d.source->next_byte = r.next_byte;
    d.source->bytes_left = r.bytes_left;
    e.bit_buffer = r.bit_buffer;
    e.bit_count = r.bit_count;
    for (int i = 0; i < MAX_SCAN_COMPONENTS; i++) e.dc_predictors[i] = predictors[i];
  }
  e.restarts_left--;
  return true;
}

inline void create_reference_sequential(Decompressor& d) {
  create_sequential_decoder(d);
  auto& e = *reinterpret_cast<sequential_steps::SequentialHuffmanDecoder*>(d.entropy_decoder);
  // begin_pass installs one of these two.
  e.general_read_mcu = reference_read_mcu;
  e.dc_only_read_mcu = reference_read_mcu;
  e.pub.read_mcu = reference_read_mcu;
}

// Serves bytes in pieces of `chunk`, refusing every `suspend_every`-th request when that is
// not 0, and EOI after the end; knows the offset in the stream of its read position.
struct ChunkSource {
  SourceManager pub{};
  const Bytes* data = nullptr;
  size_t chunk = 0;
  size_t served = 0;  // bytes handed out so far
  const uint8_t* piece = nullptr;
  size_t piece_offset = 0;
  int requests = 0;
  int suspend_every = 0;

  static bool fill_buffer(Decompressor& d) {
    auto& self = *reinterpret_cast<ChunkSource*>(d.source);
    self.requests++;
    if (self.suspend_every != 0 && self.requests % self.suspend_every == 0) return false;
    static const uint8_t eoi[2] = {0xFF, 0xD9};
    if (self.served >= self.data->size()) {
      self.piece = eoi;
      self.piece_offset = self.data->size();
      self.pub.next_byte = eoi;
      self.pub.bytes_left = 2;
      return true;
    }
    size_t n = std::min(self.chunk, self.data->size() - self.served);
    self.piece = self.data->data() + self.served;
    self.piece_offset = self.served;
    self.pub.next_byte = self.piece;
    self.pub.bytes_left = static_cast<uint16_t>(n);
    self.served += n;
    return true;
  }
  // Skips a segment's bytes after the scan; the pieces from the last one on.
  static void skip_data(Decompressor& d, int32_t count) {
    auto& self = *reinterpret_cast<ChunkSource*>(d.source);
    while (count > 0) {
      if (self.pub.bytes_left == 0 && !fill_buffer(d)) return;
      const int32_t n = std::min<int32_t>(count, self.pub.bytes_left);
      self.pub.next_byte += n;
      self.pub.bytes_left = static_cast<uint16_t>(self.pub.bytes_left - n);
      count -= n;
    }
  }
  size_t position() const {
    return piece == nullptr ? 0 : piece_offset + static_cast<size_t>(pub.next_byte - piece);
  }
  // Starts over: a source installed again serves the new bytes from their beginning.
  void install(Decompressor& d, const Bytes& bytes, size_t piece_size, int suspend) {
    *this = ChunkSource{};
    data = &bytes;
    chunk = piece_size;
    suspend_every = suspend;
    pub.fill_buffer = fill_buffer;
    pub.skip_data = skip_data;
    pub.resync = default_resync;
    d.source = &pub;
  }
};

// Frame components and a scan over them, set up as the input controller would.
struct ScanSetup {
  ComponentInfo components[4]{};

  // `layout[i]` is the number of blocks component i contributes to each MCU.
  void apply(Decompressor& d, const std::vector<int>& layout) {
    d.components = components;
    d.component_count = static_cast<int16_t>(layout.size());
    d.scan_component_count = static_cast<int16_t>(layout.size());
    int b = 0;
    for (size_t i = 0; i < layout.size(); i++) {
      ComponentInfo& c = components[i];
      c.index = static_cast<int16_t>(i);
      c.id = static_cast<int16_t>(i + 1);
      c.needed = true;
      c.block_output_size = 8;
      c.mcu_blocks = static_cast<int16_t>(layout[i]);
      d.scan_components[i] = &c;
      for (int k = 0; k < layout[i]; k++) d.mcu_block_component[b++] = static_cast<int16_t>(i);
    }
    d.blocks_per_mcu = static_cast<int16_t>(b);
    d.Ss = 0;
    d.Se = 63;
    d.Ah = 0;
    d.Al = 0;
  }
};

}  // namespace tarnel::testing::entropy
