// The decompressor record, its companions, the shared types, states and limits, and the small
// stateless helpers that several modules use.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tarnel {

// ---- Shared scalar types -------------------------------------------------------------------

using Sample = uint8_t;
using SampleRow = Sample*;
using SampleArray = SampleRow*;
using SampleImage = SampleArray*;
using Coef = int16_t;
using CoefBlock = Coef[64];  // natural (row-major) order
using BlockRow = CoefBlock*;
using BlockArray = BlockRow*;
using Dimension = uint16_t;
using Int16 = int16_t;
using Int32 = int32_t;

constexpr int SAMPLE_MAX = 255;
constexpr int SAMPLE_CENTER = 128;
constexpr int BLOCK_AREA = 64;
constexpr int BLOCK_SIDE = 8;

// ---- Enumerations (16-bit values) ----------------------------------------------------------

enum class ColorSpace : int16_t {
  Unknown = 0,
  Grayscale = 1,
  RGB = 2,
  YCbCr = 3,
  CMYK = 4,
  YCCK = 5
};
enum class IdctMethod : int16_t { AccurateInt = 0, FastInt = 1, Float = 2 };
enum class DitherMode : int16_t { None = 0, Ordered = 1, FloydSteinberg = 2 };
enum class BufferMode : int16_t { PassThrough = 0, SaveSource = 1, FromSaved = 2, SaveAndPass = 3 };

// Input status, returned by absorb_input and scan_markers.
constexpr int SUSPENDED = 0;
constexpr int REACHED_SOS = 1;
constexpr int REACHED_EOI = 2;
// Callers that loop over absorb_input treat this as progress and call again; start_decompression,
// for one, leaves its loop only on SUSPENDED or REACHED_EOI.
constexpr int ROW_DONE = 3;
constexpr int SCAN_DONE = 4;

// Header status, returned by read_header (SUSPENDED is shared with the input status).
constexpr int HEADER_OK = 1;
// The two header values equal REACHED_SOS and REACHED_EOI, but read_header still translates them
// one by one and passes any other input status through unchanged, so SUSPENDED reaches the
// application as 0.
constexpr int HEADER_TABLES_ONLY = 2;

// ---- Limits --------------------------------------------------------------------------------

constexpr int MAX_COMPONENT_COUNT = 10;
constexpr int MAX_SCAN_COMPONENTS = 4;
constexpr int MAX_BLOCKS_PER_MCU = 10;
constexpr int QUANT_TABLE_SLOTS = 4;
constexpr int HUFF_TABLE_SLOTS = 4;
constexpr int ARITH_TABLE_SLOTS = 16;
constexpr int MAX_SAMPLING = 4;
constexpr unsigned MAX_DIMENSION = 65500;

// ---- API states ----------------------------------------------------------------------------

constexpr int16_t STATE_START = 200;
// The states let a call be repeated after suspension without redoing finished work. This one
// records that the input controller was reset and the source initialised, so a second read_header
// only goes on absorbing input.
constexpr int16_t STATE_IN_HEADER = 201;
// Entered at the first SOS, after the defaults are chosen. Settings belong here: earlier ones are
// overwritten, and start_decompression leaves this state once it has built the modules from them.
constexpr int16_t STATE_READY = 202;
constexpr int16_t STATE_PRELOAD = 203;
constexpr int16_t STATE_PRESCAN = 204;
constexpr int16_t STATE_SCANNING = 205;
constexpr int16_t STATE_STOPPING = 210;

// The interface version the application and the decoder must agree on.
constexpr int16_t INTERFACE_VERSION = 62;

// ---- Companion records ---------------------------------------------------------------------

struct QuantTable {
  uint16_t values[64];  // natural order
  bool emitted;
};

struct HuffTable {
  uint8_t counts[17];  // counts[k]: codes of length k, k = 1..16
  // Symbols are stored in order of increasing code length, so the counts say which belong
  // together: with counts[2] = 1 and counts[3] = 2, symbols[0] has a 2-bit code and symbols[1] and
  // symbols[2] have 3-bit codes.
  uint8_t symbols[256];
  bool emitted;
};

struct SavedMarker {
  SavedMarker* next;
  uint8_t code;
  uint16_t full_length;
  uint16_t saved_length;
  uint8_t* data;
};

struct ComponentInfo {
  int16_t id;
  int16_t index;
  int16_t h_sampling;
  int16_t v_sampling;
  int16_t quant_slot;
  int16_t dc_slot;
  int16_t ac_slot;
  Dimension width_blocks;
  Dimension height_blocks;
  // Side of the square the IDCT produces from one 8x8 block: 1, 2, 4 or 8. compute_output_size
  // sets it, and it may differ between components of one image.
  int16_t block_output_size;
  Dimension sampled_width;
  Dimension sampled_height;
  bool needed;
  int16_t mcu_width;
  int16_t mcu_height;
  int16_t mcu_blocks;
  int16_t mcu_sample_width;
  int16_t edge_mcu_width;
  int16_t edge_mcu_height;
  QuantTable* latched_quant;
  void* idct_table;
};

struct ErrorManager;
struct MemoryManager;
struct SourceManager;
struct MasterControl;
struct MainController;
struct CoefController;
struct PostController;
struct InputController;
struct MarkerReader;
struct EntropyDecoder;
struct InverseDct;
struct Upsampler;
struct ColorConverter;
struct ColorQuantizer;

// ---- The decompressor record ---------------------------------------------------------------

struct Decompressor {
  ErrorManager* error_manager;
  MemoryManager* memory;
  void* progress_hook;
  void* user_data;
  bool is_decoder;
  int16_t api_state;

  // Must be null before the first attach_stdio_source, which allocates a permanent source only
  // then and reuses the existing one for later streams.
  SourceManager* source;

  Dimension frame_width;
  Dimension frame_height;
  int16_t component_count;
  ColorSpace file_color_space;

  ColorSpace output_color_space;
  // RGB output pixels in the order blue, green, red (the BMP and Targa writers ask for it when
  // they store the pixels as they come); ignored when quantizing, which reads red, green, blue.
  bool bgr_order;
  uint16_t scale_numerator;
  uint16_t scale_denominator;
  double gamma;
  bool buffered_mode;
  bool raw_output;
  IdctMethod idct_method;
  bool smooth_upsampling;
  bool block_smoothing;
  bool quantize;
  DitherMode dither;
  bool two_pass_quant;
  int16_t color_target;
  // select_modules clears these three unless both quantize and buffered_mode are set, then turns
  // on the one that the colormap and two_pass_quant call for.
  bool allow_one_pass_quant;
  bool allow_external_quant;
  bool allow_two_pass_quant;

  Dimension scaled_width;
  Dimension scaled_height;
  int16_t output_color_components;
  // This is 1 when quantizing, since each pixel is then a single colormap index; otherwise it
  // equals output_color_components.
  int16_t output_pixel_components;
  int16_t preferred_rows;

  int16_t colormap_size;
  SampleArray colormap;

  // Counts the rows finished in the current pass. It also advances during the statistics pass,
  // which delivers nothing, and setup_output_pass sets it back to 0 before real output.
  Dimension output_line;

  int16_t input_scan;
  Dimension input_block_row;
  int16_t output_scan;
  Dimension output_block_row;

  int16_t (*coef_progress)[64];  // per component index: Al of the last scan per zigzag position

  QuantTable* quant_tables[QUANT_TABLE_SLOTS];
  HuffTable* dc_huffman_tables[HUFF_TABLE_SLOTS];
  HuffTable* ac_huffman_tables[HUFF_TABLE_SLOTS];

  int16_t sample_precision;
  ComponentInfo* components;
  bool progressive;
  bool arithmetic;
  uint8_t arith_dc_lower[ARITH_TABLE_SLOTS];
  uint8_t arith_dc_upper[ARITH_TABLE_SLOTS];
  uint8_t arith_ac_threshold[ARITH_TABLE_SLOTS];
  uint16_t restart_interval;

  bool has_jfif;
  uint8_t jfif_major;
  uint8_t jfif_minor;
  uint8_t density_units;
  uint16_t x_density;
  uint16_t y_density;
  bool has_adobe;
  uint8_t adobe_transform;
  bool ccir601_sampling;

  SavedMarker* saved_markers;

  int16_t max_h_sampling;
  int16_t max_v_sampling;
  int16_t min_block_output_size;
  Dimension total_block_rows;
  Sample* range_limit;  // points 256 bytes into the table, so it can be indexed from -256

  int16_t scan_component_count;
  ComponentInfo* scan_components[MAX_SCAN_COMPONENTS];
  Dimension mcus_per_row;
  Dimension mcu_rows;
  int16_t blocks_per_mcu;
  int16_t mcu_block_component[MAX_BLOCKS_PER_MCU];
  int16_t Ss, Se, Ah, Al;

  int16_t pending_marker;

  // Each pointer refers to the interface record at the start of a module's larger private struct.
  // The input controller must be in place before read_header, while the master control and the
  // output modules are created in start_decompression.
  MasterControl* master;
  MainController* main_controller;
  CoefController* coef_controller;
  PostController* post_controller;
  InputController* input_controller;
  MarkerReader* marker_reader;
  EntropyDecoder* entropy_decoder;
  InverseDct* inverse_dct;
  Upsampler* upsampler;
  ColorConverter* color_converter;
  ColorQuantizer* color_quantizer;
};

// ---- Natural-order table -------------------------------------------------------------------

// Zigzag position -> natural index, plus 16 extra entries of 63 so that a run overshooting the
// end of a block on corrupt data still lands inside the block.
extern const int16_t zigzag_to_natural[80];

// ---- Lifecycle -----------------------------------------------------------------------------

void create_decompressor(Decompressor& d, int version, size_t record_size);
void destroy_decompressor(Decompressor& d);
void release_image(Decompressor& d);
QuantTable* new_quant_table(Decompressor& d);
HuffTable* new_huff_table(Decompressor& d);

// ---- Shared helpers ------------------------------------------------------------------------

inline int32_t ceil_divide(int32_t a, int32_t b) {
  // For a >= 0 and b > 0, adding b - 1 makes the truncating division round up: 101 over 2 gives
  // 102 / 2 = 51, while 100 over 2 gives 101 / 2 = 50. The sum must fit in 32 bits.
  return (a + b - 1) / b;
}
// Rounds a non-negative a up to a multiple of a positive b. For 13 and 8, t is 20 and 20 - 4 = 16;
// for 16 and 8, t is 23 and 23 - 7 = 16, so exact multiples stay put.
inline int32_t round_to_multiple(int32_t a, int32_t b) {
  int32_t t = a + b - 1;
  return t - (t % b);
}
void copy_rows(SampleArray source, int source_row, SampleArray dest, int dest_row, int row_count,
               Dimension width);
void copy_blocks(BlockRow source_row, BlockRow dest_row, Dimension block_count);
void clear_bytes(void* target, size_t byte_count);

}  // namespace tarnel
