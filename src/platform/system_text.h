// Text the program exchanges with the system: its arguments, the names of the files it opens and
// the values of environment variables. The program handles all of it as UTF-8 on every system:
// POSIX passes the bytes through as they are; Windows converts from and to its wide (UTF-16)
// interfaces, so that any file name works whatever the ANSI code page.
#pragma once

#include <cstdio>

namespace tarnel {

// The program's arguments as UTF-8, `argument_count` of them and a null pointer after; they
// live until the process ends. POSIX returns `arguments` itself.
char** program_arguments(int argument_count, char** arguments);

// std::fopen for a UTF-8 file name.
std::FILE* open_file(const char* name, const char* mode);

// std::getenv as UTF-8: the value of the variable `name`, or null when it is not set. The text
// stays valid until the next call for the same name.
const char* environment_value(const char* name);

}  // namespace tarnel
