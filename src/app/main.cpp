// tarnel: decodes one JPEG file into a BMP, GIF or Targa file.
#include <cstdio>
#include <cstdlib>

#include "app/break_handler.h"
#include "app/marker_text.h"
#include "app/switches.h"
#include "core/modules.h"
#include "errors/error_manager.h"
#include "writers/output_writer.h"

using namespace tarnel;

int main(int argc, char** argv) {
  driver.program_name = (argc > 0 && argv[0] != nullptr && argv[0][0] != '\0') ? argv[0] : "tarnel";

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

  int first_file = apply_switches(d, argc, argv, false);
  const char* input_name = nullptr;
  if (driver.output_file_name == nullptr) {
    if (first_file != argc - 2) {
      std::fprintf(stderr, "%s: must name one input and one output file\n", driver.program_name);
      print_usage();
    }
    driver.output_file_name = argv[first_file + 1];
  } else if (first_file != argc - 1) {
    std::fprintf(stderr, "%s: must name one input and one output file\n", driver.program_name);
    print_usage();
  }
  input_name = argv[first_file];
  const char* output_name = driver.output_file_name;

  std::FILE* input = std::fopen(input_name, "rb");
  if (input == nullptr) {
    std::fprintf(stderr, "%s: can't open %s\n", driver.program_name, input_name);
    std::exit(1);
  }
  std::FILE* output = std::fopen(output_name, "wb");
  if (output == nullptr) {
    std::fprintf(stderr, "%s: can't open %s\n", driver.program_name, output_name);
    std::exit(1);
  }

  attach_stdio_source(d, input);
  read_header(d, true);
  apply_switches(d, argc, argv, true);

  OutputWriter* writer = nullptr;
  switch (driver.output_format) {
    case OutputFormat::Gif:
      writer = create_gif_writer(d);
      break;
    case OutputFormat::Bmp:
      writer = create_bmp_writer(d, false);
      break;
    case OutputFormat::Os2Bmp:
      writer = create_bmp_writer(d, true);
      break;
    case OutputFormat::Targa:
      writer = create_targa_writer(d);
      break;
    default:
      fatal(d, Msg::UnsupportedOutputFormat);
  }
  writer->file = output;

  start_decompression(d);
  writer->start(d, writer);
  while (d.output_line < d.scaled_height) {
    Dimension n = read_rows(d, writer->rows, writer->row_count);
    writer->put_rows(d, writer, n);
  }
  writer->finish(d, writer);
  finish_decompression(d);
  destroy_decompressor(d);

  std::fclose(input);
  std::fclose(output);
  return em.warning_count != 0 ? 2 : 0;
}
