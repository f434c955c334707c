// POSIX: arguments, file names and environment values are bytes, passed through unchanged.
#include <cstdlib>

#include "platform/system_text.h"

namespace tarnel {

char** program_arguments(int, char** arguments) {
  return arguments;
}

std::FILE* open_file(const char* name, const char* mode) {
  return std::fopen(name, mode);
}

const char* environment_value(const char* name) {
  return std::getenv(name);
}

}  // namespace tarnel
