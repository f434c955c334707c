/*
 * Walks the argument list from left to right and writes each recognised switch straight into the
 * decompressor record, its error and memory managers, or the shared driver state. Names go through
 * a fixed chain of keyword tests in which the first match wins. The walk can be repeated, because
 * it first resets the output format, output name and trace level. Repeating it matters:
 * choose_defaults overwrites the decompression settings when the header is read, so they have to
 * be applied again afterwards.
 */
#include "app/switches.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "core/modules.h"
#include "errors/error_manager.h"
#include "memory/memory_manager.h"
#include "platform/system_text.h"
#include "writers/output_writer.h"

namespace tarnel {

// main sets program_name here before it reads any switch, because the usage text and the error
// messages print it.
DriverState driver;

// Accepts any prefix of the keyword that has at least min_chars characters. Only the argument is
// lowered, so keywords must be passed in lower case. With "grayscale" and 2, "GR" matches, "g" is
// too short and "grayscales" runs past the end.
bool keyword_matches(const char* argument, const char* keyword, int min_chars) {
  int length = 0;
  for (const char* a = argument; *a != '\0'; ++a, ++length) {
    char k = keyword[length];
    if (k == '\0') return false;  // the argument is longer than the keyword
    char c = *a;
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != k) return false;
  }
  return length >= min_chars;
}

namespace {

// Reads a decimal int as "%d" does (leading white space, a sign, digits), kept in 16 bits.
// Returns the number of characters used, 0 when no number starts the text.
int read_int(const char* text, int16_t* value) {
  const char* p = text;
  while (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r' || *p == '\f' || *p == '\v') ++p;
  bool negative = false;
  if (*p == '+' || *p == '-') negative = *p++ == '-';
  // A sign with no digit after it also returns 0, and *value is then left unwritten.
  if (*p < '0' || *p > '9') return 0;
  // Unsigned arithmetic makes a long digit string wrap instead of overflowing a signed int. Only
  // the low 16 bits survive, so 65537 gives 1.
  uint32_t n = 0;
  while (*p >= '0' && *p <= '9') n = n * 10u + static_cast<uint32_t>(*p++ - '0');
  if (negative) n = 0u - n;
  *value = static_cast<int16_t>(static_cast<uint16_t>(n & 0xFFFFu));
  // The count includes white space and the sign, so the caller can look at the character right
  // after the number.
  return static_cast<int>(p - text);
}

}  // namespace

void print_banner() {
  std::fprintf(stderr, "tarnel JPEG decoder, version %s (23-Dec-2026)\n", TARNEL_VERSION);
}

// Ends the process with status 1. apply_switches depends on its not returning, since it goes on to
// use values that a failed parse leaves unset.
void print_usage() {
  std::fprintf(stderr, "usage: %s [switches] ", driver.program_name);
  std::fprintf(stderr, "inputfile outputfile\n");
  std::fprintf(stderr, "Switches (names may be abbreviated):\n");
  std::fprintf(stderr, "  -colors N      Reduce image to no more than N colors\n");
  std::fprintf(stderr, "  -fast          Fast, low-quality processing\n");
  std::fprintf(stderr, "  -grayscale     Force grayscale output\n");
  std::fprintf(stderr, "  -scale M/N     Scale output image by fraction M/N, eg, 1/8\n");
  std::fprintf(stderr, "  -bmp           Select BMP output format (Windows style)%s\n",
               " (default)");
  std::fprintf(stderr, "  -gif           Select GIF output format%s\n", "");
  std::fprintf(stderr, "  -os2           Select BMP output format (OS/2 style)%s\n", "");
  std::fprintf(stderr, "  -targa         Select Targa output format%s\n", "");
  std::fprintf(stderr, "Switches for advanced users:\n");
  std::fprintf(stderr, "  -dct int       Use integer DCT method%s\n", " (default)");
  std::fprintf(stderr, "  -dct fast      Use fast integer DCT (less accurate)%s\n", "");
  std::fprintf(stderr, "  -dct float     Use floating-point DCT method%s\n", "");
  std::fprintf(stderr, "  -dither fs     Use F-S dithering (default)\n");
  std::fprintf(stderr, "  -dither none   Don't use dithering in quantization\n");
  std::fprintf(stderr, "  -dither ordered  Use ordered dither (medium speed, quality)\n");
  std::fprintf(stderr, "  -map FILE      Map to colors used in named image file\n");
  std::fprintf(stderr, "  -nosmooth      Don't use high-quality upsampling\n");
  std::fprintf(stderr, "  -onepass       Use 1-pass quantization (fast, low quality)\n");
  std::fprintf(stderr, "  -maxmemory N   Maximum memory to use (in kbytes)\n");
  std::fprintf(stderr, "  -outfile name  Specify name for output file\n");
  std::fprintf(stderr, "  -verbose  or  -debug   Emit debug output\n");
  std::exit(1);
}

int apply_switches(Decompressor& d, int argument_count, char** arguments, bool final_pass) {
  driver.output_format = OutputFormat::Bmp;
  driver.output_file_name = nullptr;
  d.error_manager->trace_level = 0;

  int index = 1;
  for (; index < argument_count; ++index) {
    const char* arg = arguments[index];
    // A lone "-" still counts as a switch; its empty name is shorter than every minimum length and
    // ends in the usage text.
    if (arg[0] != '-') return index;
    arg++;
    // A switch that takes a value consumes the next argument.
    auto value = [&]() -> const char* {
      // index is the loop's own counter, captured by reference, so the loop's next step moves past
      // the value as well.
      if (++index >= argument_count) print_usage();
      return arguments[index];
    };

    // The minimum lengths keep abbreviations apart: "d" is too short for dct and dither and so
    // means debug, "g" means gif, and "gr" is needed for grayscale.
    if (keyword_matches(arg, "bmp", 1)) {
      driver.output_format = OutputFormat::Bmp;
    } else if (keyword_matches(arg, "colors", 1) || keyword_matches(arg, "colours", 1) ||
               keyword_matches(arg, "quantize", 1) || keyword_matches(arg, "quantise", 1)) {
      int16_t n;
      if (read_int(value(), &n) == 0) print_usage();
      d.color_target = n;
      d.quantize = true;
    } else if (keyword_matches(arg, "dct", 2)) {
      const char* v = value();
      // "f" could mean fast or float, so both need two letters and a bare "f" prints the usage
      // text.
      if (keyword_matches(v, "int", 1)) {
        d.idct_method = IdctMethod::AccurateInt;
      } else if (keyword_matches(v, "fast", 2)) {
        d.idct_method = IdctMethod::FastInt;
      } else if (keyword_matches(v, "float", 2)) {
        d.idct_method = IdctMethod::Float;
      } else {
        print_usage();
      }
    } else if (keyword_matches(arg, "dither", 2)) {
      const char* v = value();
      if (keyword_matches(v, "fs", 2)) {
        d.dither = DitherMode::FloydSteinberg;
      } else if (keyword_matches(v, "none", 2)) {
        d.dither = DitherMode::None;
      } else if (keyword_matches(v, "ordered", 2)) {
        d.dither = DitherMode::Ordered;
      } else {
        print_usage();
      }
    } else if (keyword_matches(arg, "debug", 1) || keyword_matches(arg, "verbose", 1)) {
      // banner_printed is not reset at the top, so a second walk over the same arguments does not
      // repeat the banner. Each further -verbose raises the trace level by one.
      if (!driver.banner_printed) print_banner();
      driver.banner_printed = true;
      d.error_manager->trace_level++;
    } else if (keyword_matches(arg, "fast", 1)) {
      d.two_pass_quant = false;
      d.dither = DitherMode::Ordered;
      // quantize is already true when -colors came earlier, and its count is kept; a later -colors
      // overwrites 216. With -colors 64 the result is therefore 64 in either order.
      if (!d.quantize) d.color_target = 216;
      d.idct_method = IdctMethod::FastInt;
      d.smooth_upsampling = false;
    } else if (keyword_matches(arg, "gif", 1)) {
      driver.output_format = OutputFormat::Gif;
    } else if (keyword_matches(arg, "grayscale", 2) || keyword_matches(arg, "greyscale", 2)) {
      d.output_color_space = ColorSpace::Grayscale;
    } else if (keyword_matches(arg, "map", 3)) {
      const char* name = value();
      // Earlier passes only step over the name. choose_defaults clears both colormap and quantize,
      // so a map loaded before the header was read would be lost.
      if (final_pass) {
        std::FILE* f = open_file(name, "rb");
        if (f == nullptr) {
          std::fprintf(stderr, "%s: can't open %s\n", driver.program_name, name);
          std::exit(1);
        }
        load_color_map_file(d, f);
        std::fclose(f);
        d.quantize = true;
      }
    } else if (keyword_matches(arg, "maxmemory", 3)) {
      int32_t budget;
      if (!parse_memory_budget(value(), &budget)) print_usage();
      d.memory->max_memory = budget;
    } else if (keyword_matches(arg, "nosmooth", 3)) {
      d.smooth_upsampling = false;
    } else if (keyword_matches(arg, "onepass", 3)) {
      d.two_pass_quant = false;
    } else if (keyword_matches(arg, "os2", 3)) {
      driver.output_format = OutputFormat::Os2Bmp;
    } else if (keyword_matches(arg, "outfile", 4)) {
      driver.output_file_name = value();
    } else if (keyword_matches(arg, "pnm", 1) || keyword_matches(arg, "ppm", 1)) {
      driver.output_format = OutputFormat::Pnm;
    } else if (keyword_matches(arg, "rle", 1)) {
      driver.output_format = OutputFormat::Rle;
    } else if (keyword_matches(arg, "scale", 1)) {
      const char* v = value();
      int16_t m, n;
      int used = read_int(v, &m);
      // The tests run in this order so that the second number is read only after a slash has been
      // found. For "1/8", used is 1, v[1] is the slash and n comes from "8".
      if (used == 0 || v[used] != '/' || read_int(v + used + 1, &n) == 0) print_usage();
      d.scale_numerator = static_cast<uint16_t>(m);
      d.scale_denominator = static_cast<uint16_t>(n);
    } else if (keyword_matches(arg, "targa", 1)) {
      driver.output_format = OutputFormat::Targa;
    } else {
      print_usage();
    }
  }
  // Reached when every argument was a switch; the result then equals argument_count, which main
  // rejects because no file name is left.
  return index;
}

}  // namespace tarnel
