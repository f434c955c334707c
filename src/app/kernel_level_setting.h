// The diagnostic setting TARNEL_KERNEL_LEVEL: caps the kernel level of every module the process
// creates, so that the plain and the SSE2 paths can be run on a processor that has more.
#pragma once

#include "core/cpu_features.h"

namespace tarnel {

// The names the setting takes: "scalar", "sse2" and "avx2-bmi2". Returns false for any other
// text, leaving `level` as it was.
bool parse_kernel_level(const char* name, KernelLevel& level);

// Reads TARNEL_KERNEL_LEVEL once, at start: a known name sets kernel_level_override (a level
// above what the processor runs still gives the detected one); unset or empty sets nothing.
// Any other value prints "PROGRAM: TARNEL_KERNEL_LEVEL must be scalar, sse2 or avx2-bmi2" and
// ends the process with status 1, before any file is opened.
void apply_kernel_level_setting(const char* program_name);

}  // namespace tarnel
