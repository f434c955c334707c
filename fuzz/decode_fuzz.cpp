// Runs the whole program path on the input bytes: header, decompression and a writer, with
// switches and the kernel level chosen by the first three bytes (fuzz_args.h). Fatal errors throw
// back here instead of exiting; messages are formatted but not printed, and the marker text that
// tracing shows goes to a sink.
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "app/driver.h"
#include "app/kernel_level_setting.h"
#include "app/marker_text.h"
#include "app/switches.h"
#include "core/cpu_features.h"
#include "core/modules.h"
#include "errors/error_manager.h"
#include "fuzz_args.h"
#include "fuzz_errors.h"
#include "memory/simulated_drivers.h"

using namespace tarnel;

namespace {

// The harness's own cap, so that runs stay fast: a frame one MCU row tall costs in proportion to
// its width alone and is always decoded (so the widest frames, and the limits on row lengths,
// are reached); taller frames only up to 4 megapixels.
bool small_enough(Decompressor& d) {
  if (d.frame_height <= 8 * d.max_v_sampling) return true;
  return static_cast<int64_t>(d.frame_width) * d.frame_height <= (4 << 20);
}

// Marker text is written here rather than to the standard error stream.
std::FILE* text_sink() {
  static std::FILE* sink = std::fopen("/dev/null", "w");
  return sink;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < fuzzing::OPTION_BYTES + 1) return 0;
  uint8_t a = data[0], b = data[1], c = data[2];
  data += fuzzing::OPTION_BYTES;
  size -= fuzzing::OPTION_BYTES;

  std::vector<std::string> args = {"tarnel"};
  for (auto& s : fuzzing::fuzz_switches(a, b)) args.push_back(std::move(s));
  args.push_back("in.jpg");
  args.push_back("out");
  std::vector<char*> argv;
  for (auto& s : args) argv.push_back(s.data());
  argv.push_back(nullptr);
  int argc = static_cast<int>(args.size());

  kernel_level_override = KernelLevel::Avx2Bmi2;  // no cap
  if (const char* level = fuzzing::fuzz_kernel_level(c)) {
    parse_kernel_level(level, kernel_level_override);
  }
  set_marker_text_stream(text_sink());
  // The simulated extended- and expanded-memory drivers, which only this process can have: the
  // program itself (and so the regression replay) always pages to temporary files.
  const int drivers = fuzzing::fuzz_memory_drivers(c);
  if (drivers & 1) install_simulated_xms().capacity_units = (c & 0x10) ? 64 : 4096;
  if (drivers & 2) install_simulated_ems().capacity_units = (c & 0x10) ? 4 : 4096;

  Decompressor d{};
  ErrorManager em;
  fuzzing::init_fuzz_error_manager(d, em);
  std::FILE* input = fmemopen(const_cast<uint8_t*>(data), size, "rb");
  std::FILE* output = std::fopen("/dev/null", "wb");
  try {
    create_decompressor(d, INTERFACE_VERSION, sizeof(Decompressor));
    set_marker_handler(d, 0xFE, show_marker_text);
    set_marker_handler(d, 0xEC, show_marker_text);
    apply_switches(d, argc, argv.data(), false);
    convert_file(d, argc, argv.data(), input, output, small_enough);
  } catch (const fuzzing::Fatal&) {
    destroy_decompressor(d);
  }
  if (drivers & 1) remove_simulated_xms();
  if (drivers & 2) remove_simulated_ems();
  std::fclose(input);
  std::fclose(output);
  return 0;
}
