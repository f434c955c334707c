// The test datastream builder: writes complete JPEG datastreams for the test suite, from quantized
// coefficients given per component (so a test knows exactly what a decoder must recover) or from
// image planes (forward DCT, quantization, optional colour transform).
//
//   JpegPlan plan = JpegPlan::color(17, 9, Sampling::s420);   // YCbCr, JFIF marker
//   plan.restart_interval = 1;
//   Coefficients coefs = pattern_coefficients(plan);          // or any blocks you choose
//   BuiltJpeg jpeg = build_jpeg(plan, coefs);
//   // jpeg.bytes: the datastream; jpeg.layout: where every marker, scan and RST is.
//
// Block grids. Component c has width_blocks x height_blocks real blocks (T.81:
// ceil(ceil(W * h / h_max) / 8) across) and, in an interleaved scan, a grid padded to whole MCUs
// (padded_width_blocks = MCUs across * h). Coefficient input per component may be either size:
// a real-size grid is padded with all-zero dummy blocks; a padded-size grid is used as given.
// Non-interleaved scans code only the real blocks. Decoders never display dummy blocks.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "fdct.h"
#include "huffman_encoder.h"
#include "segment_writer.h"

namespace tarnel::testing {

struct ComponentPlan {
  int id = 1;
  int h = 1, v = 1;
  int quant_slot = 0;
  int dc_slot = 0, ac_slot = 0;  // default Huffman slots of the component's scans
};

enum class HuffmanMode {
  Standard,  // the K.3 tables (slot 0 luminance, other slots chrominance); a scan that needs a
             // symbol they lack (EOB runs, large categories) gets an optimal table for that slot
  Optimal,   // an optimal table per slot per scan
};

struct ScanPlan {
  std::vector<int> components;  // frame component indices (not ids), in scan order
  int Ss = 0, Se = 63, Ah = 0, Al = 0;
  // Optional per-scan Huffman slots, one per scan component; empty: the components' own.
  std::vector<int> dc_slots, ac_slots;
  // Optional component selectors written in the SOS instead of the components' ids (one per
  // scan component; an id the frame lacks for refusal tests). The coding is unaffected.
  std::vector<int> component_ids;
  std::optional<HuffmanMode> huffman;  // overrides JpegPlan::huffman for this scan
  // A new restart interval from this scan on: a DRI is written before the scan when it differs
  // from the interval in force (JpegPlan::restart_interval at the start).
  std::optional<int> restart_interval;
};
// scan({0, 1, 2}) is a full sequential scan; scan({0}, 1, 5, 0, 2) an AC first scan.
inline ScanPlan scan(std::vector<int> components, int Ss = 0, int Se = 63, int Ah = 0, int Al = 0) {
  ScanPlan s;
  s.components = std::move(components);
  s.Ss = Ss, s.Se = Se, s.Ah = Ah, s.Al = Al;
  return s;
}

struct QuantTableDef {
  std::array<uint16_t, 64> values{};  // natural order
  int precision = 0;                  // 0: 8-bit DQT entries, 1: 16-bit
};

// Where an extra segment goes.
struct Placement {
  enum Kind { AfterSoi, BeforeFrame, BeforeScan, BeforeEoi };
  Kind kind = BeforeFrame;
  int scan = 0;  // BeforeScan: before the SOS of this scan (0: between SOF and the first SOS)
};
inline Placement after_soi() {
  return {Placement::AfterSoi, 0};
}  // before JFIF/Adobe too
inline Placement before_frame() {
  return {Placement::BeforeFrame, 0};
}
inline Placement before_scan(int k) {
  return {Placement::BeforeScan, k};
}
inline Placement before_eoi() {
  return {Placement::BeforeEoi, 0};
}

struct ExtraSegment {
  Placement at;
  // Complete marker segment(s), e.g. from com_segment(), dqt_segment(), dri_segment(); each
  // gets JpegPlan::marker_fill and a Layout entry. Bytes from the first one that does not parse
  // as a segment on are written as they are (garbage between segments).
  Bytes bytes;
};

enum class ColorTransform { None, RgbToYcbcr, CmykToYcck };

enum class Sampling { s444, s422, s420, s411, s440 };

struct JpegPlan {
  // Frame. 0xC0/0xC1 are coded sequentially, 0xC2 progressively; any other code is written as
  // given (header-only refusal tests) with the data coded as for 0xC0, or 0xC2 for the
  // progressive codes 0xC6, 0xCA, 0xCE.
  uint8_t frame_marker = marker::SOF0;
  int precision = 8;          // written as given; the coding is always the 8-bit one
  int width = 0, height = 0;  // 0..65535
  std::vector<ComponentPlan> components;

  // Quantization tables per slot; a slot that a component names but that is empty here gets the
  // standard table at quality 75 (luminance for slot 0, chrominance otherwise).
  std::array<std::optional<QuantTableDef>, 4> quant_tables;
  bool write_dqt = true;  // false: no DQT at all (undefined-table tests)

  HuffmanMode huffman = HuffmanMode::Standard;
  int restart_interval = 0;  // MCUs per interval, written as a DRI before the frame when non-zero

  // Scans; empty: the default for the frame (default_scans()).
  std::vector<ScanPlan> scans;

  // Markers. JFIF and Adobe segments go right after SOI (JFIF first).
  std::optional<JfifInfo> jfif;
  std::optional<AdobeInfo> adobe;
  std::vector<ExtraSegment> extra;
  int marker_fill = 0;  // 0xFF fill bytes before every marker after SOI other than RSTn
  int rst_fill = 0;     // 0xFF fill bytes before every RSTn

  // true: write the headers up to and including the first SOS, then EOI; no coefficients needed.
  // Such streams may also have no components, sampling factors of 0 and quantization slots
  // above 3 (no DQT is written for those).
  bool headers_only = false;

  bool progressive() const;
  int max_h() const;
  int max_v() const;

  // Gray (id 1) and YCbCr (ids 1, 2, 3; luma quantization and Huffman slot 0, chroma slot 1)
  // with JFIF, or CMYK (ids 1..4, all slot 0) with Adobe; standard quality-75 tables.
  static JpegPlan gray(int width, int height);
  static JpegPlan color(int width, int height, Sampling sampling = Sampling::s420);
  static JpegPlan cmyk(int width, int height);  // ids 1..4, 1x1, Adobe transform 0
};

// Sets frame_marker and scans for a progressive frame with the default script.
void make_progressive(JpegPlan& plan);

struct ComponentGeometry {
  int width_samples = 0, height_samples = 0;  // ceil(W * h / h_max), ceil(H * v / v_max)
  int width_blocks = 0, height_blocks = 0;    // real blocks: ceil(samples / 8)
  int padded_width_blocks = 0, padded_height_blocks = 0;  // whole interleaved MCUs
  int real_blocks() const { return width_blocks * height_blocks; }
  int padded_blocks() const { return padded_width_blocks * padded_height_blocks; }
};
ComponentGeometry component_geometry(const JpegPlan& plan, int component);
int mcus_across(const JpegPlan& plan);  // ceil(W / (8 * h_max))
int mcus_down(const JpegPlan& plan);    // ceil(H / (8 * v_max))

// Per component (frame order), row-major blocks; real or padded size (see the top of the file).
using Coefficients = std::vector<std::vector<Block>>;

// The scans written when JpegPlan::scans is empty. Sequential: one interleaved scan when the
// frame has at most 4 components and at most 10 blocks per MCU, else one scan per component.
// Progressive: DC first with Al = 1 (interleaved in groups as large as the limits allow);
// per component AC 1..5 and 6..63 with Al = 2, AC 1..63 refinements Ah 2 -> Al 1 and
// Ah 1 -> Al 0; then the DC refinement Ah 1 -> Al 0. Every coefficient ends complete.
std::vector<ScanPlan> default_scans(const JpegPlan& plan);
// JpegPlan::scans, or default_scans() when it is empty.
std::vector<ScanPlan> effective_scans(const JpegPlan& plan);

// Positions in a built datastream. Offsets are from the start of the bytes.
struct MarkerPos {
  size_t begin = 0;   // first byte, including 0xFF fill bytes before the marker
  size_t offset = 0;  // the 0xFF directly before the marker code
  size_t end = 0;     // one past the segment
  uint8_t code = 0;
};
struct ScanLayout {
  size_t sos_index = 0;        // index of its SOS in Layout::markers
  size_t data_begin = 0;       // first entropy-coded byte (right after the SOS segment)
  size_t data_end = 0;         // one past the last byte of the scan data, RST markers included
  std::vector<MarkerPos> rst;  // restart markers inside the data, in order
};
struct Layout {
  std::vector<MarkerPos> markers;  // every marker outside entropy-coded data, in file order
  std::vector<ScanLayout> scans;
  // Index in `markers` of the n-th marker with this code; throws if there is none.
  size_t find(uint8_t code, int n = 0) const;
};

struct BuiltJpeg {
  Bytes bytes;
  Layout layout;
};

// Writes the datastream. Throws std::invalid_argument for inputs it cannot code (a coefficient
// grid of the wrong size, a value out of range, a scan naming a missing component, ...).
BuiltJpeg build_jpeg(const JpegPlan& plan, const Coefficients& coefficients);

// Image input: one plane of width x height samples per component (before the colour transform:
// RGB or CMYK when `transform` asks for one).
struct Image {
  int width = 0, height = 0;
  std::vector<std::vector<uint8_t>> planes;
};
// Colour transform, downsampling to each component's sampling, edge replication to the padded
// block grid, forward DCT and quantization with the plan's tables: the coefficients build_jpeg
// would code. Padded-size grids.
Coefficients image_coefficients(const JpegPlan& plan, const Image& image,
                                ColorTransform transform = ColorTransform::None);
BuiltJpeg build_jpeg(const JpegPlan& plan, const Image& image,
                     ColorTransform transform = ColorTransform::None);

// What an exact decoder would produce before upsampling and colour conversion: per component
// (frame order) a plane of width_samples x height_samples, from the real blocks dequantized with
// the plan's tables, put through a floating-point inverse DCT, rounded and clamped to 0..255.
// The reference for sample tolerances.
std::vector<std::vector<uint8_t>> reference_component_samples(const JpegPlan& plan,
                                                              const Coefficients& coefficients);

// The quantization table build_jpeg writes for a slot (given or default).
QuantTableDef quant_table_for(const JpegPlan& plan, int slot);

// What an ideal decoder holds after the plan's scans (effective_scans), per component, real-size
// grids: sequential scans deliver whole blocks; a progressive first scan delivers each coefficient
// with its low Al bits dropped (DC: arithmetic shift; AC: magnitude shifted, sign kept), and each
// refinement one more bit. Throws std::invalid_argument for a script that does not follow the
// progression (a refinement whose Ah is not the coefficient's last Al, a second first scan).
Coefficients expected_coefficients_after(const JpegPlan& plan, const Coefficients& coefficients);

// All-zero real-size grids, to be filled by the test.
Coefficients zero_coefficients(const JpegPlan& plan);

// Deterministic non-trivial coefficients for every real block (zero dummy blocks): DC varying
// by block, a few AC values of both signs, some long zero runs, some blocks all-zero AC.
Coefficients pattern_coefficients(const JpegPlan& plan, uint32_t seed = 1);

// A smooth synthetic picture: gradients, a disc and a bar; `channels` planes (3: RGB).
Image synthetic_image(int width, int height, int channels = 3);

// The bundled examples/baseline.jpg and examples/progressive.jpg: the synthetic picture at
// 96 x 64, YCbCr 4:2:0, quality 85, JFIF; baseline with the standard tables, or progressive with
// the default script and optimal tables.
BuiltJpeg build_example(bool progressive);

}  // namespace tarnel::testing
