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

// Flushes and closes the output stream after the conversion. The last buffered bytes reach the
// file only here, and some file systems report a failed write only when the file is closed:
// either failure leaves an incomplete image and is fatal error 37.
void close_output(Decompressor& d, std::FILE* output);

}  // namespace tarnel
