// Runs the whole program path on the input bytes: header, decompression and a writer, with
// switches chosen by the first two bytes. Fatal errors throw back here instead of exiting.
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "app/driver.h"
#include "app/marker_text.h"
#include "app/switches.h"
#include "core/modules.h"
#include "errors/error_manager.h"
#include "fuzz_args.h"

using namespace tarnel;

namespace {

struct Fatal {};

void throw_fatal(Decompressor& d) {
  char buffer[MESSAGE_BUFFER_SIZE];
  d.error_manager->compose_message(d, buffer);  // exercise the formatting of every message
  throw Fatal{};
}

void quiet(Decompressor& d) {
  char buffer[MESSAGE_BUFFER_SIZE];
  d.error_manager->compose_message(d, buffer);
}

// The harness's own cap, so that runs stay fast: no frame above 4 megapixels.
bool small_enough(Decompressor& d) {
  return static_cast<int64_t>(d.frame_width) * d.frame_height <= (4 << 20);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  uint8_t a = data[0], b = data[1];
  data += 2;
  size -= 2;

  std::vector<std::string> args = {"tarnel"};
  for (auto& s : fuzzing::fuzz_switches(a, b)) args.push_back(std::move(s));
  args.push_back("in.jpg");
  args.push_back("out");
  std::vector<char*> argv;
  for (auto& s : args) argv.push_back(s.data());
  argv.push_back(nullptr);
  int argc = static_cast<int>(args.size());

  Decompressor d{};
  ErrorManager em;
  d.error_manager = init_error_manager(em);
  em.fatal_error = throw_fatal;
  em.print_message = quiet;
  em.addon_table = application_messages;
  em.first_addon = FIRST_APPLICATION_MESSAGE;
  em.last_addon = LAST_APPLICATION_MESSAGE;
  std::FILE* input = fmemopen(const_cast<uint8_t*>(data), size, "rb");
  std::FILE* output = std::fopen("/dev/null", "wb");
  try {
    create_decompressor(d, INTERFACE_VERSION, sizeof(Decompressor));
    set_marker_handler(d, 0xFE, show_marker_text);
    set_marker_handler(d, 0xEC, show_marker_text);
    apply_switches(d, argc, argv.data(), false);
    convert_file(d, argc, argv.data(), input, output, small_enough);
  } catch (const Fatal&) {
    destroy_decompressor(d);
  }
  std::fclose(input);
  std::fclose(output);
  return 0;
}
