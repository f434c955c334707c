// Every module interface of the decoder pipeline, in member order, and the creation routines.
// An implementation embeds its interface record as its first member and adds private fields.
#pragma once

#include <cstdint>
#include <cstdio>

#include "core/decompressor.h"
#include "core/module_self.h"

namespace tarnel {

struct MasterControl {
  void (*prepare_output_pass)(Decompressor&);
  void (*end_output_pass)(Decompressor&);
  bool dummy_pass;
};

struct InputController {
  int (*absorb_input)(Decompressor&);
  void (*reset)(Decompressor&);
  void (*begin_input_pass)(Decompressor&);
  void (*end_input_pass)(Decompressor&);
  bool multiscan;
  bool eoi_seen;
};

struct MainController {
  void (*begin_pass)(Decompressor&, BufferMode mode);
  void (*deliver_rows)(Decompressor&, SampleArray output, Dimension& output_row,
                       Dimension output_rows_available);
};

struct CoefController {
  void (*begin_input_pass)(Decompressor&);
  int (*absorb_data)(Decompressor&);
  void (*begin_output_pass)(Decompressor&);
  int (*decode_rows)(Decompressor&, SampleImage output);
  void* block_stores;  // the per-component virtual block arrays when buffered, else none
};

// Row-group processing shared by the post-processing controller and the upsamplers. The input
// arguments are absent (null) when a saved image is replayed.
using PostProcessRows = void (*)(Decompressor&, SampleImage input, Dimension* input_group,
                                 Dimension input_groups_available, SampleArray output,
                                 Dimension& output_row, Dimension output_rows_available);

struct PostController {
  void (*begin_pass)(Decompressor&, BufferMode mode);
  PostProcessRows post_process_rows;
};

using MarkerProcessor = bool (*)(Decompressor&);

struct MarkerReader {
  void (*reset)(Decompressor&);
  int (*scan_markers)(Decompressor&);
  bool (*expect_restart)(Decompressor&);
  bool seen_soi;
  bool seen_sof;
  int16_t next_restart;
  uint16_t skipped_bytes;
};

struct EntropyDecoder {
  void (*begin_pass)(Decompressor&);
  bool (*read_mcu)(Decompressor&, CoefBlock** blocks);  // false: suspended, nothing consumed
  // Up to `count` MCUs of one MCU row, slot b moving on by steps[b] blocks after each MCU read:
  // the number read, fewer than `count` when the source suspended in the next one (nothing of
  // that one consumed, its slots where it starts).
  int (*read_mcus)(Decompressor&, CoefBlock** slots, const int* steps, int count);
  bool data_exhausted;
};

using IdctRoutine = void (*)(Decompressor&, ComponentInfo& component, const CoefBlock& block,
                             SampleArray output, Dimension output_column);

struct InverseDct {
  void (*begin_pass)(Decompressor&);
  IdctRoutine idct_for_component[MAX_COMPONENT_COUNT];
};

struct Upsampler {
  void (*begin_pass)(Decompressor&);
  PostProcessRows upsample_rows;
  bool needs_context_rows;
};

struct ColorConverter {
  void (*begin_pass)(Decompressor&);
  void (*convert_rows)(Decompressor&, SampleImage input, Dimension row_offset, SampleArray output,
                       int row_total);
};

struct ColorQuantizer {
  void (*begin_pass)(Decompressor&, bool prescan);
  void (*quantize_rows)(Decompressor&, SampleArray source_rows, SampleArray output_rows,
                        int row_total);
  void (*end_pass)(Decompressor&);
  void (*adopt_colormap)(Decompressor&);
};

struct SourceManager {
  const uint8_t* next_byte;
  uint16_t bytes_left;
  void (*init)(Decompressor&);
  bool (*fill_buffer)(Decompressor&);  // false: suspended
  void (*skip_data)(Decompressor&, int32_t count);
  bool (*resync)(Decompressor&, int desired);
  void (*term)(Decompressor&);
};

// ---- Creation routines ---------------------------------------------------------------------

void create_marker_reader(Decompressor& d);
void create_input_controller(Decompressor& d);
void create_master_control(Decompressor& d);
void create_one_pass_quantizer(Decompressor& d);
void create_two_pass_quantizer(Decompressor& d);
void create_merged_upsampler(Decompressor& d);
void create_color_converter(Decompressor& d);
void create_upsampler(Decompressor& d);
void create_post_controller(Decompressor& d, bool image_sized_buffer);
void create_idct_manager(Decompressor& d);
void create_sequential_decoder(Decompressor& d);
void create_progressive_decoder(Decompressor& d);
void create_coef_controller(Decompressor& d, bool image_sized_buffer);
void create_main_controller(Decompressor& d, bool image_sized_buffer);
void attach_stdio_source(Decompressor& d, std::FILE* stream);

// ---- Marker handling chosen by the application ---------------------------------------------

void set_marker_handler(Decompressor& d, int marker_code, MarkerProcessor processor);
void keep_markers(Decompressor& d, int marker_code, uint16_t length_limit);
bool default_resync(Decompressor& d, int desired);

// ---- Application interface -----------------------------------------------------------------

int read_header(Decompressor& d, bool require_image);
int advance_input(Decompressor& d);
bool start_decompression(Decompressor& d);
Dimension read_rows(Decompressor& d, SampleArray rows, Dimension max_rows);
bool finish_decompression(Decompressor& d);
void compute_output_size(Decompressor& d);

// Master control's shared pieces: the clamping table (range_limit points 256 bytes into a
// 1408-byte table) and the test that chooses merged upsampling.
void build_range_limit(Decompressor& d);
bool merged_upsampling_possible(Decompressor& d);

}  // namespace tarnel
