#include <stdio.h>
#include <sys/stat.h>

#include "platform/file_identity.h"

namespace tarnel {

bool same_file(std::FILE* input, const char* output_name) {
  struct stat in {};
  struct stat out {};
  if (::fstat(::fileno(input), &in) != 0) return false;
  if (::stat(output_name, &out) != 0) return false;  // no such file yet: nothing to overwrite
  return in.st_dev == out.st_dev && in.st_ino == out.st_ino;
}

}  // namespace tarnel
