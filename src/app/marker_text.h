#pragma once

#include "core/decompressor.h"

namespace tarnel {
// The marker processor for COM and APP12: prints the segment's text when tracing.
bool show_marker_text(Decompressor& d);
}  // namespace tarnel
