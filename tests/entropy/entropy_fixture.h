// Shared pieces of the entropy-decoder tests: the standard Huffman tables, a small Huffman
// encoder that writes entropy-coded bytes (with 0xFF stuffing), a stand-in for the marker
// reader's restart check, a data source that suspends at a chosen byte, and scan set-up.
#pragma once

#include <cstdint>
#include <map>
#include <utility>
#include <vector>

#include "core/decompressor.h"
#include "core/modules.h"
#include "testing.h"

namespace tarnel::testing::entropy {

// The example tables of the JPEG standard (Annex K) for luminance.
inline const std::vector<uint8_t> DC_COUNTS = {0, 1, 5, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0};
inline const std::vector<uint8_t> DC_SYMBOLS = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
inline const std::vector<uint8_t> AC_COUNTS = {0, 2, 1, 3, 3, 2, 4, 3, 5, 5, 4, 4, 0, 0, 1, 0x7d};
inline const std::vector<uint8_t> AC_SYMBOLS = {
    0x01, 0x02, 0x03, 0x00, 0x04, 0x11, 0x05, 0x12, 0x21, 0x31, 0x41, 0x06, 0x13, 0x51, 0x61,
    0x07, 0x22, 0x71, 0x14, 0x32, 0x81, 0x91, 0xa1, 0x08, 0x23, 0x42, 0xb1, 0xc1, 0x15, 0x52,
    0xd1, 0xf0, 0x24, 0x33, 0x62, 0x72, 0x82, 0x09, 0x0a, 0x16, 0x17, 0x18, 0x19, 0x1a, 0x25,
    0x26, 0x27, 0x28, 0x29, 0x2a, 0x34, 0x35, 0x36, 0x37, 0x38, 0x39, 0x3a, 0x43, 0x44, 0x45,
    0x46, 0x47, 0x48, 0x49, 0x4a, 0x53, 0x54, 0x55, 0x56, 0x57, 0x58, 0x59, 0x5a, 0x63, 0x64,
    0x65, 0x66, 0x67, 0x68, 0x69, 0x6a, 0x73, 0x74, 0x75, 0x76, 0x77, 0x78, 0x79, 0x7a, 0x83,
    0x84, 0x85, 0x86, 0x87, 0x88, 0x89, 0x8a, 0x92, 0x93, 0x94, 0x95, 0x96, 0x97, 0x98, 0x99,
    0x9a, 0xa2, 0xa3, 0xa4, 0xa5, 0xa6, 0xa7, 0xa8, 0xa9, 0xaa, 0xb2, 0xb3, 0xb4, 0xb5, 0xb6,
    0xb7, 0xb8, 0xb9, 0xba, 0xc2, 0xc3, 0xc4, 0xc5, 0xc6, 0xc7, 0xc8, 0xc9, 0xca, 0xd2, 0xd3,
    0xd4, 0xd5, 0xd6, 0xd7, 0xd8, 0xd9, 0xda, 0xe1, 0xe2, 0xe3, 0xe4, 0xe5, 0xe6, 0xe7, 0xe8,
    0xe9, 0xea, 0xf1, 0xf2, 0xf3, 0xf4, 0xf5, 0xf6, 0xf7, 0xf8, 0xf9, 0xfa};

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

// Writes bits most significant first, stuffing a 0x00 after every 0xFF byte; `finish` pads the
// last byte with 1 bits.
class BitWriter {
 public:
  void put(uint32_t value, int length) {
    for (int i = length - 1; i >= 0; i--) {
      current_ = (current_ << 1) | ((value >> i) & 1);
      if (++filled_ == 8) flush_byte();
    }
  }
  void finish() {
    while (filled_ != 0) put(1, 1);
  }
  void marker(uint8_t code) {
    finish();
    bytes.push_back(0xFF);
    bytes.push_back(code);
  }
  std::vector<uint8_t> bytes;

 private:
  void flush_byte() {
    bytes.push_back(static_cast<uint8_t>(current_));
    if (current_ == 0xFF) bytes.push_back(0x00);
    current_ = 0;
    filled_ = 0;
  }
  uint32_t current_ = 0;
  int filled_ = 0;
};

// Huffman codes of a table, assigned the canonical way, and block coding on top of them.
class HuffEncoder {
 public:
  HuffEncoder(const std::vector<uint8_t>& counts, const std::vector<uint8_t>& symbols) {
    uint32_t code = 0;
    size_t p = 0;
    for (size_t l = 1; l <= counts.size(); l++) {
      for (int i = 0; i < counts[l - 1]; i++) codes_[symbols[p++]] = {code++, static_cast<int>(l)};
      code <<= 1;
    }
  }
  void symbol(BitWriter& w, int s) const {
    auto [code, length] = codes_.at(s);
    w.put(code, length);
  }
  // Magnitude category of a value and its s-bit representation.
  static std::pair<int, uint32_t> category(int v) {
    int a = v < 0 ? -v : v;
    int s = 0;
    while (a >> s) s++;
    uint32_t bits = v < 0 ? static_cast<uint32_t>(v + (1 << s) - 1) : static_cast<uint32_t>(v);
    return {s, bits};
  }
  void value(BitWriter& w, int run, int v) const {
    auto [s, bits] = category(v);
    symbol(w, (run << 4) | s);
    w.put(bits, s);
  }
  void dc(BitWriter& w, int diff) const { value(w, 0, diff); }

 private:
  std::map<int, std::pair<uint32_t, int>> codes_;
};

// Encodes the AC coefficients (zigzag positions 1 to 63) of a block given in zigzag order.
inline void encode_ac(BitWriter& w, const HuffEncoder& ac, const int (&zz)[64]) {
  int run = 0;
  for (int k = 1; k < 64; k++) {
    if (zz[k] == 0) {
      run++;
      continue;
    }
    while (run > 15) {
      ac.symbol(w, 0xF0);
      run -= 16;
    }
    ac.value(w, run, zz[k]);
    run = 0;
  }
  if (run > 0) ac.symbol(w, 0x00);
}

// The restart check of the marker reader, reduced to what the decoders rely on: finds the next
// marker when none is pending and consumes it if it is the expected RSTn.
struct FakeMarkerReader {
  MarkerReader pub{};
  int calls = 0;
  int mismatches = 0;

  static bool expect_restart(Decompressor& d) {
    auto& self = *reinterpret_cast<FakeMarkerReader*>(d.marker_reader);
    self.calls++;
    SourceManager& src = *d.source;
    while (d.pending_marker == 0) {
      if (src.bytes_left == 0 && !src.fill_buffer(d)) return false;
      uint8_t c = *src.next_byte++;
      src.bytes_left--;
      if (c != 0xFF) continue;
      if (src.bytes_left == 0 && !src.fill_buffer(d)) return false;
      uint8_t m = *src.next_byte++;
      src.bytes_left--;
      if (m != 0 && m != 0xFF) d.pending_marker = m;
    }
    if (d.pending_marker == 0xD0 + self.pub.next_restart) {
      d.pending_marker = 0;
    } else {
      self.mismatches++;
    }
    self.pub.next_restart = static_cast<int16_t>((self.pub.next_restart + 1) & 7);
    return true;
  }
  void install(Decompressor& d) {
    pub.expect_restart = expect_restart;
    d.marker_reader = &pub;
  }
};

// A data source over bytes in memory that suspends `suspensions` times when the reader reaches
// byte `limit`, then supplies the rest (and EOI after the end).
struct SuspendingSource {
  SourceManager pub{};
  const uint8_t* data = nullptr;
  size_t size = 0;
  size_t limit = 0;
  int suspensions = 0;
  int fills = 0;

  static bool fill_buffer(Decompressor& d) {
    auto& self = *reinterpret_cast<SuspendingSource*>(d.source);
    self.fills++;
    if (self.suspensions > 0) {
      self.suspensions--;
      return false;
    }
    static const uint8_t eoi[2] = {0xFF, 0xD9};
    if (self.limit < self.size) {
      self.pub.next_byte = self.data + self.limit;
      self.pub.bytes_left = static_cast<uint16_t>(self.size - self.limit);
      self.limit = self.size;
    } else {
      self.pub.next_byte = eoi;
      self.pub.bytes_left = 2;
    }
    return true;
  }
  void install(Decompressor& d, const std::vector<uint8_t>& bytes, size_t at, int times) {
    data = bytes.data();
    size = bytes.size();
    limit = at;
    suspensions = times;
    pub.next_byte = data;
    pub.bytes_left = static_cast<uint16_t>(at);
    pub.fill_buffer = fill_buffer;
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

// Zeroed blocks for a number of MCUs, with the pointer arrays read_mcu takes.
struct McuBlocks {
  McuBlocks(int mcus, int blocks_per_mcu)
      : storage(static_cast<size_t>(mcus * blocks_per_mcu) * 64, 0), per_mcu(blocks_per_mcu) {
    for (size_t i = 0; i < storage.size(); i += 64) {
      pointers.push_back(reinterpret_cast<CoefBlock*>(&storage[i]));
    }
  }
  CoefBlock** mcu(int m) { return &pointers[static_cast<size_t>(m * per_mcu)]; }
  Coef* block(int index) { return &storage[static_cast<size_t>(index) * 64]; }
  std::vector<Coef> storage;
  std::vector<CoefBlock*> pointers;
  int per_mcu;
};

inline int count_messages(const std::vector<std::string>& messages, const std::string& text) {
  int n = 0;
  for (const auto& m : messages) n += m == text ? 1 : 0;
  return n;
}

}  // namespace tarnel::testing::entropy
