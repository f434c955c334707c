// Entry points of modules that are not built yet. Each is a weak definition that stops the run
// with a clear message; the module's real definition replaces it when it arrives.
#include "core/modules.h"
#include "errors/error_manager.h"
#include "writers/output_writer.h"

// Lets the program link before each module has its own definition: the linker prefers an ordinary
// definition to a weak one, so a real module takes over without an edit here. The parameter types
// must match the real function exactly, because they are part of the linked C++ name.
#define TARNEL_UNBUILT __attribute__((weak))

namespace tarnel {
namespace {
// Being marked noreturn lets the stubs below with a result type omit a return statement. The
// promise holds only as long as fatal itself does not return.
[[noreturn]] void unbuilt(Decompressor& d) {
  fatal(d, Msg::NotImplemented);
}
}  // namespace

// This stub and the next return normally instead of stopping, leaving the record's module pointers
// as they were.
TARNEL_UNBUILT void create_marker_reader(Decompressor&) {}
TARNEL_UNBUILT void create_input_controller(Decompressor&) {}
TARNEL_UNBUILT void create_master_control(Decompressor& d) {
  unbuilt(d);
}
TARNEL_UNBUILT void create_one_pass_quantizer(Decompressor& d) {
  unbuilt(d);
}
TARNEL_UNBUILT void create_two_pass_quantizer(Decompressor& d) {
  unbuilt(d);
}
TARNEL_UNBUILT void create_merged_upsampler(Decompressor& d) {
  unbuilt(d);
}
TARNEL_UNBUILT void create_color_converter(Decompressor& d) {
  unbuilt(d);
}
TARNEL_UNBUILT void create_upsampler(Decompressor& d) {
  unbuilt(d);
}
TARNEL_UNBUILT void create_post_controller(Decompressor& d, bool) {
  unbuilt(d);
}
TARNEL_UNBUILT void create_idct_manager(Decompressor& d) {
  unbuilt(d);
}
TARNEL_UNBUILT void create_sequential_decoder(Decompressor& d) {
  unbuilt(d);
}
TARNEL_UNBUILT void create_progressive_decoder(Decompressor& d) {
  unbuilt(d);
}
TARNEL_UNBUILT void create_coef_controller(Decompressor& d, bool) {
  unbuilt(d);
}
TARNEL_UNBUILT void create_main_controller(Decompressor& d, bool) {
  unbuilt(d);
}
// Also returns quietly, so the handler passed in is not installed.
TARNEL_UNBUILT void set_marker_handler(Decompressor&, int, MarkerProcessor) {}
TARNEL_UNBUILT void keep_markers(Decompressor& d, int, uint16_t) {
  unbuilt(d);
}
// Needed even if no resync happens, since attach_stdio_source stores this function's address.
TARNEL_UNBUILT bool default_resync(Decompressor& d, int) {
  unbuilt(d);
}
TARNEL_UNBUILT int read_header(Decompressor& d, bool) {
  unbuilt(d);
}
TARNEL_UNBUILT int advance_input(Decompressor& d) {
  unbuilt(d);
}
TARNEL_UNBUILT bool start_decompression(Decompressor& d) {
  unbuilt(d);
}
TARNEL_UNBUILT Dimension read_rows(Decompressor& d, SampleArray, Dimension) {
  unbuilt(d);
}
TARNEL_UNBUILT bool finish_decompression(Decompressor& d) {
  unbuilt(d);
}
TARNEL_UNBUILT void compute_output_size(Decompressor& d) {
  unbuilt(d);
}
TARNEL_UNBUILT OutputWriter* create_bmp_writer(Decompressor& d, bool) {
  unbuilt(d);
}
TARNEL_UNBUILT OutputWriter* create_gif_writer(Decompressor& d) {
  unbuilt(d);
}
TARNEL_UNBUILT OutputWriter* create_targa_writer(Decompressor& d) {
  unbuilt(d);
}
TARNEL_UNBUILT void load_color_map_file(Decompressor& d, std::FILE*) {
  unbuilt(d);
}

}  // namespace tarnel
