// Command-line switches: the table, keyword matching, the usage text and the banner.
#pragma once

#include <cstdio>

#include "core/decompressor.h"

namespace tarnel {

enum class OutputFormat : int16_t { Gif = 0, Bmp = 1, Os2Bmp = 2, Pnm = 3, Rle = 4, Targa = 5 };

struct DriverState {
  const char* program_name = "tarnel";
  const char* output_file_name = nullptr;
  OutputFormat output_format = OutputFormat::Bmp;
  bool banner_printed = false;
};

extern DriverState driver;

bool keyword_matches(const char* argument, const char* keyword, int min_chars);

// Applies the switches to the decompressor and returns the index of the first argument that does
// not start with "-" (or argument_count). Bad switches print the usage text and end with status 1.
int apply_switches(Decompressor& d, int argument_count, char** arguments, bool final_pass);

[[noreturn]] void print_usage();
void print_banner();

}  // namespace tarnel
