// tarnel: decodes one JPEG file into a BMP, GIF or Targa file.
#include <cstdio>
#include <cstdlib>

#include "app/break_handler.h"
#include "app/driver.h"
#include "app/kernel_level_setting.h"
#include "app/marker_text.h"
#include "app/switches.h"
#include "core/modules.h"
#include "errors/error_manager.h"
#include "platform/file_identity.h"
#include "platform/system_text.h"

using namespace tarnel;

int main(int argc, char** argv) {
  argv = program_arguments(argc, argv);  // UTF-8 on every system
  driver.program_name = (argc > 0 && argv[0] != nullptr && argv[0][0] != '\0') ? argv[0] : "tarnel";
  apply_kernel_level_setting(driver.program_name);

  Decompressor d{};
  ErrorManager em;
  d.error_manager = init_error_manager(em);
  create_decompressor(d, INTERFACE_VERSION, sizeof(Decompressor));
  em.addon_table = application_messages;
  em.first_addon = FIRST_APPLICATION_MESSAGE;
  em.last_addon = LAST_APPLICATION_MESSAGE;
  set_marker_handler(d, 0xFE, show_marker_text);
  set_marker_handler(d, 0xEC, show_marker_text);
  install_break_handler(d);

  // All switches precede the file names: one input and one output name, or only the input name
  // when -outfile gave the output.
  int first_file = apply_switches(d, argc, argv, false);
  int expected = driver.output_file_name == nullptr ? argc - 2 : argc - 1;
  if (first_file != expected) {
    std::fprintf(stderr, "%s: must name one input and one output file\n", driver.program_name);
    print_usage();
  }
  const char* input_name = argv[first_file];
  const char* output_name =
      driver.output_file_name != nullptr ? driver.output_file_name : argv[first_file + 1];

  std::FILE* input = open_file(input_name, "rb");
  if (input == nullptr) {
    std::fprintf(stderr, "%s: can't open %s\n", driver.program_name, input_name);
    std::exit(1);
  }
  // Opening the output truncates it: when it is the input (by the same name or through a link),
  // the run would destroy the very file it was asked to read.
  if (same_file(input, output_name)) {
    std::fprintf(stderr, "%s: %s: input and output are the same file\n", driver.program_name,
                 output_name);
    std::exit(1);
  }
  std::FILE* output = open_file(output_name, "wb");
  if (output == nullptr) {
    std::fprintf(stderr, "%s: can't open %s\n", driver.program_name, output_name);
    std::exit(1);
  }

  int32_t warnings = convert_file(d, argc, argv, input, output);
  std::fclose(input);
  close_output(d, output);
  return warnings != 0 ? 2 : 0;
}
