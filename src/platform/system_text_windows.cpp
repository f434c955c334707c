// Windows: the wide (UTF-16) command line, file names and environment, as UTF-8.
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
// After windows.h, which it builds on.
#include <shellapi.h>

#include <deque>
#include <string>
#include <vector>

#include "platform/system_text.h"
#include "platform/wide_text.h"

namespace tarnel {
namespace {

std::vector<std::string> argument_texts;
std::vector<char*> argument_pointers;

// The ANSI arguments the C library split, each taken from the ANSI code page to UTF-8.
void arguments_from_ansi(int argument_count, char** arguments) {
  for (int k = 0; k < argument_count; ++k) {
    const char* ansi = arguments[k];
    int length = MultiByteToWideChar(CP_ACP, 0, ansi, -1, nullptr, 0);
    std::wstring wide(length > 0 ? static_cast<size_t>(length) : 1, L'\0');
    if (length > 0) MultiByteToWideChar(CP_ACP, 0, ansi, -1, wide.data(), length);
    argument_texts.push_back(utf8_from_wide(wide.c_str()));
  }
}

struct EnvironmentEntry {
  std::string name;
  std::string value;
};
std::deque<EnvironmentEntry> environment_entries;  // a deque keeps earlier entries in place

}  // namespace

char** program_arguments(int argument_count, char** arguments) {
  argument_texts.clear();
  int wide_count = 0;
  wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &wide_count);
  // The system's splitting of the command line agrees with the C library's but in rare uses of
  // quotes; where the two counts differ, the C library's split is the one kept.
  if (wide != nullptr && wide_count == argument_count) {
    for (int k = 0; k < wide_count; ++k) argument_texts.push_back(utf8_from_wide(wide[k]));
  } else {
    arguments_from_ansi(argument_count, arguments);
  }
  if (wide != nullptr) LocalFree(wide);
  argument_pointers.clear();
  for (std::string& text : argument_texts) argument_pointers.push_back(text.data());
  argument_pointers.push_back(nullptr);
  return argument_pointers.data();
}

std::FILE* open_file(const char* name, const char* mode) {
  WideText wide_name(name);
  WideText wide_mode(mode);
  if (!wide_name.valid() || !wide_mode.valid()) return nullptr;
  return _wfopen(wide_name.text(), wide_mode.text());
}

const char* environment_value(const char* name) {
  WideText wide_name(name);
  if (!wide_name.valid()) return nullptr;
  // The process's own wide environment: the C library's copy may have been made through the
  // ANSI code page.
  std::wstring value(64, L'\0');
  for (;;) {
    SetLastError(ERROR_SUCCESS);
    DWORD length =
        GetEnvironmentVariableW(wide_name.text(), value.data(), static_cast<DWORD>(value.size()));
    if (length == 0 && GetLastError() == ERROR_ENVVAR_NOT_FOUND) return nullptr;
    if (length < value.size()) {
      value.resize(length);  // set but empty gives length 0
      break;
    }
    value.resize(length);  // the room needed, terminator included
  }
  EnvironmentEntry* entry = nullptr;
  for (EnvironmentEntry& known : environment_entries) {
    if (known.name == name) entry = &known;
  }
  if (entry == nullptr) entry = &environment_entries.emplace_back(EnvironmentEntry{name, {}});
  entry->value = utf8_from_wide(value.c_str());
  return entry->value.c_str();
}

}  // namespace tarnel
