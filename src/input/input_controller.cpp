// The input controller: runs the marker reader between scans and hands scan data to the
// coefficient controller; sets up the frame geometry at the first SOS and the MCU geometry of
// every scan, and latches each component's quantization table at its first scan.
#include <cstring>

#include "core/modules.h"
#include "errors/error_manager.h"
#include "memory/memory_manager.h"

namespace tarnel {
namespace {

struct InputControllerState {
  InputController pub;  // must stay first
  bool before_first_scan;
};

InputControllerState& self(Decompressor& d) {
  return module_self<InputControllerState>(d.input_controller);
}

Dimension ceil_dimension(int32_t a, int32_t b) {
  return static_cast<Dimension>(ceil_divide(a, b));
}

// 17 × 9 at 4:2:0 (Y 2×2, Cb and Cr 1×1): Y is 3 × 2 blocks and 17 × 9 samples, chroma 2 × 1
// blocks and 9 × 5 samples, and the image is one block row high.
void setup_frame(Decompressor& d) {
  if (d.frame_height > MAX_DIMENSION || d.frame_width > MAX_DIMENSION) {
    fatal(d, Msg::ImageTooBig, MAX_DIMENSION);
  }
  if (d.sample_precision != 8) fatal(d, Msg::BadPrecision, d.sample_precision);
  if (d.component_count > MAX_COMPONENT_COUNT) {
    fatal(d, Msg::TooManyComponents, d.component_count, MAX_COMPONENT_COUNT);
  }

  d.max_h_sampling = 1;
  d.max_v_sampling = 1;
  for (int i = 0; i < d.component_count; ++i) {
    const ComponentInfo& c = d.components[i];
    if (c.h_sampling < 1 || c.h_sampling > MAX_SAMPLING || c.v_sampling < 1 ||
        c.v_sampling > MAX_SAMPLING) {
      fatal(d, Msg::BogusSamplingFactors);
    }
    if (c.h_sampling > d.max_h_sampling) d.max_h_sampling = c.h_sampling;
    if (c.v_sampling > d.max_v_sampling) d.max_v_sampling = c.v_sampling;
  }

  d.min_block_output_size = BLOCK_SIDE;
  const int32_t width = d.frame_width;
  const int32_t height = d.frame_height;
  for (int i = 0; i < d.component_count; ++i) {
    ComponentInfo& c = d.components[i];
    c.block_output_size = BLOCK_SIDE;
    c.width_blocks = ceil_dimension(width * c.h_sampling, d.max_h_sampling * BLOCK_SIDE);
    c.height_blocks = ceil_dimension(height * c.v_sampling, d.max_v_sampling * BLOCK_SIDE);
    c.sampled_width = ceil_dimension(width * c.h_sampling, d.max_h_sampling);
    c.sampled_height = ceil_dimension(height * c.v_sampling, d.max_v_sampling);
    c.needed = true;
    c.latched_quant = nullptr;
  }
  d.total_block_rows = ceil_dimension(height, d.max_v_sampling * BLOCK_SIDE);

  // More than one scan is needed unless the first scan holds every frame component. Counting
  // is not enough: a first scan that names component 1 twice and never names component 2 has as
  // many entries as the frame has components, yet leaves component 2 for a later scan.
  bool in_scan[MAX_COMPONENT_COUNT] = {};
  for (int i = 0; i < d.scan_component_count; ++i) in_scan[d.scan_components[i]->index] = true;
  bool all_present = true;
  for (int i = 0; i < d.component_count; ++i) all_present = all_present && in_scan[i];
  self(d).pub.multiscan = d.progressive || !all_present;
}

// In the 17 × 9 4:2:0 frame an interleaved scan has 2 × 1 MCUs of 6 blocks (Y, Y, Y, Y, Cb,
// Cr); Y alone is scanned as 3 × 2 one-block MCUs.
void setup_scan(Decompressor& d) {
  if (d.scan_component_count == 1) {
    ComponentInfo& c = *d.scan_components[0];
    d.mcus_per_row = c.width_blocks;
    d.mcu_rows = c.height_blocks;
    c.mcu_width = 1;
    c.mcu_height = 1;
    c.mcu_blocks = 1;
    c.mcu_sample_width = c.block_output_size;
    c.edge_mcu_width = 1;
    const int rest = c.height_blocks % c.v_sampling;
    c.edge_mcu_height = static_cast<int16_t>(rest == 0 ? c.v_sampling : rest);
    d.blocks_per_mcu = 1;
    d.mcu_block_component[0] = 0;
    return;
  }

  if (d.scan_component_count < 1 || d.scan_component_count > MAX_SCAN_COMPONENTS) {
    fatal(d, Msg::TooManyComponents, d.scan_component_count, MAX_SCAN_COMPONENTS);
  }
  d.mcus_per_row = ceil_dimension(d.frame_width, d.max_h_sampling * BLOCK_SIDE);
  d.mcu_rows = ceil_dimension(d.frame_height, d.max_v_sampling * BLOCK_SIDE);
  d.blocks_per_mcu = 0;
  for (int ci = 0; ci < d.scan_component_count; ++ci) {
    ComponentInfo& c = *d.scan_components[ci];
    c.mcu_width = c.h_sampling;
    c.mcu_height = c.v_sampling;
    c.mcu_blocks = static_cast<int16_t>(c.mcu_width * c.mcu_height);
    c.mcu_sample_width = static_cast<int16_t>(c.mcu_width * c.block_output_size);
    const int rest_w = c.width_blocks % c.mcu_width;
    c.edge_mcu_width = static_cast<int16_t>(rest_w == 0 ? c.mcu_width : rest_w);
    const int rest_h = c.height_blocks % c.mcu_height;
    c.edge_mcu_height = static_cast<int16_t>(rest_h == 0 ? c.mcu_height : rest_h);
    if (d.blocks_per_mcu + c.mcu_blocks > MAX_BLOCKS_PER_MCU) {
      fatal(d, Msg::SamplingTooLargeForMcu);
    }
    for (int k = 0; k < c.mcu_blocks; ++k) {
      d.mcu_block_component[d.blocks_per_mcu++] = static_cast<int16_t>(ci);
    }
  }
}

// A component keeps the table it had at its first scan: a DQT between scans that redefines the
// slot only reaches components that have not yet appeared in a scan.
void copy_scan_quant_tables(Decompressor& d) {
  for (int ci = 0; ci < d.scan_component_count; ++ci) {
    ComponentInfo& c = *d.scan_components[ci];
    if (c.latched_quant != nullptr) continue;
    const int n = c.quant_slot;
    if (n < 0 || n >= QUANT_TABLE_SLOTS || d.quant_tables[n] == nullptr) {
      fatal(d, Msg::NoQuantTable, n);
    }
    auto* copy = static_cast<QuantTable*>(d.memory->get_small(d, POOL_IMAGE, sizeof(QuantTable)));
    std::memcpy(copy, d.quant_tables[n], sizeof(QuantTable));
    c.latched_quant = copy;
  }
}

void input_controller_begin_input_pass(Decompressor& d) {
  setup_scan(d);
  copy_scan_quant_tables(d);
  d.entropy_decoder->begin_pass(d);
  d.coef_controller->begin_input_pass(d);
  self(d).pub.absorb_input = d.coef_controller->absorb_data;
}

int input_controller_process_markers(Decompressor& d);

void input_controller_end_input_pass(Decompressor& d) {
  self(d).pub.absorb_input = input_controller_process_markers;
}

int input_controller_process_markers(Decompressor& d) {
  InputControllerState& ic = self(d);
  if (ic.pub.eoi_seen) return REACHED_EOI;
  const int r = d.marker_reader->scan_markers(d);
  if (r == REACHED_SOS) {
    if (ic.before_first_scan) {
      // The first scan itself is started by master control when decompression begins.
      setup_frame(d);
      ic.before_first_scan = false;
    } else {
      if (!ic.pub.multiscan) fatal(d, Msg::EoiExpected);
      input_controller_begin_input_pass(d);
    }
  } else if (r == REACHED_EOI) {
    ic.pub.eoi_seen = true;
    if (ic.before_first_scan) {
      // Without any SOF the datastream only carries tables, which is allowed.
      if (d.marker_reader->seen_sof) fatal(d, Msg::SofNoSos);
    } else if (d.output_scan > d.input_scan) {
      d.output_scan = d.input_scan;
    }
  }
  return r;
}

void input_controller_reset(Decompressor& d) {
  InputControllerState& ic = self(d);
  ic.pub.absorb_input = input_controller_process_markers;
  ic.pub.multiscan = false;
  ic.pub.eoi_seen = false;
  ic.before_first_scan = true;
  d.error_manager->reset(d);
  d.marker_reader->reset(d);
  d.coef_progress = nullptr;
}

}  // namespace

void create_input_controller(Decompressor& d) {
  auto* ic = alloc_small<InputControllerState>(d, POOL_PERMANENT);
  d.input_controller = &ic->pub;
  ic->pub.absorb_input = input_controller_process_markers;
  ic->pub.reset = input_controller_reset;
  ic->pub.begin_input_pass = input_controller_begin_input_pass;
  ic->pub.end_input_pass = input_controller_end_input_pass;
  ic->pub.multiscan = false;
  ic->pub.eoi_seen = false;
  ic->before_first_scan = true;
}

}  // namespace tarnel
