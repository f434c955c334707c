// The 64-bit reader's byte-wise takes, out of line.
#include "entropy/fast_reader.h"

namespace tarnel {

// Takes bytes one at a time, a stuffed 0xFF 0x00 as the data byte 0xFF, until the buffer is
// full, stopping in front of any other 0xFF and at the end of the source buffer.
void take_bytes(StepReader& f, uint64_t& buffer, int32_t& held) {
  while (held <= 56 && f.next_byte < f.end) {
    const uint8_t c = *f.next_byte;
    if (c == 0xFF) {
      if (f.end - f.next_byte < 2 || f.next_byte[1] != 0) break;
      f.next_byte += 2;
      f.stuffed = true;
    } else {
      f.next_byte++;
    }
    buffer |= uint64_t{c} << (56 - held);
    held += 8;
  }
}

void top_up(StepReader& f, uint64_t& buffer, int32_t& held) {
  if (held > 56) return;
  if (!take_word(f, buffer, held)) take_bytes(f, buffer, held);
}

}  // namespace tarnel
