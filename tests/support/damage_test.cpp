/*
 * Checks the damage helpers by comparing their output, byte for byte, with an edit built
 * independently. The tests take a freshly built JPEG and its layout, use the recorded offsets to
 * cut, drop, repeat or alter bytes, and let splice() state the expected result. Layout offsets are
 * absolute positions in the file, while the offsets passed to the scan helpers count from the
 * start of the scan data, so several tests convert between the two. Refused edits are checked by
 * exception type: out_of_range for a position or index that does not exist, invalid_argument for a
 * target or value that is not allowed.
 */
#include "damage.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace tarnel::testing {
namespace {

using Diff = std::ptrdiff_t;

// A gray 32 x 16 file (8 MCUs) with a restart every 2 MCUs: 3 RST markers, one fill byte each.
BuiltJpeg sample() {
  JpegPlan plan = JpegPlan::gray(32, 16);
  plan.restart_interval = 2;
  plan.rst_fill = 1;
  return build_jpeg(plan, pattern_coefficients(plan));
}

// Replaces the half-open range [from, to) of b by `with`. With from == to it is a pure insertion,
// and with an empty `with` a pure deletion, so one helper can describe the expected result of
// different edits. It needs from <= to <= b.size().
Bytes splice(const Bytes& b, size_t from, size_t to, const Bytes& with) {
  Bytes out(b.begin(), b.begin() + static_cast<Diff>(from));
  out.insert(out.end(), with.begin(), with.end());
  out.insert(out.end(), b.begin() + static_cast<Diff>(to), b.end());
  return out;
}

TEST(Damage, TruncationKeepsExactlyThePrefix) {
  BuiltJpeg j = sample();
  const ScanLayout& s = j.layout.scans[0];
  EXPECT_EQ(truncate_at(j.bytes, 10), Bytes(j.bytes.begin(), j.bytes.begin() + 10));
  EXPECT_EQ(truncate_at(j.bytes, j.bytes.size()), j.bytes);
  // The 3 counts from data_begin, so the headers survive in full and three bytes of entropy-coded
  // data follow them.
  EXPECT_EQ(truncate_in_scan(j.bytes, j.layout, 0, 3).size(), s.data_begin + 3);
  EXPECT_EQ(truncate_scan_at_fraction(j.bytes, j.layout, 0, 0.5).size(),
            s.data_begin + (s.data_end - s.data_begin) / 2);
  EXPECT_EQ(truncate_scan_at_fraction(j.bytes, j.layout, 0, 1.0).size(), s.data_end);
  Bytes cut = truncate_in_scan(j.bytes, j.layout, 0, 3);
  EXPECT_TRUE(std::equal(cut.begin(), cut.end(), j.bytes.begin()));
  // A cut at exactly size() is accepted above as a no-op; one byte further is refused.
  EXPECT_THROW(truncate_at(j.bytes, j.bytes.size() + 1), std::out_of_range);
  // The sample has one scan, so scan index 1 does not exist.
  EXPECT_THROW(truncate_in_scan(j.bytes, j.layout, 1, 0), std::out_of_range);
}

TEST(Damage, RestartMarkerEdits) {
  BuiltJpeg j = sample();
  const auto& rst = j.layout.scans[0].rst;
  ASSERT_EQ(rst.size(), 3u);
  const MarkerPos& m = rst[1];
  // With one fill byte, begin points at the fill 0xFF, offset at the marker's own 0xFF and offset
  // + 1 at its code. The edits below rely on this: dropping removes the fill byte too, while
  // renumbering touches the code byte alone.
  ASSERT_EQ(m.offset, m.begin + 1);
  ASSERT_EQ(j.bytes[m.offset + 1], 0xD1);

  EXPECT_EQ(drop_rst(j.bytes, j.layout, 0, 1), splice(j.bytes, m.begin, m.end, {}));
  EXPECT_EQ(renumber_rst(j.bytes, j.layout, 0, 1, 5),
            splice(j.bytes, m.offset + 1, m.offset + 2, {0xD5}));
  // The copy goes in right after the original and has no fill byte of its own.
  EXPECT_EQ(duplicate_rst(j.bytes, j.layout, 0, 1), splice(j.bytes, m.end, m.end, {0xFF, 0xD1}));
  // Three markers have indices 0..2. The next check fails for another reason: restart numbers run
  // from 0 to 7, so 8 has no marker code.
  EXPECT_THROW(drop_rst(j.bytes, j.layout, 0, 3), std::out_of_range);
  EXPECT_THROW(renumber_rst(j.bytes, j.layout, 0, 0, 8), std::invalid_argument);
}

TEST(Damage, GarbageGoesBeforeTheMarkerAndItsFillBytes) {
  JpegPlan plan = JpegPlan::gray(8, 8);
  plan.marker_fill = 2;
  BuiltJpeg j = build_jpeg(plan, pattern_coefficients(plan));
  size_t dqt = j.layout.find(marker::DQT);
  const MarkerPos& m = j.layout.markers[dqt];
  ASSERT_EQ(m.offset, m.begin + 2);
  // The 0xFF 0x00 inside the garbage must arrive unchanged: the expected bytes contain it exactly
  // as given here.
  Bytes garbage = {1, 2, 0xFF, 0x00, 5};
  EXPECT_EQ(insert_garbage_before_marker(j.bytes, j.layout, dqt, garbage),
            splice(j.bytes, m.begin, m.begin, garbage));
}

TEST(Damage, BitFlipsChangeOneByteAndNeverAMarker) {
  BuiltJpeg j = sample();
  const ScanLayout& s = j.layout.scans[0];
  // The first data byte that is free to change (not 0xFF, not after 0xFF, not in an RST).
  size_t off = 0;
  // The third condition skips 0xEF, which the mask 0x10 would turn into 0xFF. At off 0 the second
  // condition reads the last header byte before the scan data.
  while (j.bytes[s.data_begin + off] == 0xFF || j.bytes[s.data_begin + off - 1] == 0xFF ||
         (j.bytes[s.data_begin + off] ^ 0x10) == 0xFF) {
    ++off;
  }
  Bytes flipped = flip_bits_in_scan(j.bytes, j.layout, 0, off, 0x10);
  size_t at = s.data_begin + off;
  EXPECT_EQ(flipped, splice(j.bytes, at, at + 1, {static_cast<uint8_t>(j.bytes[at] ^ 0x10)}));

  // Refused targets: a byte of an RST marker, and a flip that would make 0xFF.
  const MarkerPos& r = s.rst[0];
  // r.offset + 1 is the marker's code byte as a file position; subtracting data_begin gives the
  // scan offset the helper expects.
  EXPECT_THROW(flip_bits_in_scan(j.bytes, j.layout, 0, r.offset + 1 - s.data_begin, 0x01),
               std::invalid_argument);
  // The mask is the byte's own complement, so the XOR gives 0xFF whatever the byte holds.
  EXPECT_THROW(
      flip_bits_in_scan(j.bytes, j.layout, 0, off, static_cast<uint8_t>(j.bytes[at] ^ 0xFF)),
      std::invalid_argument);
  // The length of the data is the first offset past its end.
  EXPECT_THROW(flip_bits_in_scan(j.bytes, j.layout, 0, s.data_end - s.data_begin, 1),
               std::out_of_range);
}

TEST(Damage, StuffedBytesAreNotFlipTargets) {
  // A hand-made layout over bytes holding a stuffed 0xFF 0x00 pair.
  Bytes b = {0x12, 0xFF, 0x00, 0x34};
  Layout l;
  // The scan data starts at byte 0 and covers the four bytes, so scan offsets equal indices into
  // b.
  l.scans.push_back(ScanLayout{0, 0, 4, {}});
  EXPECT_THROW(flip_bits_in_scan(b, l, 0, 1, 0x01), std::invalid_argument);
  EXPECT_THROW(flip_bits_in_scan(b, l, 0, 2, 0x01), std::invalid_argument);
  // The byte after the stuffed pair follows 0x00, not 0xFF, so it is ordinary data and may change:
  // 0x34 ^ 0x01 = 0x35.
  EXPECT_EQ(flip_bits_in_scan(b, l, 0, 3, 0x01), (Bytes{0x12, 0xFF, 0x00, 0x35}));
}

TEST(Damage, HuffmanTableCorruptions) {
  BuiltJpeg j = sample();
  size_t dht = j.layout.find(marker::DHT);  // the DC luminance table comes first
  // The counts follow the two marker bytes, two length bytes and one class/slot byte: 2 + 2 + 1 =
  // 5.
  size_t counts = j.layout.markers[dht].offset + 5;
  ASSERT_EQ(j.bytes[counts - 1], 0x00);  // class 0, slot 0
  struct Case {
    HuffmanCorruption how;
    Bytes counts_and_first_symbol;  // 16 counts, then the first symbol
  };
  // The standard DC luminance table: counts 0 1 5 1 1 1 1 1 1 (12 codes), symbols 0..11.
  const Case cases[] = {
      {HuffmanCorruption::OverfullLength, {0, 12, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
      {HuffmanCorruption::CountsPastSegment, {0, 1, 5, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 255, 0}},
      {HuffmanCorruption::DcSymbol16, {0, 1, 5, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0, 16}},
  };
  // Each case rewrites the same 17 bytes and leaves the segment length alone. Twelve codes of
  // length 2 exceed the four that exist, though the total stays 12. A count of 255 at length 16
  // claims 267 symbols where 12 are present. The last case keeps the counts and turns the first
  // symbol from 0 into 16.
  for (const auto& c : cases) {
    EXPECT_EQ(corrupt_huffman_table(j.bytes, j.layout, dht, c.how),
              splice(j.bytes, counts, counts + 17, c.counts_and_first_symbol));
  }
  // Marker 0 is not a Huffman table, so there is nothing to corrupt.
  EXPECT_THROW(corrupt_huffman_table(j.bytes, j.layout, 0, HuffmanCorruption::DcSymbol16),
               std::invalid_argument);
}

TEST(Damage, EndOfImageEdits) {
  BuiltJpeg j = sample();
  Bytes no_eoi = drop_eoi(j.bytes);
  // The EOI marker is the last two bytes of the file. Once it is gone, a second drop finds none
  // and must throw.
  EXPECT_EQ(no_eoi, Bytes(j.bytes.begin(), j.bytes.end() - 2));
  EXPECT_THROW(drop_eoi(no_eoi), std::invalid_argument);
  // The junk begins like a new image (0xFF 0xD8 is SOI), yet it must be appended unchanged.
  Bytes junk = {0xFF, 0xD8, 7};
  Bytes more = append_junk(j.bytes, junk);
  EXPECT_EQ(more, splice(j.bytes, j.bytes.size(), j.bytes.size(), junk));
}

}  // namespace
}  // namespace tarnel::testing
