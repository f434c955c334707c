/*
 * Checks the segment helpers and the chained writer against byte sequences written out by hand.
 * The tables use distinct values, so a swapped byte or misplaced entry shows up as a mismatch, and
 * the zigzag table itself is tested by its structure.
 */
#include "segment_writer.h"

#include <gtest/gtest.h>

namespace tarnel::testing {
namespace {

TEST(Segments, ApplicationMarkersHaveTheirByteLayout) {
  struct Case {
    const char* name;
    Bytes got, want;
  };
  JfifInfo jfif;
  // Both densities have two different bytes (300 is 0x012C), so writing them low byte first would
  // fail the comparison.
  jfif.major = 2, jfif.minor = 1, jfif.units = 1, jfif.x_density = 300, jfif.y_density = 0x0102;
  jfif.thumb_width = 1, jfif.thumb_height = 1, jfif.thumbnail = {9, 8, 7};
  const Case cases[] = {
      {"JFIF", jfif_segment(jfif), {0xFF, 0xE0, 0,    19,   'J',  'F', 'I', 'F', 0, 2, 1,
                                    1,    0x01, 0x2C, 0x01, 0x02, 1,   1,   9,   8, 7}},
      {"default JFIF",
       jfif_segment({}),
       {0xFF, 0xE0, 0, 16, 'J', 'F', 'I', 'F', 0, 1, 1, 0, 0, 1, 0, 1, 0, 0}},
      {"JFXX", jfxx_segment(0x13, {1, 2}), {0xFF, 0xE0, 0, 10, 'J', 'F', 'X', 'X', 0, 0x13, 1, 2}},
      {"Adobe",
       adobe_segment({101, 0x8000, 0x0001, 2}),
       {0xFF, 0xEE, 0, 14, 'A', 'd', 'o', 'b', 'e', 0, 101, 0x80, 0, 0, 1, 2}},
      {"COM", com_segment("hi"), {0xFF, 0xFE, 0, 4, 'h', 'i'}},
      {"APP15", app_segment(15, {}), {0xFF, 0xEF, 0, 2}},
      {"DRI", dri_segment(0x1234), {0xFF, 0xDD, 0, 4, 0x12, 0x34}},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want) << c.name;
  EXPECT_THROW(app_segment(16, {}), std::invalid_argument);
}

TEST(Segments, QuantizationTablesAreWrittenInZigzagOrder) {
  std::array<uint16_t, 64> natural;
  // Each entry is its natural position plus one, so an output byte tells which position it came
  // from.
  for (int i = 0; i < 64; ++i) natural[i] = static_cast<uint16_t>(i + 1);
  Bytes eight = dqt_segment(2, natural, 0);
  // Marker, length field, then a payload of one precision and slot byte plus 64 entries.
  ASSERT_EQ(eight.size(), 2u + 2 + 65);
  EXPECT_EQ(Bytes(eight.begin(), eight.begin() + 5), (Bytes{0xFF, 0xDB, 0, 67, 0x02}));
  // Zigzag positions 0..3 are natural 0, 1, 8, 16.
  EXPECT_EQ(Bytes(eight.begin() + 5, eight.begin() + 9), (Bytes{1, 2, 9, 17}));
  EXPECT_EQ(eight.back(), 64);

  // A value needing both bytes proves the 16-bit order here and makes the 8-bit call below throw.
  natural[0] = 0x1234;
  Bytes sixteen = dqt_segment(3, natural, 1);
  ASSERT_EQ(sixteen.size(), 2u + 2 + 129);
  EXPECT_EQ(Bytes(sixteen.begin(), sixteen.begin() + 9),
            (Bytes{0xFF, 0xDB, 0, 131, 0x13, 0x12, 0x34, 0, 2}));
  EXPECT_THROW(dqt_segment(0, natural, 0), std::invalid_argument);  // 0x1234 in 8 bits
}

TEST(Segments, ZigzagTableIsAPermutationWalkingTheDiagonals) {
  std::array<bool, 64> seen{};
  for (int k = 0; k < 64; ++k) {
    seen[zigzag_to_natural[k]] = true;
    if (k > 0) {  // neighbours in zigzag order are adjacent in the block (or diagonal)
      int a = zigzag_to_natural[k - 1], b = zigzag_to_natural[k];
      EXPECT_LE(std::abs(a / 8 - b / 8), 1) << k;
      EXPECT_LE(std::abs(a % 8 - b % 8), 1) << k;
    }
  }
  // 64 entries that reach all 64 positions cannot contain a duplicate.
  for (bool s : seen) EXPECT_TRUE(s);
}

TEST(SegmentWriter, WritesMalformedSegmentsAsAsked) {
  SegmentWriter w;
  // Two payload bytes would normally give length 4, so the 5 shows that the explicit field is
  // written unchanged, while segment computes 3 for its single byte.
  w.marker(0xD8).fill(2).segment_with_length(0xDD, 5, {0, 1}).segment(0xFE, {7}).u8(1).u16(0xABCD);
  w.raw({9}).raw(Bytes{8});
  EXPECT_EQ(w.bytes(), (Bytes{0xFF, 0xD8, 0xFF, 0xFF, 0xFF, 0xDD, 0,    5,    0, 1,
                              0xFF, 0xFE, 0,    3,    7,    1,    0xAB, 0xCD, 9, 8}));
}

}  // namespace
}  // namespace tarnel::testing
