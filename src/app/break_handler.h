#pragma once

#include "core/decompressor.h"

namespace tarnel {
// Arms the interrupt and termination signals: on either, the open temporary files are removed
// and the process ends with status 1, printing nothing.
void install_break_handler(Decompressor& d);
}  // namespace tarnel
