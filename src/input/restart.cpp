// Restart markers: checking the expected RSTn at each restart boundary, and the default
// recovery when another marker stands there.
#include "errors/error_manager.h"
#include "input/marker_reader_private.h"

namespace tarnel {
namespace {

constexpr int ACTION_TAKE = 1;     // take the marker as the expected restart
constexpr int ACTION_DISCARD = 2;  // drop it and look for the next marker
constexpr int ACTION_LEAVE = 3;    // leave it pending for whoever deals with it later

// Expecting RST3: RST4 or RST5 (one or two lost) and any non-restart marker from 0xC0 up are
// left pending; RST2, RST1 (earlier ones) and codes below 0xC0 are discarded; RST3 itself and
// RST6, RST7, RST0 (three or more away) are taken as the expected marker.
int recovery_action(int marker, int desired) {
  if (marker < 0xC0) return ACTION_DISCARD;
  if (marker < MARKER_RST0 || marker > MARKER_RST0 + 7) return ACTION_LEAVE;
  const int n = marker - MARKER_RST0;
  if (n == ((desired + 1) & 7) || n == ((desired + 2) & 7)) return ACTION_LEAVE;
  if (n == ((desired + 7) & 7) || n == ((desired + 6) & 7)) return ACTION_DISCARD;
  return ACTION_TAKE;
}

}  // namespace

bool marker_reader_expect_restart(Decompressor& d) {
  MarkerReader& mr = *d.marker_reader;
  if (d.pending_marker == 0 && !scan_to_marker(d)) return false;
  if (d.pending_marker == MARKER_RST0 + mr.next_restart) {
    trace(d, 3, Msg::RestartMarker, mr.next_restart);
    d.pending_marker = 0;
  } else if (!d.source->resync(d, mr.next_restart)) {
    return false;
  }
  mr.next_restart = static_cast<int16_t>((mr.next_restart + 1) & 7);
  return true;
}

bool default_resync(Decompressor& d, int desired) {
  int marker = d.pending_marker;
  warn(d, Msg::WrongRestartMarker, marker, desired);
  for (;;) {
    const int action = recovery_action(marker, desired);
    trace(d, 4, Msg::RecoveryAction, marker, action);
    switch (action) {
      case ACTION_TAKE:
        d.pending_marker = 0;
        return true;
      case ACTION_DISCARD:
        if (!scan_to_marker(d)) return false;
        marker = d.pending_marker;
        break;
      default:
        return true;
    }
  }
}

}  // namespace tarnel
