// Whether two names reach one file, one implementation per operating system.
#pragma once

#include <cstdio>

namespace tarnel {

// True when the file `output_name` exists and is the same file as the open `input` stream
// (POSIX: same device and inode, a link to the input included; Windows: same volume serial number
// and file index).
bool same_file(std::FILE* input, const char* output_name);

}  // namespace tarnel
