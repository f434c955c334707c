// The error manager: one funnel for fatal errors, warnings and trace lines.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <initializer_list>

#include "core/decompressor.h"
#include "errors/message_codes.h"

namespace tarnel {

constexpr int MESSAGE_PARAM_COUNT = 8;
constexpr int MESSAGE_STRING_LENGTH = 80;
constexpr int MESSAGE_BUFFER_SIZE = 200;
constexpr int DECODER_MESSAGE_COUNT = 124;     // codes 0 to 123
constexpr int APPLICATION_MESSAGE_COUNT = 37;  // codes 1000 to 1036
constexpr int FIRST_APPLICATION_MESSAGE = 1000;
constexpr int LAST_APPLICATION_MESSAGE = 1036;

struct ErrorManager {
  void (*fatal_error)(Decompressor&);  // never returns
  void (*emit)(Decompressor&, int level);
  void (*print_message)(Decompressor&);
  void (*compose_message)(Decompressor&, char* buffer);
  void (*reset)(Decompressor&);
  int16_t code;
  union {
    int16_t i[MESSAGE_PARAM_COUNT];
    char s[MESSAGE_STRING_LENGTH];
  } params;
  int16_t trace_level;
  int32_t warning_count;
  const char* const* message_table;
  int16_t last_message;
  const char* const* addon_table;
  int16_t first_addon;
  int16_t last_addon;
};

extern const char* const decoder_messages[DECODER_MESSAGE_COUNT + 1];
extern const char* const application_messages[APPLICATION_MESSAGE_COUNT];

// Fills a caller-provided manager with the standard behaviour and returns it.
ErrorManager* init_error_manager(ErrorManager& em);

// Formats a message text with 16-bit integer parameters as the tables expect them: %d and %i
// take the parameter as signed 16-bit, %u %x %X %o %c as unsigned 16-bit.
void format_message(char* buffer, size_t size, const char* text, const int16_t* params);

namespace detail {
inline void set_params(ErrorManager& em, Msg code, std::initializer_list<int32_t> values) {
  em.code = static_cast<int16_t>(code);
  int k = 0;
  for (int32_t v : values) {
    if (k < MESSAGE_PARAM_COUNT) em.params.i[k++] = static_cast<int16_t>(v);
  }
}
void set_string_param(ErrorManager& em, Msg code, const char* text);
}  // namespace detail

// Raise a fatal error: stores the code and parameters and calls fatal_error, which never returns.
template <typename... Args>
[[noreturn]] void fatal(Decompressor& d, Msg code, Args... args) {
  detail::set_params(*d.error_manager, code, {static_cast<int32_t>(args)...});
  d.error_manager->fatal_error(d);
  std::abort();  // fatal_error must not return
}
[[noreturn]] void fatal_string(Decompressor& d, Msg code, const char* text);

// A warning about damaged data: counted; only the first is shown below trace level 3.
template <typename... Args>
void warn(Decompressor& d, Msg code, Args... args) {
  detail::set_params(*d.error_manager, code, {static_cast<int32_t>(args)...});
  d.error_manager->emit(d, -1);
}

// A trace line, shown when the trace level is at least `level`.
template <typename... Args>
void trace(Decompressor& d, int level, Msg code, Args... args) {
  detail::set_params(*d.error_manager, code, {static_cast<int32_t>(args)...});
  d.error_manager->emit(d, level);
}
void trace_string(Decompressor& d, int level, Msg code, const char* text);

}  // namespace tarnel
