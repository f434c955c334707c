// The marker reader's private record and the pieces its files share: the byte cursor that every
// marker parser reads through, and the parsers and processors reached from the dispatch table.
#pragma once

#include <cstdint>

#include "core/decompressor.h"
#include "core/modules.h"

namespace tarnel {

constexpr int APP_MARKER_COUNT = 16;
constexpr int MARKER_APP0 = 0xE0;
constexpr int MARKER_APP14 = 0xEE;
constexpr int MARKER_COM = 0xFE;
constexpr int MARKER_RST0 = 0xD0;

struct MarkerReaderState {
  MarkerReader pub;  // must stay first
  MarkerProcessor com_processor;
  MarkerProcessor app_processors[APP_MARKER_COUNT];
  uint16_t com_length_limit;
  uint16_t app_length_limits[APP_MARKER_COUNT];
  SavedMarker* current_saved;  // the marker whose save was suspended, else none
  uint16_t bytes_saved;        // data bytes of current_saved already stored
};

inline MarkerReaderState& marker_state(Decompressor& d) {
  return module_self<MarkerReaderState>(d.marker_reader);
}

// A local copy of the source's read position. A parser reads through it and commits (copies the
// position back to the source) only once its whole segment is read, so a parser that runs out of
// input returns false with nothing consumed and is simply run again later from the same byte.
class ByteCursor {
 public:
  explicit ByteCursor(Decompressor& d)
      : d_(d), next_(d.source->next_byte), left_(d.source->bytes_left) {}

  // Makes at least one byte available; false when the source suspends.
  bool ensure() {
    if (left_ != 0) return true;
    if (!d_.source->fill_buffer(d_)) return false;
    next_ = d_.source->next_byte;
    left_ = d_.source->bytes_left;
    return true;
  }
  bool byte(int& value) {
    if (!ensure()) return false;
    value = *next_++;
    --left_;
    return true;
  }
  // A big-endian 16-bit value: 0x01 0x02 reads as 258.
  bool word(int32_t& value) {
    int high = 0;
    int low = 0;
    if (!byte(high) || !byte(low)) return false;
    value = (high << 8) | low;
    return true;
  }
  void commit() {
    d_.source->next_byte = next_;
    d_.source->bytes_left = left_;
  }
  // Direct access for bulk copies, valid after ensure().
  const uint8_t*& next() { return next_; }
  uint16_t& left() { return left_; }

 private:
  Decompressor& d_;
  const uint8_t* next_;
  uint16_t left_;
};

// Finds the next marker after the current position, counting skipped garbage; stores its code in
// pending_marker. False when the source suspends.
bool scan_to_marker(Decompressor& d);
bool skip_segment(Decompressor& d);

// Table and application markers.
bool parse_dht(Decompressor& d);
bool parse_dqt(Decompressor& d);
bool parse_dri(Decompressor& d);
bool peek_app_header(Decompressor& d);
bool store_marker(Decompressor& d);
void inspect_jfif(Decompressor& d, const uint8_t* data, uint16_t data_bytes, int32_t remaining);
void inspect_adobe(Decompressor& d, const uint8_t* data, uint16_t data_bytes, int32_t remaining);

// Restart markers.
bool marker_reader_expect_restart(Decompressor& d);

}  // namespace tarnel
