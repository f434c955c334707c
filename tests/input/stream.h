// Hand-built datastream pieces for the input-side tests, and a data source that can be made to
// run dry part-way so that the parsers' suspension can be exercised.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <initializer_list>
#include <vector>

#include "core/decompressor.h"
#include "core/modules.h"

namespace tarnel::testing {

// Appends markers and segments to a byte vector: Stream().soi().dqt8(0, 1).eoi().v
struct Stream {
  std::vector<uint8_t> v;

  Stream& raw(std::initializer_list<int> bytes) {
    for (int b : bytes) v.push_back(static_cast<uint8_t>(b));
    return *this;
  }
  Stream& raw(const std::vector<uint8_t>& bytes) {
    for (uint8_t b : bytes) v.push_back(b);
    return *this;
  }
  Stream& u16(int value) { return raw({(value >> 8) & 0xFF, value & 0xFF}); }
  Stream& marker(int code) { return raw({0xFF, code}); }
  // A marker with its length field (body size + 2) and body.
  Stream& segment(int code, const std::vector<uint8_t>& body) {
    marker(code);
    u16(static_cast<int>(body.size()) + 2);
    return raw(body);
  }
  Stream& soi() { return marker(0xD8); }
  Stream& eoi() { return marker(0xD9); }

  struct FrameComponent {
    int id, h, v, quant;
  };
  Stream& sof(int code, int width, int height, std::initializer_list<FrameComponent> comps,
              int precision = 8) {
    std::vector<uint8_t> body = {
        static_cast<uint8_t>(precision), static_cast<uint8_t>(height >> 8),
        static_cast<uint8_t>(height),    static_cast<uint8_t>(width >> 8),
        static_cast<uint8_t>(width),     static_cast<uint8_t>(comps.size())};
    for (const auto& c : comps) {
      body.push_back(static_cast<uint8_t>(c.id));
      body.push_back(static_cast<uint8_t>((c.h << 4) | c.v));
      body.push_back(static_cast<uint8_t>(c.quant));
    }
    return segment(code, body);
  }

  struct ScanComponent {
    int selector, dc, ac;
  };
  Stream& sos(std::initializer_list<ScanComponent> comps, int ss = 0, int se = 63, int ah = 0,
              int al = 0) {
    std::vector<uint8_t> body = {static_cast<uint8_t>(comps.size())};
    for (const auto& c : comps) {
      body.push_back(static_cast<uint8_t>(c.selector));
      body.push_back(static_cast<uint8_t>((c.dc << 4) | c.ac));
    }
    body.push_back(static_cast<uint8_t>(ss));
    body.push_back(static_cast<uint8_t>(se));
    body.push_back(static_cast<uint8_t>((ah << 4) | al));
    return segment(0xDA, body);
  }

  // An 8-bit quantization table whose every value is `value`.
  Stream& dqt8(int slot, int value) {
    std::vector<uint8_t> body = {static_cast<uint8_t>(slot)};
    for (int i = 0; i < 64; ++i) body.push_back(static_cast<uint8_t>(value));
    return segment(0xDB, body);
  }

  // A DC Huffman table with one 1-bit code for symbol 0.
  Stream& dht_minimal(int class_slot) {
    std::vector<uint8_t> body = {static_cast<uint8_t>(class_slot), 1};
    for (int i = 0; i < 15; ++i) body.push_back(0);
    body.push_back(0);
    return segment(0xC4, body);
  }
};

// A source over bytes in memory of which only the first `available` can be read. It hands out
// at most `chunk` bytes per refill, and when it reaches the end of what is available it
// suspends: fill_buffer returns false and the source goes back to the last position a parser
// committed, with every byte after it readable again, as a suspending source must. Raising
// `available` afterwards lets the next call continue.
struct DrySource {
  SourceManager pub;  // must stay first
  const std::vector<uint8_t>* data;
  size_t available;
  size_t chunk;
  size_t delivered;  // bytes handed out so far
  size_t retained;   // the last committed position seen
  const uint8_t* fill_next;
  uint16_t fill_left;
  int suspensions;

  static DrySource& of(Decompressor& d) { return *reinterpret_cast<DrySource*>(d.source); }

  static void init(Decompressor&) {}
  static bool fill_buffer(Decompressor& d) {
    DrySource& s = of(d);
    const uint8_t* base = s.data->data();
    // A position other than the one the last refill left was written by a commit.
    if (s.pub.next_byte != s.fill_next || s.pub.bytes_left != s.fill_left) {
      s.retained = static_cast<size_t>(s.pub.next_byte - base);
    }
    if (s.delivered >= s.available) {
      ++s.suspensions;
      s.pub.next_byte = base + s.retained;
      s.pub.bytes_left = static_cast<uint16_t>(s.delivered - s.retained);
      s.fill_next = nullptr;
      return false;
    }
    size_t n = s.available - s.delivered;
    if (n > s.chunk) n = s.chunk;
    s.pub.next_byte = base + s.delivered;
    s.pub.bytes_left = static_cast<uint16_t>(n);
    s.delivered += n;
    s.fill_next = s.pub.next_byte;
    s.fill_left = s.pub.bytes_left;
    return true;
  }
  static void skip_data(Decompressor& d, int32_t count) {
    // Skipping cannot suspend: the tests make every byte to skip available.
    SourceManager& src = *d.source;
    while (count > static_cast<int32_t>(src.bytes_left)) {
      count -= src.bytes_left;
      src.next_byte += src.bytes_left;
      src.bytes_left = 0;
      if (!fill_buffer(d)) std::abort();
    }
    src.next_byte += count;
    src.bytes_left = static_cast<uint16_t>(src.bytes_left - count);
  }
  static void term(Decompressor&) {}

  // Installs this source in `d` over `bytes`, making `avail` of them readable.
  void attach(Decompressor& d, const std::vector<uint8_t>& bytes, size_t avail, size_t chunk_size) {
    pub = SourceManager{};
    pub.next_byte = bytes.data();
    pub.init = init;
    pub.fill_buffer = fill_buffer;
    pub.skip_data = skip_data;
    pub.resync = default_resync;
    pub.term = term;
    data = &bytes;
    available = avail;
    chunk = chunk_size;
    delivered = 0;
    retained = 0;
    fill_next = nullptr;
    fill_left = 0;
    suspensions = 0;
    d.source = &pub;
  }
};

}  // namespace tarnel::testing
