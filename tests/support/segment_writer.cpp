/*
 * Builds JPEG marker segments as byte vectors. The writer's methods append to one buffer and
 * return the writer, so calls chain and bytes land in call order. The free helpers gather the
 * parameters in a local vector and hand it to one_segment, which adds marker and length and moves
 * the result out. A slot, index, table value or payload size out of range throws
 * std::invalid_argument, so the caller gets no partial segment.
 */
#include "segment_writer.h"

#include <stdexcept>

namespace tarnel::testing {

// Maps coding order to row-major position: entry 2 is 8, which is row 1, column 0. The scan
// encoder indexes blocks through the same table, so a wrong entry would disturb coefficients and
// quantization values alike.
const std::array<int, 64> zigzag_to_natural = {
    0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,  12, 19, 26, 33, 40, 48,
    41, 34, 27, 20, 13, 6,  7,  14, 21, 28, 35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23,
    30, 37, 44, 51, 58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};

void put_u16(Bytes& out, uint16_t v) {
  out.push_back(static_cast<uint8_t>(v >> 8));
  out.push_back(static_cast<uint8_t>(v & 0xFF));
}

SegmentWriter& SegmentWriter::marker(uint8_t code) {
  bytes_.push_back(0xFF);
  bytes_.push_back(code);
  return *this;
}

SegmentWriter& SegmentWriter::segment(uint8_t code, const Bytes& payload) {
  // The length field counts its own two bytes but not the marker, so the longest payload is 65533
  // bytes. Checking before the cast keeps a longer one from wrapping to a small length, and before
  // anything is appended.
  if (payload.size() + 2 > 0xFFFF) throw std::invalid_argument("segment payload too long");
  return segment_with_length(code, static_cast<uint16_t>(payload.size() + 2), payload);
}

SegmentWriter& SegmentWriter::segment_with_length(uint8_t code, uint16_t length_field,
                                                  const Bytes& payload) {
  marker(code);
  put_u16(bytes_, length_field);
  return raw(payload);
}

SegmentWriter& SegmentWriter::u8(uint8_t v) {
  bytes_.push_back(v);
  return *this;
}

SegmentWriter& SegmentWriter::u16(uint16_t v) {
  put_u16(bytes_, v);
  return *this;
}

SegmentWriter& SegmentWriter::raw(const Bytes& bytes) {
  bytes_.insert(bytes_.end(), bytes.begin(), bytes.end());
  return *this;
}

SegmentWriter& SegmentWriter::raw(std::initializer_list<uint8_t> bytes) {
  bytes_.insert(bytes_.end(), bytes.begin(), bytes.end());
  return *this;
}

SegmentWriter& SegmentWriter::fill(int count) {
  bytes_.insert(bytes_.end(), static_cast<size_t>(count), uint8_t{0xFF});
  return *this;
}

namespace {
Bytes one_segment(uint8_t code, const Bytes& payload) {
  return SegmentWriter().segment(code, payload).take();
}
}  // namespace

Bytes jfif_segment(const JfifInfo& info) {
  Bytes p = {'J', 'F', 'I', 'F', 0, info.major, info.minor, info.units};
  put_u16(p, info.x_density);
  put_u16(p, info.y_density);
  p.push_back(info.thumb_width);
  p.push_back(info.thumb_height);
  p.insert(p.end(), info.thumbnail.begin(), info.thumbnail.end());
  return one_segment(marker::APP0, p);
}

Bytes jfxx_segment(uint8_t extension_code, const Bytes& data) {
  Bytes p = {'J', 'F', 'X', 'X', 0, extension_code};
  p.insert(p.end(), data.begin(), data.end());
  return one_segment(marker::APP0, p);
}

Bytes adobe_segment(const AdobeInfo& info) {
  // Unlike the JFIF and JFXX identifiers, this one has no terminating zero: 5 + 6 + 1 bytes of
  // payload give a length field of 14.
  Bytes p = {'A', 'd', 'o', 'b', 'e'};
  put_u16(p, info.version);
  put_u16(p, info.flags0);
  put_u16(p, info.flags1);
  p.push_back(info.transform);
  return one_segment(marker::APP14, p);
}

Bytes com_segment(std::string_view text) {
  // The explicit Bytes selects the vector overload; passing text on would call this function
  // again.
  return com_segment(Bytes(text.begin(), text.end()));
}

Bytes com_segment(const Bytes& data) {
  return one_segment(marker::COM, data);
}

Bytes app_segment(int n, const Bytes& data) {
  // Index 15 gives 0xEF, the last APPn code; 16 would spill into 0xF0.
  if (n < 0 || n > 15) throw std::invalid_argument("APPn index outside 0..15");
  return one_segment(static_cast<uint8_t>(marker::APP0 + n), data);
}

Bytes dqt_segment(int slot, const std::array<uint16_t, 64>& values, int precision) {
  if (slot < 0 || slot > 15) throw std::invalid_argument("DQT slot outside 0..15");
  Bytes p;
  // Precision goes in the high four bits and the slot in the low four, so slot 3 with 16-bit
  // entries gives 0x13. Any non-zero precision counts as 1.
  p.push_back(static_cast<uint8_t>(((precision ? 1 : 0) << 4) | slot));
  for (int k = 0; k < 64; ++k) {
    uint16_t v = values[zigzag_to_natural[k]];
    if (precision) {
      put_u16(p, v);
    } else {
      if (v > 255) throw std::invalid_argument("8-bit DQT entry above 255");
      p.push_back(static_cast<uint8_t>(v));
    }
  }
  return one_segment(marker::DQT, p);
}

Bytes dri_segment(uint16_t interval) {
  Bytes p;
  put_u16(p, interval);
  return one_segment(marker::DRI, p);
}

}  // namespace tarnel::testing
