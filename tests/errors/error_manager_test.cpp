/*
 * Checks which text an error code and its parameters produce, which messages come out at which
 * trace level, and what the standard manager does with them. Most tests go through a TestDecoder,
 * whose own manager collects the lines in `messages`, so they can be compared without capturing
 * output. The last two tests replace it with a plain manager from init_error_manager, since
 * printing to standard error and ending the process can only be seen there.
 */
#include "errors/error_manager.h"

#include <stdlib.h>
#include <unistd.h>

#include <string>

#include "e2e/run_tarnel.h"
#include "memory/backing_store.h"
#include "testing.h"

namespace tarnel {
namespace {

using testing::TestDecoder;

// Formats whatever code and parameters em holds at the moment, so they have to be set first.
std::string compose(ErrorManager& em, Decompressor& d) {
  char buffer[MESSAGE_BUFFER_SIZE];
  em.compose_message(d, buffer);
  return buffer;
}

// Takes the code as a plain int so that numbers without a Msg enumerator can be tried too; the
// casts keep the braced list free of narrowing conversions.
template <typename... Args>
std::string compose(TestDecoder& t, int code, Args... args) {
  detail::set_params(t.em, static_cast<Msg>(code), {static_cast<int32_t>(args)...});
  return compose(t.em, t.d);
}

TEST(ErrorManager, InitialState) {
  ErrorManager em;
  init_error_manager(em);
  EXPECT_EQ(em.trace_level, 0);
  EXPECT_EQ(em.warning_count, 0);
  EXPECT_EQ(em.code, 0);
  EXPECT_EQ(em.last_message, 123);
  EXPECT_EQ(em.addon_table, nullptr);
  EXPECT_EQ(em.first_addon, 0);
  EXPECT_EQ(em.last_addon, 0);
}

TEST(ErrorManager, ComposesIntegerMessages) {
  TestDecoder t;
  struct Case {
    int code;
    int32_t a, b;
    const char* text;
  };
  const Case cases[] = {
      {41, 65500, 0, "Maximum supported image dimension is 65500 pixels"},  // %u of 16 bits
      {82, 65535, 0, "Define Restart Interval 65535"},
      {14, -1, 0, "Invalid memory pool code -1"},  // %d is signed
      {20, 210, 0, "Improper call to JPEG library in state 210"},
      {53, 0x4a, 0x46, "Not a JPEG file: starts with 0x4a 0x46"},
      {76, 100, 0x8000, "Adobe APP14 marker: version 100, flags 0x8000 0x0000, transform 0"},
      {86, 1, 255, "          1 255   0   0   0   0   0   0"},
      {42, 7, 7, "Empty input file"},  // no conversion: the text alone
      {1032, 300, 0, "Output file format cannot handle 300 colormap entries"},
      {1035, 0, 0, "Unsupported output file format"},
  };
  // Two parameters are passed for every case. Texts with more conversions (76 and 86) show 0 for
  // the rest, and texts with fewer ignore the surplus.
  for (const Case& c : cases) EXPECT_EQ(compose(t, c.code, c.a, c.b), c.text) << c.code;
}

TEST(ErrorManager, UnknownCodesAreReportedAsBogus) {
  TestDecoder t;
  // 124 is one past last_message (123), and 1036 is one past 1035, the highest application code
  // that has a text. The 77 must not appear: the fallback text reports the code itself.
  for (int code : {0, -1, 124, 500, 999, 1000, 1036, 1037, 32767}) {
    EXPECT_EQ(compose(t, code, 77), "Bogus message code " + std::to_string(code));
  }
  t.em.addon_table = nullptr;  // without the application's table its codes are unknown too
  EXPECT_EQ(compose(t, 1035), "Bogus message code 1035");
}

TEST(ErrorManager, StringParameterKeepsEightyCharacters) {
  TestDecoder t;
  detail::set_string_param(t.em, Msg::TempFileCreate, "/tmp/JPG001.TMP");
  EXPECT_EQ(compose(t.em, t.d), "Failed to create temporary file /tmp/JPG001.TMP");
  const std::string long_name(100, 'n');
  detail::set_string_param(t.em, Msg::OpenedTempFile, long_name.c_str());
  EXPECT_EQ(compose(t.em, t.d), "Opened temporary file " + long_name.substr(0, 80));
  // Only the first conversion decides: an integer message ignores the string.
  detail::set_string_param(t.em, Msg::BadPoolCode, "AB");
  // The string's bytes are read as a little-endian integer: 65 + 66 * 256 = 16961. The n's of the
  // previous, longer name must not show up in it.
  EXPECT_EQ(compose(t.em, t.d), "Invalid memory pool code " + std::to_string('A' + 'B' * 256));
}

TEST(ErrorManager, OnlyTheFirstWarningShowsBelowTraceLevelThree) {
  for (int level : {0, 2, 3, 4}) {
    TestDecoder t;
    t.set_trace_level(level);
    warn(t.d, Msg::PrematureEndOfSegment);
    warn(t.d, Msg::BadHuffmanCode);
    warn(t.d, Msg::ExtraneousBytes, 5, 0xd9);
    // Warnings that are not shown are counted as well.
    EXPECT_EQ(t.em.warning_count, 3) << level;
    if (level < 3) {
      EXPECT_EQ(t.messages,
                std::vector<std::string>{"Corrupt JPEG data: premature end of data segment"});
    } else {
      EXPECT_EQ(t.messages.size(), 3u) << level;
      EXPECT_EQ(t.messages[2], "Corrupt JPEG data: 5 extraneous bytes before marker 0xd9");
    }
    t.em.reset(t.d);
    EXPECT_EQ(t.em.warning_count, 0);
    EXPECT_EQ(t.em.code, 0);
    // Below level 3 this text was held back earlier, so finding it last proves that the reset made
    // the next warning count as the first.
    warn(t.d, Msg::BadHuffmanCode);  // the first warning after a reset shows again
    EXPECT_EQ(t.messages.back(), "Corrupt JPEG data: bad Huffman code");
  }
}

TEST(ErrorManager, TraceLinesShowFromTheirLevel) {
  for (int level = 0; level <= 4; ++level) {
    TestDecoder t;
    t.set_trace_level(level);
    trace(t.d, 1, Msg::StartOfImage);
    trace(t.d, 2, Msg::QuantValuesRow, 1, 2, 3, 4, 5, 6, 7, 8);
    trace(t.d, 3, Msg::RestartMarker, 5);
    trace(t.d, 4, Msg::RecoveryAction, 0xd3, 2);
    // There is one trace call for each level from 1 to 4, so level N lets exactly N lines through.
    EXPECT_EQ(static_cast<int>(t.messages.size()), level) << level;
    EXPECT_EQ(t.em.warning_count, 0);
    if (level >= 2) {
      EXPECT_EQ(t.messages[1], "           1    2    3    4    5    6    7    8");
    }
  }
}

TEST(ErrorManager, PrintsOneLineToStandardError) {
  TestDecoder t;
  ErrorManager em;
  init_error_manager(em);
  t.d.error_manager = &em;
  em.trace_level = 1;
  ::testing::internal::CaptureStderr();
  trace(t.d, 1, Msg::ObtainedXmsHandle, 65500);
  warn(t.d, Msg::PrematureEndOfFile);
  trace_string(t.d, 1, Msg::ClosedTempFile, "./JPG001.TMP");
  std::string printed = ::testing::internal::GetCapturedStderr();
  // em is declared after t and therefore destroyed before it; t.d must not be left pointing at a
  // dead manager when its own destruction starts.
  t.d.error_manager = &t.em;
  EXPECT_EQ(printed,
            "Obtained XMS handle 65500\nPremature end of JPEG file\n"
            "Closed temporary file ./JPG001.TMP\n");
}

// The standard fatal path prints the message, destroys the decompressor (so its temporary files
// go) and ends the process with status 1.
TEST(ErrorManager, FatalErrorReleasesEverythingAndExits) {
  testing::ScratchDir scratch;
  // Set before EXPECT_EXIT because the statement runs in a child process, which inherits the
  // variable. There a memory limit of 0 pushes the array into a temporary file, which lands in the
  // scratch directory where the parent can look for it afterwards.
  setenv("TMP", scratch.str().c_str(), 1);
  EXPECT_EXIT(
      {
        TestDecoder t;
        ErrorManager em;
        init_error_manager(em);
        t.d.error_manager = &em;
        VirtualSampleArray* a =
            t.d.memory->request_virtual_samples(t.d, POOL_IMAGE, false, 100, 100, 1);
        t.d.memory->max_memory = 0;
        t.d.memory->realize_arrays(t.d);
        t.d.memory->access_virtual_samples(t.d, a, 50, 1, false);  // never written: fatal
      },
      ::testing::ExitedWithCode(1), "^Bogus virtual array access\n$");
  unsetenv("TMP");
  EXPECT_TRUE(std::filesystem::is_empty(scratch.path()));  // the store's file was removed
}

}  // namespace
}  // namespace tarnel
