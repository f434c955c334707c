// Shows the text of comment and APP12 markers next to the trace lines.
#include "app/marker_text.h"

#include <cstdio>

#include "core/modules.h"
#include "errors/error_manager.h"

namespace tarnel {
namespace {

// Takes one byte from the source, refilling the buffer first when it is empty. A source that
// cannot deliver more at once ends in a fatal error, because the caller keeps no state from which
// it could resume halfway through a segment.
int next_marker_byte(Decompressor& d) {
  SourceManager& src = *d.source;
  if (src.bytes_left == 0 && !src.fill_buffer(d)) fatal(d, Msg::CannotSuspend);
  src.bytes_left--;
  return *src.next_byte++;
}

}  // namespace

bool show_marker_text(Decompressor& d) {
  bool shown = d.error_manager->trace_level >= 1;
  int32_t length = next_marker_byte(d) << 8;
  length += next_marker_byte(d);
  // The stored length counts its own two bytes: 0x00 0x07 leaves 5 bytes of text. A stored length
  // below 2 turns negative here and the loop reads nothing.
  length -= 2;
  if (shown) {
    if (d.pending_marker == 0xFE) {
      std::fprintf(stderr, "Comment, length %ld:\n", static_cast<long>(length));
    } else {
      std::fprintf(stderr, "APP%d, length %ld:\n", d.pending_marker - 0xE0,
                   static_cast<long>(length));
    }
  }
  int previous = 0;
  // The text is consumed even when it is not shown, so that the source ends up just past the
  // segment.
  for (; length > 0; --length) {
    int c = next_marker_byte(d);
    if (shown) {
      if (c == '\r') {
        std::fputc('\n', stderr);
      } else if (c == '\n') {
        // A CR LF pair gives one line break, since the CR has already printed it.
        if (previous != '\r') std::fputc('\n', stderr);
      } else if (c == '\\') {
        std::fputs("\\\\", stderr);
      } else if (c >= 32 && c <= 126) {
        std::fputc(c, stderr);
      } else {
        std::fprintf(stderr, "\\%03o", c);
      }
    }
    previous = c;
  }
  if (shown) std::fputc('\n', stderr);
  return true;
}

}  // namespace tarnel
