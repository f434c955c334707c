// Hand-coded datastreams that the builder cannot make because they break its rules: Huffman tables
// that cannot be built, runs that leave the block, end-of-band runs across a restart. Shared by the
// whole-program tests and the tool that writes the fuzz regression fixtures.
#include "hostile_streams.h"

#include <array>
#include <utility>
#include <vector>

#include "huffman_encoder.h"
#include "segment_writer.h"

namespace tarnel::testing {

Bytes quant_segment(uint16_t value) {
  std::array<uint16_t, 64> v{};
  v.fill(value);
  return dqt_segment(0, v);
}

Bytes gray_frame(uint8_t code, int width, int height) {
  return SegmentWriter()
      .segment(code,
               Bytes{8, static_cast<uint8_t>(height >> 8), static_cast<uint8_t>(height),
                     static_cast<uint8_t>(width >> 8), static_cast<uint8_t>(width), 1, 1, 0x11, 0})
      .take();
}

Bytes gray_scan_header(int Ss, int Se, int Ah, int Al) {
  return SegmentWriter()
      .segment(marker::SOS, Bytes{1, 1, 0x00, static_cast<uint8_t>(Ss), static_cast<uint8_t>(Se),
                                  static_cast<uint8_t>(Ah << 4 | Al)})
      .take();
}

HuffmanTable table_of(int length, std::vector<uint8_t> symbols) {
  HuffmanTable t;
  t.counts[static_cast<size_t>(length)] = static_cast<uint8_t>(symbols.size());
  t.symbols = std::move(symbols);
  return t;
}

namespace {

// One coded item: a Huffman symbol followed by `count` raw bits.
struct Item {
  int symbol;
  uint32_t bits = 0;
  int count = 0;
};

void put_items(BitWriter& w, const HuffmanTable& table, const std::vector<Item>& items) {
  HuffmanCodes codes = assign_codes(table);
  for (const Item& it : items) {
    const HuffmanCode& c = codes.of[static_cast<size_t>(it.symbol)];
    w.put(c.code, c.length);
    w.put(it.bits, it.count);
  }
}

// Codes the items with the table; each inner list is one restart interval (RST0, RST1, ...
// between them).
Bytes coded_intervals(const HuffmanTable& table, const std::vector<std::vector<Item>>& intervals) {
  Bytes out;
  for (size_t k = 0; k < intervals.size(); ++k) {
    if (k > 0) {
      out.push_back(0xFF);
      out.push_back(static_cast<uint8_t>(marker::RST0 + (k - 1) % 8));
    }
    BitWriter w(out);
    put_items(w, table, intervals[k]);
    w.flush();
  }
  return out;
}

const HuffmanTable DC_ZERO_ONLY = table_of(1, {0x00});  // code "0": DC difference 0

}  // namespace

Bytes headers_with_ac_table(const Bytes& ac_dht) {
  return SegmentWriter()
      .marker(marker::SOI)
      .raw(quant_segment(1))
      .raw(gray_frame(marker::SOF0, 8, 8))
      .raw(dht_segment(0, 0, DC_ZERO_ONLY))
      .raw(ac_dht)
      .raw(gray_scan_header(0, 63, 0, 0))
      .marker(marker::EOI)
      .take();
}

Bytes last_coefficient_image(bool progressive, bool last, bool overrun) {
  HuffmanTable ac = table_of(3, {0x00, 0xF0, 0xD8, 0xF8, 0x08});
  std::vector<Item> block = {{0xF0}, {0xF0}, {0xF0}, {0xD8, 0xFF, 8}};  // k 1 -> 49, 62
  if (last) block.push_back(overrun ? Item{0xF8, 0xFF, 8} : Item{0x08, 0xFF, 8});
  if (!last) block.push_back({0x00});
  SegmentWriter w;
  w.marker(marker::SOI).raw(quant_segment(4));
  w.raw(gray_frame(progressive ? marker::SOF2 : marker::SOF0, 8, 8));
  w.raw(dht_segment(0, 0, DC_ZERO_ONLY)).raw(dht_segment(1, 0, ac));
  if (progressive) {
    w.raw(gray_scan_header(0, 0, 0, 0)).raw(coded_intervals(DC_ZERO_ONLY, {{{0x00}}}));
    w.raw(gray_scan_header(1, 63, 0, 0)).raw(coded_intervals(ac, {block}));
  } else {
    Bytes data;  // one bit stream: the DC symbol, then the AC items
    BitWriter bw(data);
    put_items(bw, DC_ZERO_ONLY, {{0x00}});
    put_items(bw, ac, block);
    bw.flush();
    w.raw(gray_scan_header(0, 63, 0, 0)).raw(data);
  }
  w.marker(marker::EOI);
  return w.take();
}

Bytes eob_run_image(int block0_run, bool second_value) {
  HuffmanTable ac = table_of(2, {0x00, 0x10, 0x04});
  Item first = block0_run == 1 ? Item{0x00} : Item{0x10, static_cast<uint32_t>(block0_run - 2), 1};
  std::vector<Item> second = {{0x00}};
  if (second_value) second = {{0x04, 0xF, 4}, {0x00}};
  SegmentWriter w;
  w.marker(marker::SOI).raw(quant_segment(16)).raw(gray_frame(marker::SOF2, 16, 8));
  w.raw(dht_segment(0, 0, DC_ZERO_ONLY));
  w.raw(gray_scan_header(0, 0, 0, 0)).raw(coded_intervals(DC_ZERO_ONLY, {{{0x00}, {0x00}}}));
  w.raw(dri_segment(1)).raw(dht_segment(1, 0, ac));
  w.raw(gray_scan_header(1, 63, 0, 0)).raw(coded_intervals(ac, {{first}, second}));
  w.marker(marker::EOI);
  return w.take();
}

}  // namespace tarnel::testing
