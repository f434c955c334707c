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

  static const char* const formats[] = {"-bmp", "-os2", "-gif", "-targa"};
  static const char* const scales[] = {"1/1", "1/2", "1/4", "1/8"};
  static const char* const dcts[] = {"int", "fast", "float", "int"};
  static const char* const dithers[] = {"fs", "none", "ordered", "fs"};
  std::vector<std::string> args = {"tarnel", formats[a & 3],    "-scale", scales[(a >> 2) & 3],
                                   "-dct",   dcts[(a >> 4) & 3]};
  if (a & 0x40) args.push_back("-grayscale");
  if (a & 0x80) args.push_back("-nosmooth");
  if (b & 1) {
    args.push_back("-colors");
    args.push_back(std::to_string(2 + (b >> 3)));
  }
  if (b & 2) args.push_back("-onepass");
  if (b & 4) {
    args.push_back("-dither");
    args.push_back(dithers[(b >> 6) & 3]);
  }
  args.push_back("-maxmemory");
  args.push_back((b & 0x20) ? "1" : "64m");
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
