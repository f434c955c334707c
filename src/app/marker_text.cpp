// Shows the text of comment and APP12 markers next to the trace lines.
#include "app/marker_text.h"

#include <cstdio>

#include "core/modules.h"
#include "errors/error_manager.h"

namespace tarnel {
namespace {

std::FILE* text_stream = nullptr;  // null: the standard error stream

int next_marker_byte(Decompressor& d) {
  SourceManager& src = *d.source;
  // More data is requested only when the buffer is empty. A refusal is fatal because a half-read
  // segment keeps no state to resume from.
  if (src.bytes_left == 0 && !src.fill_buffer(d)) fatal(d, Msg::CannotSuspend);
  src.bytes_left--;
  return *src.next_byte++;
}

}  // namespace

void set_marker_text_stream(std::FILE* stream) {
  text_stream = stream;
}

bool show_marker_text(Decompressor& d) {
  std::FILE* out = text_stream != nullptr ? text_stream : stderr;
  bool shown = d.error_manager->trace_level >= 1;
  // The length is big-endian and counts its own two bytes: 0x00 0x0A gives 10, so 8 text bytes
  // follow.
  int32_t length = next_marker_byte(d) << 8;
  length += next_marker_byte(d);
  length -= 2;
  if (shown) {
    if (d.pending_marker == 0xFE) {
      std::fprintf(out, "Comment, length %ld:\n", static_cast<long>(length));
    } else {
      std::fprintf(out, "APP%d, length %ld:\n", d.pending_marker - 0xE0, static_cast<long>(length));
    }
  }
  int previous = 0;
  // Bytes are consumed even when nothing is shown, so that the source ends up just past the
  // segment.
  for (; length > 0; --length) {
    int c = next_marker_byte(d);
    if (shown) {
      if (c == '\r') {
        std::fputc('\n', out);
      } else if (c == '\n') {
        // A CR has already printed the line break, so CR LF gives one break and a lone LF gives
        // its own.
        if (previous != '\r') std::fputc('\n', out);
      } else if (c == '\\') {
        std::fputs("\\\\", out);
      } else if (c >= 32 && c <= 126) {
        std::fputc(c, out);
      } else {
        std::fprintf(out, "\\%03o", c);
      }
    }
    previous = c;
  }
  if (shown) std::fputc('\n', out);
  return true;
}

}  // namespace tarnel
