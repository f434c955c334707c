// The conversion itself, once the files are open: header, second switch pass, writer, rows.
#pragma once

#include <cstdio>

#include "core/decompressor.h"

namespace tarnel {

// Called after the header has been read and the switches applied; returning false ends the run
// before decompression starts (the fuzz harness uses it to cap image sizes).
using AfterHeaderHook = bool (*)(Decompressor&);

// Steps of the main flow from attaching the input to destroying the decompressor. Fatal errors
// leave through the error manager. Returns the number of warnings the error manager counted.
int32_t convert_file(Decompressor& d, int argument_count, char** arguments, std::FILE* input,
                     std::FILE* output, AfterHeaderHook after_header = nullptr);

}  // namespace tarnel
