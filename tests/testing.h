// Shared test scaffolding: a decompressor whose fatal errors throw and whose printed messages
// are captured, fed from bytes in memory through the real standard-stream source.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/decompressor.h"
#include "core/modules.h"
#include "errors/error_manager.h"
#include "memory/memory_manager.h"

namespace tarnel::testing {

// Carries a fatal error out of the decoder as a C++ exception. The code is what EXPECT_FATAL
// compares with the expected message value, and the text is kept as a std::string so that
// EXPECT_FATAL_TEXT can compare it directly.
struct FatalError : std::runtime_error {
  FatalError(int c, const std::string& t) : std::runtime_error(t), code(c), text(t) {}
  int code;
  std::string text;
};

// Owns a decompressor together with its error manager and input file. Copying is deleted because d
// holds pointers to em and to this object, which a copy would still aim at the original.
class TestDecoder {
 public:
  TestDecoder() {
    init_error_manager(em);
    // The handlers are replaced after init_error_manager so that its setup cannot overwrite them.
    em.fatal_error = throw_fatal;
    em.print_message = capture_message;
    em.addon_table = application_messages;
    em.first_addon = FIRST_APPLICATION_MESSAGE;
    em.last_addon = LAST_APPLICATION_MESSAGE;
    // Both pointers are set before create_decompressor, so an error raised during creation can
    // already reach the handlers. capture_message relies on user_data staying this object.
    d.error_manager = &em;
    d.user_data = this;
    create_decompressor(d, INTERFACE_VERSION, sizeof(Decompressor));
  }
  ~TestDecoder() {
    // The decompressor goes first because its source was given the file; em and messages are still
    // alive here, as members are destroyed after the destructor body.
    destroy_decompressor(d);
    if (file != nullptr) std::fclose(file);
  }
  TestDecoder(const TestDecoder&) = delete;
  TestDecoder& operator=(const TestDecoder&) = delete;

  // Attaches the standard-stream source, reading `bytes` as the input file.
  void attach(const std::vector<uint8_t>& bytes) {
    // A second call replaces the input: the earlier temporary file is closed, which also deletes
    // it.
    if (file != nullptr) std::fclose(file);
    data = bytes;
    file = std::tmpfile();
    // An empty input leaves an empty file, so the decoder meets end of file on its first read.
    if (!data.empty()) std::fwrite(data.data(), 1, data.size(), file);
    // Writing leaves the position at the end, and a stream open for update needs a reposition
    // between writing and reading.
    std::rewind(file);
    attach_stdio_source(d, file);
  }

  void set_trace_level(int level) { em.trace_level = static_cast<int16_t>(level); }

  // Every line the error manager printed, in order (warnings shown, traces shown).
  std::vector<std::string> messages;
  Decompressor d{};
  ErrorManager em{};
  std::vector<uint8_t> data;
  std::FILE* file = nullptr;

 private:
  // Leaves by throwing, so control does not return to the code that raised the error. FatalError
  // copies the text into strings, which lets the local buffer go out of scope during unwinding.
  static void throw_fatal(Decompressor& d) {
    char buffer[MESSAGE_BUFFER_SIZE];
    d.error_manager->compose_message(d, buffer);
    throw FatalError(d.error_manager->code, buffer);
  }
  // Being static, it has no this pointer and finds its TestDecoder through user_data. The text is
  // appended to messages instead of being printed.
  static void capture_message(Decompressor& d) {
    char buffer[MESSAGE_BUFFER_SIZE];
    d.error_manager->compose_message(d, buffer);
    static_cast<TestDecoder*>(d.user_data)->messages.emplace_back(buffer);
  }
};

}  // namespace tarnel::testing

// Runs `statement` and checks that it raises the fatal error `msg` (a tarnel::Msg value).
#define EXPECT_FATAL(statement, msg)                                                          \
  do {                                                                                        \
    try {                                                                                     \
      statement;                                                                              \
      ADD_FAILURE() << "expected fatal error " << static_cast<int>(msg);                      \
    } catch (const ::tarnel::testing::FatalError& e) {                                        \
      EXPECT_EQ(e.code, static_cast<int>(msg)) << e.text;                                     \
    }                                                                                         \
  } while (0)

// The same, also checking the formatted text.
#define EXPECT_FATAL_TEXT(statement, msg, expected_text)                                      \
  do {                                                                                        \
    try {                                                                                     \
      statement;                                                                              \
      ADD_FAILURE() << "expected fatal error " << static_cast<int>(msg);                      \
    } catch (const ::tarnel::testing::FatalError& e) {                                        \
      EXPECT_EQ(e.code, static_cast<int>(msg)) << e.text;                                     \
      EXPECT_EQ(e.text, expected_text);                                                       \
    }                                                                                         \
  } while (0)
