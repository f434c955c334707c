#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

#include "core/modules.h"
#include "testing.h"

namespace tarnel {
namespace {

using testing::TestDecoder;

// The values repeat every 251 bytes, which does not divide the 4096-byte block, so a position
// wrong by one block shows up. They stop at 250, so 0xFF can only come from an inserted marker.
std::vector<uint8_t> pattern(size_t size) {
  std::vector<uint8_t> bytes(size);
  for (size_t k = 0; k < size; ++k) bytes[k] = static_cast<uint8_t>(k * 31 % 251);
  return bytes;
}

// Counts the refills a skip makes, passing each on to the real one.
int refills = 0;
// A plain function pointer carries no state of its own, so the original is kept here and must be
// set before counting_fill is installed.
bool (*real_fill)(Decompressor&) = nullptr;
bool counting_fill(Decompressor& d) {
  ++refills;
  return real_fill(d);
}

TEST(StdioSource, EmptyFileStopsAtTheFirstRefill) {
  TestDecoder t;
  t.attach({});
  t.d.source->init(t.d);
  EXPECT_FATAL_TEXT(t.d.source->fill_buffer(t.d), Msg::InputEmpty, "Empty input file");
  EXPECT_TRUE(t.messages.empty());
  EXPECT_EQ(t.em.warning_count, 0);
}

// A stream whose reads deliver the first `good_bytes` bytes of `data`, then fail as a failing
// disk or a dropped network file system does.
struct FailingReads {
  std::vector<uint8_t> data;
  size_t good_bytes;
  size_t position = 0;
};

ssize_t failing_read(void* cookie, char* buffer, size_t size) {
  auto& s = *static_cast<FailingReads*>(cookie);
  if (s.position >= s.good_bytes) {
    errno = EIO;
    return -1;
  }
  size_t n = std::min(size, s.good_bytes - s.position);
  std::copy_n(s.data.begin() + static_cast<std::ptrdiff_t>(s.position), n, buffer);
  s.position += n;
  return static_cast<ssize_t>(n);
}

// A read error is reported as one, wherever it strikes: never as an empty file nor as the end
// of the data, and the blocks before it are delivered whole.
TEST(StdioSource, ReadErrorsStopWithMessage36) {
  struct Case {
    size_t good_bytes;
    int good_refills;
  };
  const Case cases[] = {
      {0, 0},     // the very first read fails: not an empty file
      {4096, 1},  // between blocks
      {6000, 1},  // inside the second block: its first 1904 bytes are not taken for all there is
  };
  for (const Case& c : cases) {
    TestDecoder t;
    FailingReads reads{pattern(10000), c.good_bytes};
    std::FILE* stream = fopencookie(&reads, "rb", {failing_read, nullptr, nullptr, nullptr});
    ASSERT_NE(stream, nullptr);
    attach_stdio_source(t.d, stream);
    SourceManager& src = *t.d.source;
    src.init(t.d);
    for (int k = 0; k < c.good_refills; ++k) {
      EXPECT_TRUE(src.fill_buffer(t.d));
      EXPECT_EQ(src.bytes_left, 4096) << c.good_bytes;
    }
    EXPECT_FATAL_TEXT(src.fill_buffer(t.d), Msg::FileRead, "Input file read error");
    EXPECT_EQ(t.em.warning_count, 0) << c.good_bytes;
    EXPECT_TRUE(t.messages.empty()) << c.good_bytes;
    std::fclose(stream);
  }
}

TEST(StdioSource, ReadsBlocksThenSuppliesEndOfImageMarkers) {
  TestDecoder t;
  // The file fills exactly one block, so the second refill is the first to find no data.
  t.attach(pattern(4096));
  SourceManager& src = *t.d.source;
  src.init(t.d);
  EXPECT_TRUE(src.fill_buffer(t.d));
  EXPECT_EQ(src.bytes_left, 4096);
  EXPECT_EQ(src.next_byte[4095], t.data[4095]);
  EXPECT_EQ(t.em.warning_count, 0);

  for (int k = 1; k <= 2; ++k) {
    EXPECT_TRUE(src.fill_buffer(t.d));
    ASSERT_EQ(src.bytes_left, 2);
    EXPECT_EQ(src.next_byte[0], 0xFF);
    EXPECT_EQ(src.next_byte[1], 0xD9);
    EXPECT_EQ(t.em.warning_count, k);  // every refill past the end is counted...
  }
  EXPECT_EQ(t.messages, std::vector<std::string>{"Premature end of JPEG file"});  // ...one shown
}

TEST(StdioSource, SkipsAsIfReadingByteByByte) {
  TestDecoder t;
  t.attach(pattern(20000));
  SourceManager& src = *t.d.source;
  src.init(t.d);
  src.fill_buffer(t.d);
  // Leaves 100 bytes of the first block. Skipping 10000 uses those, then two full blocks, then
  // 1708 bytes of a third, which leaves 4096 - 1708 = 2388.
  src.next_byte += 3996;
  src.bytes_left = 100;
  real_fill = src.fill_buffer;
  src.fill_buffer = counting_fill;
  refills = 0;
  src.skip_data(t.d, 10000);
  EXPECT_EQ(refills, 3);
  EXPECT_EQ(src.bytes_left, 2388);
  EXPECT_EQ(*src.next_byte, t.data[3996 + 10000]);

  // Zero and negative counts must change nothing.
  src.skip_data(t.d, 0);
  src.skip_data(t.d, -5);
  EXPECT_EQ(src.bytes_left, 2388);
  EXPECT_EQ(refills, 3);
  src.fill_buffer = real_fill;
}

TEST(StdioSource, SkipPastTheEndConsumesInsertedMarkers) {
  TestDecoder t;
  t.attach(pattern(100));
  SourceManager& src = *t.d.source;
  src.init(t.d);
  src.fill_buffer(t.d);
  src.skip_data(t.d, 200);  // 100 real bytes, then 50 two-byte markers
  EXPECT_EQ(t.em.warning_count, 50);
  EXPECT_EQ(src.bytes_left, 0);
  EXPECT_EQ(t.messages.size(), 1u);
}

TEST(StdioSource, AttachingAgainReusesTheRecord) {
  TestDecoder t;
  t.attach(pattern(10));
  SourceManager* first = t.d.source;
  const uint8_t* buffer = nullptr;
  first->init(t.d);
  first->fill_buffer(t.d);
  buffer = first->next_byte;
  release_image(t.d);  // the source lives in the permanent pool
  t.attach(pattern(20));
  EXPECT_EQ(t.d.source, first);
  // Attaching clears the old position, so the first file's bytes cannot be read again. The next
  // refill then lands in the same buffer.
  EXPECT_EQ(first->bytes_left, 0);
  EXPECT_EQ(first->next_byte, nullptr);
  first->init(t.d);
  first->fill_buffer(t.d);
  EXPECT_EQ(first->next_byte, buffer);
  EXPECT_EQ(first->bytes_left, 20);
}

}  // namespace
}  // namespace tarnel
