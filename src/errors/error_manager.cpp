/*
 * Turns a stored message code and its parameters into a line of text on stderr. Callers first put
 * the code and parameters in the ErrorManager, then call emit or fatal_error; both go through
 * print_message, which has compose_message build the text in a local buffer. These steps are
 * function pointers set by init_error_manager, so one can be replaced without touching the others.
 * The parameters are a union of integers and a string, so each message overwrites the last one's.
 */
#include "errors/error_manager.h"

#include <cstdio>
#include <cstring>

namespace tarnel {
namespace {

void error_manager_print_message(Decompressor& d) {
  char buffer[MESSAGE_BUFFER_SIZE];
  d.error_manager->compose_message(d, buffer);
  std::fprintf(stderr, "%s\n", buffer);
}

void error_manager_compose_message(Decompressor& d, char* buffer) {
  ErrorManager& em = *d.error_manager;
  const char* text = nullptr;
  int code = em.code;
  // Code 0 fails this test on purpose of the fallback below, which uses entry 0 as its own text.
  if (code > 0 && code <= em.last_message) {
    text = em.message_table[code];
  } else if (em.addon_table != nullptr && code >= em.first_addon && code <= em.last_addon) {
    // The add-on table starts at its first code: with first_addon 1000, code 1003 reads entry 3.
    text = em.addon_table[code - em.first_addon];
  }
  if (text == nullptr) {
    // An unknown code becomes the first integer parameter, replacing what was stored, so the
    // fallback text can show it.
    em.params.i[0] = static_cast<int16_t>(code);
    text = em.message_table[0];
  }
  // Only the first conversion decides between the string and the integer parameters.
  const char* percent = std::strchr(text, '%');
  if (percent != nullptr && percent[1] == 's') {
    char param[MESSAGE_STRING_LENGTH + 1];
    // The stored string has no terminator when it fills all 80 characters, hence the copy with one
    // extra byte.
    std::memcpy(param, em.params.s, MESSAGE_STRING_LENGTH);
    param[MESSAGE_STRING_LENGTH] = '\0';
    std::snprintf(buffer, MESSAGE_BUFFER_SIZE, text, param);
  } else {
    format_message(buffer, MESSAGE_BUFFER_SIZE, text, em.params.i);
  }
}

void error_manager_emit(Decompressor& d, int level) {
  ErrorManager& em = *d.error_manager;
  if (level < 0) {
    if (em.warning_count == 0 || em.trace_level >= 3) em.print_message(d);
    // Counted after the test, so the first warning still sees zero; hidden warnings count too.
    em.warning_count++;
  } else if (em.trace_level >= level) {
    em.print_message(d);
  }
}

void error_manager_reset(Decompressor& d) {
  d.error_manager->warning_count = 0;
  d.error_manager->code = 0;
}

[[noreturn]] void error_manager_fatal_error(Decompressor& d) {
  d.error_manager->print_message(d);
  // Printing comes first because it still needs the decompressor and its error manager.
  destroy_decompressor(d);
  std::exit(1);
}

}  // namespace

ErrorManager* init_error_manager(ErrorManager& em) {
  em.fatal_error = error_manager_fatal_error;
  em.emit = error_manager_emit;
  em.print_message = error_manager_print_message;
  em.compose_message = error_manager_compose_message;
  em.reset = error_manager_reset;
  em.code = 0;
  std::memset(&em.params, 0, sizeof em.params);
  em.trace_level = 0;
  em.warning_count = 0;
  em.message_table = decoder_messages;
  em.last_message = DECODER_MESSAGE_COUNT - 1;
  em.addon_table = nullptr;
  em.first_addon = 0;
  em.last_addon = 0;
  return &em;
}

void format_message(char* buffer, size_t size, const char* text, const int16_t* params) {
  size_t out = 0;
  int next = 0;
  // Keeps one byte free for the terminator: a size of 200 takes at most 199 characters, and a size
  // of 0 takes none.
  auto put = [&](const char* s, size_t n) {
    for (size_t k = 0; k < n && out + 1 < size; ++k) buffer[out++] = s[k];
  };
  const char* p = text;
  while (*p != '\0') {
    if (*p != '%') {
      put(p, 1);
      ++p;
      continue;
    }
    if (p[1] == '%') {
      put("%", 1);
      p += 2;
      continue;
    }
    // Collect one conversion: flags, width, precision, length, then the conversion letter.
    const char* start = p++;
    while (*p != '\0' && std::strchr("-+ #0", *p) != nullptr) ++p;
    while (*p >= '0' && *p <= '9') ++p;
    if (*p == '.') {
      ++p;
      while (*p >= '0' && *p <= '9') ++p;
    }
    while (*p == 'h' || *p == 'l') ++p;
    if (*p == '\0') {
      put(start, static_cast<size_t>(p - start));
      break;
    }
    char conv = *p++;
    char spec[32];
    size_t len = static_cast<size_t>(p - start);
    if (len >= sizeof spec - 1) len = sizeof spec - 2;
    // Rebuild the conversion without length modifiers; the value is passed as an int.
    size_t sl = 0;
    // The length letters must go to match the int argument: "%04lx" becomes "%04x".
    for (size_t k = 0; k < len; ++k) {
      if (start[k] != 'h' && start[k] != 'l') spec[sl++] = start[k];
    }
    spec[sl] = '\0';
    int16_t raw = next < MESSAGE_PARAM_COUNT ? params[next] : 0;
    // Advances for unsupported conversions too, so later ones keep their parameter positions.
    ++next;
    char piece[64];
    int n;
    if (conv == 'd' || conv == 'i') {
      n = std::snprintf(piece, sizeof piece, spec, static_cast<int>(raw));
    } else if (conv == 'u' || conv == 'x' || conv == 'X' || conv == 'o' || conv == 'c') {
      // Widening through uint16_t stops sign extension: a stored -1 prints as 65535 with %u, not
      // 4294967295.
      n = std::snprintf(piece, sizeof piece, spec,
                        static_cast<unsigned>(static_cast<uint16_t>(raw)));
    } else {
      put(start, static_cast<size_t>(p - start));
      continue;
    }
    // snprintf returns the untruncated length, so the count is held to the 63 characters that
    // piece can contain.
    if (n > 0)
      put(piece, static_cast<size_t>(n) < sizeof piece ? static_cast<size_t>(n) : sizeof piece - 1);
  }
  if (size > 0) buffer[out < size ? out : size - 1] = '\0';
}

namespace detail {
void set_string_param(ErrorManager& em, Msg code, const char* text) {
  em.code = static_cast<int16_t>(code);
  // The parameter holds 80 characters; a longer text is cut there, and the field needs no
  // terminator of its own (composing adds one).
  size_t length = std::strlen(text);
  if (length > MESSAGE_STRING_LENGTH) length = MESSAGE_STRING_LENGTH;
  // Clears the tail of a longer earlier string, which would otherwise show after a shorter one.
  std::memset(em.params.s, 0, MESSAGE_STRING_LENGTH);
  std::memcpy(em.params.s, text, length);
}
}  // namespace detail

void fatal_string(Decompressor& d, Msg code, const char* text) {
  detail::set_string_param(*d.error_manager, code, text);
  d.error_manager->fatal_error(d);
  std::abort();
}

void trace_string(Decompressor& d, int level, Msg code, const char* text) {
  // The code and parameters are replaced even when the level keeps the line from being printed.
  detail::set_string_param(*d.error_manager, code, text);
  d.error_manager->emit(d, level);
}

}  // namespace tarnel
