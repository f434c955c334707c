/*
 * Checks the start and end of a decoder's life, the refusal of callers built against another
 * interface, and the zigzag table with its rounding helpers.
 */
#include "core/decompressor.h"

#include "testing.h"

namespace tarnel {
namespace {

using testing::TestDecoder;

TEST(Decompressor, CreateThenDestroyReleasesMemory) {
  TestDecoder t;
  EXPECT_EQ(t.d.api_state, STATE_START);
  EXPECT_NE(t.d.memory, nullptr);
  destroy_decompressor(t.d);
  EXPECT_EQ(t.d.memory, nullptr);
  EXPECT_EQ(t.d.api_state, 0);
  destroy_decompressor(t.d);  // a second destroy is harmless
  EXPECT_EQ(t.d.api_state, 0);
}

TEST(Decompressor, RefusesWrongVersionAndRecordSize) {
  TestDecoder t;
  // A bare record that borrows the fixture's error manager, so that the refusal is reported before
  // the record has any memory manager of its own.
  Decompressor other{};
  other.error_manager = &t.em;
  other.user_data = &t;
  EXPECT_FATAL_TEXT(create_decompressor(other, INTERFACE_VERSION + 1, sizeof(Decompressor)),
                    Msg::BadLibraryVersion,
                    "Wrong JPEG library version: library is 62, caller expects 63");
  EXPECT_EQ(other.memory, nullptr);
  EXPECT_FATAL(create_decompressor(other, INTERFACE_VERSION, sizeof(Decompressor) + 2),
               Msg::BadStructSize);
}

TEST(Decompressor, NaturalOrderTableAndHelpers) {
  EXPECT_EQ(zigzag_to_natural[2], 8);
  EXPECT_EQ(zigzag_to_natural[63], 63);
  // A run of 15 zeros starting from index 63 reaches 63 + 15 = 78, so the table extends past its
  // 64 real entries.
  EXPECT_EQ(zigzag_to_natural[78], 63);  // a corrupt run still lands inside the block
  EXPECT_EQ(ceil_divide(0, 8), 0);
  EXPECT_EQ(ceil_divide(17, 8), 3);
  EXPECT_EQ(round_to_multiple(17, 8), 24);
  EXPECT_EQ(round_to_multiple(16, 8), 16);
}

}  // namespace
}  // namespace tarnel
