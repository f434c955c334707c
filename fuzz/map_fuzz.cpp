// The -map reader on arbitrary files: the input bytes after the first are the colour map file (a
// GIF global colour table or PPM pixels, or anything else). Each input is read by
// load_color_map_file alone, checking what it stored (at most 256 colours, each stored once),
// and, when the reader accepts it, through the whole program path, mapping the bundled baseline
// example to those colours at 1/8 scale with the dither mode, output format and kernel level the
// first byte chooses:
//
//   bits 0-1 dither (fs, none, ordered, fs), bits 2-3 format (bmp, gif, targa, os2), 0x10
//   -onepass, bits 5-6 kernel level (the processor's own, scalar, sse2, avx2-bmi2)
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "app/driver.h"
#include "app/kernel_level_setting.h"
#include "app/switches.h"
#include "core/cpu_features.h"
#include "core/modules.h"
#include "errors/error_manager.h"
#include "fuzz_args.h"
#include "fuzz_errors.h"
#include "writers/output_writer.h"

using namespace tarnel;

namespace {

const std::vector<uint8_t>& image() {
  static const std::vector<uint8_t> bytes = [] {
    std::ifstream in(MAP_FUZZ_IMAGE, std::ios::binary);
    std::vector<uint8_t> b(std::istreambuf_iterator<char>(in), {});
    if (b.empty()) {
      std::fprintf(stderr, "cannot read %s\n", MAP_FUZZ_IMAGE);
      std::abort();
    }
    return b;
  }();
  return bytes;
}

// The reader alone: whatever it accepts is at most 256 distinct colours. Returns whether it
// accepted the file.
bool check_reader(const uint8_t* data, size_t size) {
  bool accepted = false;
  Decompressor d{};
  ErrorManager em;
  fuzzing::init_fuzz_error_manager(d, em);
  std::FILE* file = fmemopen(const_cast<uint8_t*>(data), size, "rb");
  try {
    create_decompressor(d, INTERFACE_VERSION, sizeof(Decompressor));
    load_color_map_file(d, file);
    if (d.colormap_size < 0 || d.colormap_size > 256) std::abort();
    for (int i = 0; i < d.colormap_size; ++i) {
      for (int j = 0; j < i; ++j) {
        if (d.colormap[0][i] == d.colormap[0][j] && d.colormap[1][i] == d.colormap[1][j] &&
            d.colormap[2][i] == d.colormap[2][j]) {
          std::abort();  // a colour stored twice
        }
      }
    }
    accepted = true;
  } catch (const fuzzing::Fatal&) {
  }
  destroy_decompressor(d);
  std::fclose(file);
  return accepted;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const uint8_t option = data[0];
  data += 1;
  size -= 1;
  // A map the reader refuses ends the program's run at once (and the program, which exits
  // then, does not close the map file): the whole path is taken only for maps it accepts.
  if (!check_reader(data, size)) return 0;

  // The program opens the map file by name: a memory file, named through /proc.
  int fd = memfd_create("map", 0);
  if (fd < 0 || write(fd, data, size) != static_cast<ssize_t>(size)) std::abort();
  const std::string map_name = "/proc/self/fd/" + std::to_string(fd);
  static const char* const dithers[] = {"fs", "none", "ordered", "fs"};
  static const char* const formats[] = {"-bmp", "-gif", "-targa", "-os2"};
  std::vector<std::string> args = {
      "tarnel", "-map", map_name, "-dither", dithers[option & 3], formats[(option >> 2) & 3]};
  if (option & 0x10) args.push_back("-onepass");
  args.push_back("in.jpg");
  args.push_back("out");
  std::vector<char*> argv;
  for (auto& s : args) argv.push_back(s.data());
  argv.push_back(nullptr);
  const int argc = static_cast<int>(args.size());

  kernel_level_override = KernelLevel::Avx2Bmi2;
  if (const char* level = fuzzing::fuzz_kernel_level(static_cast<uint8_t>(option >> 5)))
    parse_kernel_level(level, kernel_level_override);

  Decompressor d{};
  ErrorManager em;
  fuzzing::init_fuzz_error_manager(d, em);
  std::FILE* input = fmemopen(const_cast<uint8_t*>(image().data()), image().size(), "rb");
  std::FILE* output = std::fopen("/dev/null", "wb");
  try {
    create_decompressor(d, INTERFACE_VERSION, sizeof(Decompressor));
    apply_switches(d, argc, argv.data(), false);
    convert_file(d, argc, argv.data(), input, output);
  } catch (const fuzzing::Fatal&) {
    destroy_decompressor(d);
  }
  std::fclose(input);
  std::fclose(output);
  close(fd);
  return 0;
}
