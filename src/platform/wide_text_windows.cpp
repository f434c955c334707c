/*
 * Both directions ask the system for the length first, terminator included, convert into a string
 * of that size and then drop the terminator; when the length call fails, the result is an invalid
 * WideText or an empty string.
 */
#include "platform/wide_text.h"

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

namespace tarnel {

WideText::WideText(const char* utf8) {
  int length = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8, -1, nullptr, 0);
  if (length <= 0) return;
  text_.resize(static_cast<size_t>(length));
  if (MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8, -1, text_.data(), length) !=
      length) {
    // Emptied so that text() holds no half-converted characters while valid() is false.
    text_.clear();
    return;
  }
  text_.resize(static_cast<size_t>(length - 1));  // without the terminator the count included
  valid_ = true;
}

std::string utf8_from_wide(const wchar_t* wide) {
  int length = WideCharToMultiByte(CP_UTF8, 0, wide, -1, nullptr, 0, nullptr, nullptr);
  if (length <= 0) return std::string();
  std::string text(static_cast<size_t>(length), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide, -1, text.data(), length, nullptr, nullptr);
  text.resize(static_cast<size_t>(length - 1));
  return text;
}

}  // namespace tarnel
