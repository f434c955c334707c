// Shared pieces of the entropy-decoder tests: the standard Huffman tables, a small Huffman
// encoder that writes entropy-coded bytes (with 0xFF stuffing), a stand-in for the marker
// reader's restart check and a data source that suspends at a chosen byte (scan set-up comes
// with the byte-wise reference).
#pragma once

#include <cstdint>
#include <map>
#include <utility>
#include <vector>

#include "core/decompressor.h"
#include "core/modules.h"
#include "entropy/byte_wise_reference.h"
#include "testing.h"

namespace tarnel::testing::entropy {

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
