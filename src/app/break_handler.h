#pragma once

#include "core/decompressor.h"

namespace tarnel {
// Arms the signals that end a run from outside (interrupt, termination, hang-up, broken pipe;
// on Windows the console's Ctrl-C, Ctrl-Break and close): each ends the process with status 1,
// printing nothing. A signal ignored when the program started stays ignored. Temporary files
// need no work here, as the platform layer makes them vanish with the process whatever ends it.
void install_break_handler(Decompressor& d);
}  // namespace tarnel
