#include <string>
#include <vector>

#include "input/marker_reader_private.h"
#include "input/stream.h"
#include "testing.h"

namespace tarnel {
namespace {

using testing::Stream;
using testing::TestDecoder;
using Strings = std::vector<std::string>;

constexpr int RST(int n) {
  return 0xD0 + n;
}

// A decoder standing at a restart boundary inside a scan: `pending` is the marker the bit reader
// already met (0 for none), `rest` the bytes that follow in the datastream.
void at_boundary(TestDecoder& t, int expected, int pending, const Stream& rest) {
  t.attach(Stream().raw(rest.v).eoi().v);
  t.d.source->init(t.d);
  t.d.marker_reader->seen_soi = true;
  t.d.marker_reader->next_restart = static_cast<int16_t>(expected);
  t.d.pending_marker = static_cast<int16_t>(pending);
}

bool expect_restart_now(TestDecoder& t) {
  return t.d.marker_reader->expect_restart(t.d);
}

TEST(Restart, ExpectedMarkerIsConsumed) {
  TestDecoder t;
  t.set_trace_level(3);
  at_boundary(t, 3, RST(3), Stream());
  EXPECT_TRUE(expect_restart_now(t));
  EXPECT_EQ(t.messages, Strings{"RST3"});
  EXPECT_EQ(t.d.pending_marker, 0);
  EXPECT_EQ(t.d.marker_reader->next_restart, 4);
  EXPECT_EQ(t.em.warning_count, 0);

  // The numbering wraps from 7 to 0; without a pending marker the next one is searched for.
  TestDecoder u;
  at_boundary(u, 7, 0, Stream().marker(RST(7)).marker(RST(0)));
  EXPECT_TRUE(expect_restart_now(u));
  EXPECT_EQ(u.d.marker_reader->next_restart, 0);
  EXPECT_TRUE(expect_restart_now(u));
  EXPECT_EQ(u.d.marker_reader->next_restart, 1);
  EXPECT_EQ(u.em.warning_count, 0);
}

// Expecting RSTd and finding marker m: which action is chosen, and what is left pending.
TEST(Restart, RecoveryActionTable) {
  struct Case {
    int desired;
    int found;
    int action;
  } cases[] = {
      {0, RST(7), 2}, {0, RST(6), 2}, {0, RST(1), 3}, {0, RST(2), 3}, {0, RST(3), 1},
      {0, RST(4), 1}, {0, RST(5), 1}, {3, RST(4), 3}, {3, RST(5), 3}, {3, RST(2), 2},
      {3, RST(1), 2}, {3, RST(7), 1}, {3, RST(6), 1}, {3, RST(0), 1}, {7, RST(0), 3},
      {7, RST(1), 3}, {7, RST(6), 2}, {7, RST(5), 2}, {7, RST(4), 1}, {5, 0xD9, 3},
      {5, 0xC4, 3},   {5, 0xC0, 3},   {5, 0xCF, 3},   {5, 0xDA, 3},   {5, 0xFE, 3},
      {5, 0x01, 2},   {5, 0xBF, 2},
  };
  for (const auto& c : cases) {
    TestDecoder t;
    t.set_trace_level(4);
    // After a discarded marker the search finds RST(desired), which is then taken.
    at_boundary(t, c.desired, c.found, Stream().marker(RST(c.desired)));
    EXPECT_TRUE(expect_restart_now(t));

    char warning[80];
    std::snprintf(warning, sizeof warning,
                  "Corrupt JPEG data: found marker 0x%02x instead of RST%d", c.found, c.desired);
    char action[80];
    std::snprintf(action, sizeof action, "At marker 0x%02x, recovery action %d", c.found, c.action);
    Strings expected = {warning, action};
    if (c.action == 2) {
      std::snprintf(action, sizeof action, "At marker 0x%02x, recovery action 1", RST(c.desired));
      expected.push_back(action);
    }
    EXPECT_EQ(t.messages, expected) << c.desired << " " << c.found;
    EXPECT_EQ(t.d.pending_marker, c.action == 3 ? c.found : 0) << c.desired << " " << c.found;
    EXPECT_EQ(t.d.marker_reader->next_restart, (c.desired + 1) % 8);
    EXPECT_EQ(t.em.warning_count, 1);
  }
}

// Lost RST3: RST4 stays pending through the interval that should have ended with RST3, and is
// accepted as expected at the next boundary.
TEST(Restart, MarkerLeftPendingIsTakenAtTheNextBoundary) {
  TestDecoder t;
  at_boundary(t, 3, RST(4), Stream());
  EXPECT_TRUE(expect_restart_now(t));
  EXPECT_EQ(t.d.pending_marker, RST(4));
  EXPECT_EQ(t.d.marker_reader->next_restart, 4);
  EXPECT_TRUE(expect_restart_now(t));
  EXPECT_EQ(t.d.pending_marker, 0);
  EXPECT_EQ(t.d.marker_reader->next_restart, 5);
  EXPECT_EQ(t.em.warning_count, 1);

  // EOI in place of a restart stays pending until the scan ends.
  TestDecoder u;
  at_boundary(u, 2, 0xD9, Stream());
  EXPECT_TRUE(expect_restart_now(u));
  EXPECT_EQ(u.d.pending_marker, 0xD9);
  EXPECT_TRUE(expect_restart_now(u));
  EXPECT_EQ(u.d.pending_marker, 0xD9);
  EXPECT_EQ(u.em.warning_count, 2);  // one warning per boundary
}

// Several discards in a row warn once: TEM, then an earlier RST2, then garbage and RST3.
TEST(Restart, DiscardsUntilUsableMarker) {
  TestDecoder t;
  t.set_trace_level(4);
  at_boundary(t, 3, 0x01, Stream().marker(RST(2)).raw({0x11, 0x22}).marker(RST(3)).marker(0xC4));
  EXPECT_TRUE(expect_restart_now(t));
  EXPECT_EQ(t.messages, (Strings{
                            "Corrupt JPEG data: found marker 0x01 instead of RST3",
                            "At marker 0x01, recovery action 2",
                            "At marker 0xd2, recovery action 2",
                            "Corrupt JPEG data: 2 extraneous bytes before marker 0xd3",
                            "At marker 0xd3, recovery action 1",
                        }));
  EXPECT_EQ(t.d.pending_marker, 0);
  EXPECT_EQ(t.d.source->next_byte[0], 0xFF);  // the following marker is still unread
  EXPECT_EQ(t.d.source->next_byte[1], 0xC4);
}

// Stream the bit reader held beyond the interval are added to the skipped count before the
// boundary; they are reported by the next search that finds a marker, not before.
TEST(Restart, SkippedBytesWaitForTheNextSearch) {
  TestDecoder t;
  at_boundary(t, 0, 0, Stream().raw({0x44}).marker(RST(0)));
  t.d.marker_reader->skipped_bytes = 2;
  EXPECT_TRUE(expect_restart_now(t));
  EXPECT_EQ(t.messages, Strings{"Corrupt JPEG data: 3 extraneous bytes before marker 0xd0"});
  EXPECT_EQ(t.d.marker_reader->skipped_bytes, 0);

  TestDecoder u;
  at_boundary(u, 0, RST(0), Stream());
  u.d.marker_reader->skipped_bytes = 2;
  EXPECT_TRUE(expect_restart_now(u));
  EXPECT_TRUE(u.messages.empty());
  EXPECT_EQ(u.d.marker_reader->skipped_bytes, 2);
}

}  // namespace
}  // namespace tarnel
