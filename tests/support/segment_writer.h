// Byte-level writer for JPEG datastreams, and the marker segments the builder emits.
//
// Every helper returns a complete segment: 0xFF, the marker code, then (for markers with
// parameters) the 16-bit length field and the parameters. Tests use these directly to hand-craft
// malformed streams (bad lengths, impossible tables) that the builder would never produce.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string_view>
#include <vector>

namespace tarnel::testing {

using Bytes = std::vector<uint8_t>;

class SegmentWriter {
 public:
  // 0xFF then `code` (SOI, EOI, RSTn, TEM: markers without parameters).
  SegmentWriter& marker(uint8_t code);
  // 0xFF, `code`, length field = payload size + 2, payload.
  SegmentWriter& segment(uint8_t code, const Bytes& payload);
  // Same with an explicit length field, which need not match the payload (malformed streams).
  SegmentWriter& segment_with_length(uint8_t code, uint16_t length_field, const Bytes& payload);
  SegmentWriter& u8(uint8_t v);
  SegmentWriter& u16(uint16_t v);  // big-endian
  SegmentWriter& raw(const Bytes& bytes);
  SegmentWriter& raw(std::initializer_list<uint8_t> bytes);
  // `count` bytes of 0xFF, which a decoder skips before a marker code.
  SegmentWriter& fill(int count);

  const Bytes& bytes() const { return bytes_; }
  Bytes take() { return std::move(bytes_); }
  size_t size() const { return bytes_.size(); }

 private:
  Bytes bytes_;
};

// Appends a big-endian 16-bit value.
void put_u16(Bytes& out, uint16_t v);

// Marker codes used by the builder and the tests.
namespace marker {
inline constexpr uint8_t SOF0 = 0xC0, SOF1 = 0xC1, SOF2 = 0xC2, SOF3 = 0xC3, SOF9 = 0xC9;
inline constexpr uint8_t DHT = 0xC4, RST0 = 0xD0, SOI = 0xD8, EOI = 0xD9, SOS = 0xDA;
inline constexpr uint8_t DQT = 0xDB, DNL = 0xDC, DRI = 0xDD, APP0 = 0xE0, APP14 = 0xEE;
inline constexpr uint8_t COM = 0xFE;
}  // namespace marker

// JFIF APP0: "JFIF\0", version, units, densities, thumbnail size, then the thumbnail bytes as
// given (normally width * height * 3 RGB bytes; any count may be written).
struct JfifInfo {
  uint8_t major = 1, minor = 1;
  uint8_t units = 0;  // 0: aspect ratio only, 1: dots per inch, 2: dots per cm
  uint16_t x_density = 1, y_density = 1;
  uint8_t thumb_width = 0, thumb_height = 0;
  Bytes thumbnail;
};
Bytes jfif_segment(const JfifInfo& info);

// JFXX APP0: "JFXX\0", extension code (0x10 JPEG, 0x11 palette, 0x13 RGB thumbnail), data.
Bytes jfxx_segment(uint8_t extension_code, const Bytes& data);

// Adobe APP14: "Adobe", version, flags0, flags1 (16-bit each), transform (0: none / RGB or CMYK,
// 1: YCbCr, 2: YCCK).
struct AdobeInfo {
  uint16_t version = 100;
  uint16_t flags0 = 0, flags1 = 0;
  uint8_t transform = 1;
};
Bytes adobe_segment(const AdobeInfo& info);

Bytes com_segment(std::string_view text);
Bytes com_segment(const Bytes& data);
// APPn with n = 0..15 and arbitrary contents.
Bytes app_segment(int n, const Bytes& data);

// DQT for one table; `values` in natural (row-major) order, written in zigzag order, 8-bit when
// `precision` is 0 and 16-bit big-endian otherwise.
Bytes dqt_segment(int slot, const std::array<uint16_t, 64>& values, int precision = 0);
Bytes dri_segment(uint16_t interval);

// The zigzag order: zigzag_to_natural[k] is the row-major position of the k-th zigzag coefficient.
extern const std::array<int, 64> zigzag_to_natural;

}  // namespace tarnel::testing
