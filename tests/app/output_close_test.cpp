#include <cerrno>
#include <cstdio>
#include <string>

#include "app/driver.h"
#include "testing.h"

namespace tarnel {
namespace {

using testing::TestDecoder;

// An output file whose writes and close succeed or fail on demand, as a full disk, a quota or a
// network file system that reports errors only at the close would.
struct Destination {
  bool writes_fail;
  bool close_fails;
  std::string received;
  bool closed = false;
};

ssize_t destination_write(void* cookie, const char* buffer, size_t size) {
  auto& d = *static_cast<Destination*>(cookie);
  if (d.writes_fail) {
    errno = ENOSPC;
    return -1;
  }
  d.received.append(buffer, size);
  return static_cast<ssize_t>(size);
}

int destination_close(void* cookie) {
  auto& d = *static_cast<Destination*>(cookie);
  d.closed = true;
  if (d.close_fails) {
    errno = EIO;
    return -1;
  }
  return 0;
}

TEST(CloseOutput, FailuresAtTheLastFlushOrTheCloseStopWithMessage37) {
  struct Case {
    const char* what;
    bool writes_fail;
    bool close_fails;
  };
  const Case cases[] = {
      {"the buffered bytes cannot be written", true, false},
      {"the file system refuses the close", false, true},
      {"both", true, true},
  };
  for (const Case& c : cases) {
    TestDecoder t;
    Destination destination{c.writes_fail, c.close_fails, {}};
    std::FILE* output =
        fopencookie(&destination, "wb", {nullptr, destination_write, nullptr, destination_close});
    ASSERT_NE(output, nullptr);
    std::fputs("image", output);  // still in the stream's buffer
    EXPECT_FATAL_TEXT(close_output(t.d, output), Msg::FileWrite,
                      "Output file write error --- out of disk space?");
    EXPECT_TRUE(destination.closed) << c.what;  // closed in any case, never touched again
  }
}

TEST(CloseOutput, AWrittenFileIsClosedSilently) {
  TestDecoder t;
  Destination destination{false, false, {}};
  std::FILE* output =
      fopencookie(&destination, "wb", {nullptr, destination_write, nullptr, destination_close});
  ASSERT_NE(output, nullptr);
  std::fputs("image", output);
  close_output(t.d, output);
  EXPECT_EQ(destination.received, "image");
  EXPECT_TRUE(destination.closed);
  EXPECT_TRUE(t.messages.empty());
}

}  // namespace
}  // namespace tarnel
