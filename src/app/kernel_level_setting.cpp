/*
 * Turns the text of one environment variable into the process-wide cap that active_kernel_level
 * applies. Parsing writes straight into kernel_level_override, so the call has to come before the
 * creation of the modules that should obey it.
 */
#include "app/kernel_level_setting.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace tarnel {

bool parse_kernel_level(const char* name, KernelLevel& level) {
  struct Name {
    const char* text;
    KernelLevel level;
  };
  static constexpr Name names[] = {{"scalar", KernelLevel::Scalar},
                                   {"sse2", KernelLevel::Sse2},
                                   {"avx2-bmi2", KernelLevel::Avx2Bmi2}};
  for (const Name& n : names) {
    // The comparison is exact and case-sensitive: "SSE2" or "avx2" matches nothing, and the caller
    // then ends the process.
    if (std::strcmp(name, n.text) == 0) {
      level = n.level;
      return true;
    }
  }
  return false;
}

void apply_kernel_level_setting(const char* program_name) {
  const char* value = std::getenv("TARNEL_KERNEL_LEVEL");
  if (value == nullptr || value[0] == '\0') return;
  if (!parse_kernel_level(value, kernel_level_override)) {
    std::fprintf(stderr, "%s: TARNEL_KERNEL_LEVEL must be scalar, sse2 or avx2-bmi2\n",
                 program_name);
    std::exit(1);
  }
}

}  // namespace tarnel
