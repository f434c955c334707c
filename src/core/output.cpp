// Output driving: start decompression, read output rows, finish.
#include "core/modules.h"
#include "errors/error_manager.h"

namespace tarnel {
namespace {

// Moves the decoder through its output states, from module creation through row delivery to the
// end of the datastream. When input is suspended, start_decompression and finish_decompression
// return false and can be called again, since api_state records which one-time steps are done. In
// this function PRESCAN means the pass is already prepared, and output_line keeps the statistics
// pass's place between calls.
bool setup_output_pass(Decompressor& d) {
  if (d.api_state != STATE_PRESCAN) {
    d.master->prepare_output_pass(d);
    d.output_line = 0;
    d.api_state = STATE_PRESCAN;
  }
  // Two-pass quantization: run the statistics pass over the whole image without delivering rows.
  while (d.master->dummy_pass) {
    while (d.output_line < d.scaled_height) {
      Dimension before = d.output_line;
      d.main_controller->deliver_rows(d, nullptr, d.output_line, 0);
      if (d.output_line == before) return false;  // suspended
    }
    d.master->end_output_pass(d);
    d.master->prepare_output_pass(d);
    d.output_line = 0;
  }
  d.api_state = STATE_SCANNING;
  return true;
}

}  // namespace

bool start_decompression(Decompressor& d) {
  if (d.api_state == STATE_READY) {
    // Must precede the state change, because compute_output_size, called inside, accepts only
    // STATE_READY.
    create_master_control(d);
    d.api_state = STATE_PRELOAD;
  }
  if (d.api_state == STATE_PRELOAD) {
    if (d.input_controller->multiscan) {
      // The whole image goes into the coefficient buffer before output begins.
      for (;;) {
        int r = d.input_controller->absorb_input(d);
        if (r == SUSPENDED) return false;
        if (r == REACHED_EOI) break;
      }
      d.output_scan = d.input_scan;
    }
  } else if (d.api_state != STATE_PRESCAN) {
    fatal(d, Msg::BadState, d.api_state);
  }
  return setup_output_pass(d);
}

Dimension read_rows(Decompressor& d, SampleArray rows, Dimension max_rows) {
  if (d.api_state != STATE_SCANNING) fatal(d, Msg::BadState, d.api_state);
  if (d.output_line >= d.scaled_height) {
    warn(d, Msg::TooManyScanlines);
    return 0;
  }
  Dimension count = 0;
  // Rows are counted from 0 within the caller's array, not from output_line. A count still 0
  // afterwards means no row was completed.
  d.main_controller->deliver_rows(d, rows, count, max_rows);
  d.output_line = static_cast<Dimension>(d.output_line + count);
  return count;
}

bool finish_decompression(Decompressor& d) {
  if (d.api_state == STATE_SCANNING) {
    if (d.output_line < d.scaled_height) fatal(d, Msg::TooFewScanlines);
    d.master->end_output_pass(d);
    // Set before the remaining input is read, so a repeated call after suspension does not end the
    // output pass twice.
    d.api_state = STATE_STOPPING;
  } else if (d.api_state != STATE_STOPPING) {
    fatal(d, Msg::BadState, d.api_state);
  }
  while (!d.input_controller->eoi_seen) {
    if (d.input_controller->absorb_input(d) == SUSPENDED) return false;
  }
  d.source->term(d);
  release_image(d);
  return true;
}

}  // namespace tarnel
