#pragma once

#include <cstdio>

#include "core/decompressor.h"

namespace tarnel {
// The marker processor for COM and APP12: prints the segment's text when tracing.
bool show_marker_text(Decompressor& d);

// Where show_marker_text prints: the standard error stream unless a stream is set here (the fuzz
// harness gives it a sink). Null puts the standard error stream back.
void set_marker_text_stream(std::FILE* stream);
}  // namespace tarnel
