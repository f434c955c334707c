#include "app/driver.h"

#include "app/switches.h"
#include "core/modules.h"
#include "errors/error_manager.h"
#include "writers/output_writer.h"

namespace tarnel {
namespace {

// The streams' buffers. The C library ignores a requested size unless it is given the buffer,
// so it is given these; they must outlive the streams, which the caller closes after the
// conversion, and one conversion runs per process. The data source asks for 4096 bytes at a
// time: served from 64 KiB read at once, the input takes a sixteenth of the system calls. The
// output buffer was 256 KiB; at 128 KiB its writes stay few and large, and the two buffers
// together keep the peak memory where it was.
constexpr size_t INPUT_BUFFER_BYTES = 64 * 1024;
char input_buffer[INPUT_BUFFER_BYTES];
constexpr size_t OUTPUT_BUFFER_BYTES = 128 * 1024;
char output_buffer[OUTPUT_BUFFER_BYTES];

}  // namespace

int32_t convert_file(Decompressor& d, int argument_count, char** arguments, std::FILE* input,
                     std::FILE* output, AfterHeaderHook after_header) {
  // Before the first read of the stream, as setvbuf requires.
  std::setvbuf(input, input_buffer, _IOFBF, INPUT_BUFFER_BYTES);
  attach_stdio_source(d, input);
  read_header(d, true);
  apply_switches(d, argument_count, arguments, true);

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
  // The writers emit rows and 256-byte GIF sub-blocks; a large stream buffer turns them into
  // few large writes. It must be set before anything is written to the stream.
  std::setvbuf(output, output_buffer, _IOFBF, OUTPUT_BUFFER_BYTES);
  if (after_header != nullptr && !after_header(d)) {
    int32_t warnings = d.error_manager->warning_count;
    destroy_decompressor(d);
    return warnings;
  }

  start_decompression(d);
  writer->start(d, writer);
  while (d.output_line < d.scaled_height) {
    Dimension n = read_rows(d, writer->rows, writer->row_count);
    writer->put_rows(d, writer, n);
  }
  writer->finish(d, writer);
  finish_decompression(d);
  int32_t warnings = d.error_manager->warning_count;
  destroy_decompressor(d);
  return warnings;
}

void close_output(Decompressor& d, std::FILE* output) {
  bool written = std::fflush(output) == 0 && std::ferror(output) == 0;
  if (std::fclose(output) != 0 || !written) fatal(d, Msg::FileWrite);
}

}  // namespace tarnel
