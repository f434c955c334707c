// Table markers (DHT, DQT, DRI), the examination of JFIF and Adobe application markers, and the
// saving of COM and APPn contents for the application.
#include <cstring>

#include "errors/error_manager.h"
#include "input/marker_reader_private.h"
#include "memory/memory_manager.h"

namespace tarnel {
namespace {

// Turns the bytes of table and application segments into decoder state: Huffman and quantization
// tables, the restart interval, the JFIF and Adobe fields, and the list of saved markers. The
// table parsers count the declared length down as they read and refuse a segment that does not
// come out at exactly zero. APP0 and APP14 data reaches the two inspect functions by one of two
// routes, a short peek or a full save. keep_markers picks the route for a marker code and sets the
// length limit that store_marker later applies, so it has to run before the marker is met to have
// an effect on it.
constexpr int JFIF_HEADER_BYTES = 14;
constexpr int JFXX_HEADER_BYTES = 6;
constexpr int ADOBE_HEADER_BYTES = 12;

// The array reference fixes the tag at 5 bytes, so sizeof gives the compare length. The caller
// must already know that data holds that many.
bool starts_with(const uint8_t* data, const uint8_t (&tag)[5]) {
  return std::memcmp(data, tag, sizeof tag) == 0;
}

int be16(const uint8_t* p) {
  return (p[0] << 8) | p[1];
}

bool is_app_code(int code) {
  return code >= MARKER_APP0 && code < MARKER_APP0 + APP_MARKER_COUNT;
}

}  // namespace

bool parse_dht(Decompressor& d) {
  ByteCursor in(d);
  int32_t length = 0;
  if (!in.word(length)) return false;
  // The length word counts its own two bytes. A single table with 12 symbols has length 31, which
  // leaves 29 here and 0 after 17 + 12 are taken off.
  length -= 2;

  // Each table is a class/slot byte, 16 counts and as many symbols as the counts add up to.
  while (length > 16) {
    int b = 0;
    if (!in.byte(b)) return false;
    trace(d, 1, Msg::DefineHuffmanTable, b);

    // Indexed by code length in bits, 1 to 16; entry 0 stays zero.
    uint8_t counts[17] = {};
    int total = 0;
    for (int k = 1; k <= 16; ++k) {
      int v = 0;
      if (!in.byte(v)) return false;
      counts[k] = static_cast<uint8_t>(v);
      total += v;
    }
    length -= 17;
    trace(d, 2, Msg::HuffmanCountsRow, counts[1], counts[2], counts[3], counts[4], counts[5],
          counts[6], counts[7], counts[8]);
    trace(d, 2, Msg::HuffmanCountsRow, counts[9], counts[10], counts[11], counts[12], counts[13],
          counts[14], counts[15], counts[16]);
    // Checked before any symbol is read, because symbols holds 256 bytes and the table must not
    // run past its segment.
    if (total > 256 || total > length) fatal(d, Msg::BogusHuffmanTable);

    // Zero-filled and later copied whole, so a shorter redefinition leaves no symbols of the
    // earlier table behind.
    uint8_t symbols[256] = {};
    for (int k = 0; k < total; ++k) {
      int v = 0;
      if (!in.byte(v)) return false;
      symbols[k] = static_cast<uint8_t>(v);
    }
    length -= total;

    // Bit 0x10 marks an AC table: 0x11 is AC slot 1, 0x20 is DC slot 32 (refused).
    HuffTable** tables = d.dc_huffman_tables;
    int slot = b;
    if (b & 0x10) {
      tables = d.ac_huffman_tables;
      slot = b - 0x10;
    }
    if (slot >= HUFF_TABLE_SLOTS) fatal(d, Msg::BadDhtIndex, slot);
    // A slot is allocated on first use and overwritten in place afterwards. A rerun after a
    // suspension therefore reuses the table and stores the same contents again.
    if (tables[slot] == nullptr) tables[slot] = new_huff_table(d);
    std::memcpy(tables[slot]->counts, counts, sizeof counts);
    std::memcpy(tables[slot]->symbols, symbols, sizeof symbols);
  }
  // The loop stops at 16 bytes or fewer, too few for another table, so any remainder means the
  // declared length was wrong.
  if (length != 0) fatal(d, Msg::BogusMarkerLength);
  in.commit();
  return true;
}

bool parse_dqt(Decompressor& d) {
  ByteCursor in(d);
  int32_t length = 0;
  if (!in.word(length)) return false;
  length -= 2;

  // Each table is a precision/slot byte and 64 values in zigzag order, 1 byte each at precision
  // 0 and 2 bytes (high first) at any other precision: 65 or 129 bytes.
  while (length > 0) {
    int b = 0;
    if (!in.byte(b)) return false;
    // The high four bits are the precision and the low four the slot: 0x12 is precision 1, slot 2.
    const int precision = b >> 4;
    const int slot = b & 0x0F;
    trace(d, 1, Msg::DefineQuantTable, slot, precision);
    if (slot >= QUANT_TABLE_SLOTS) fatal(d, Msg::BadDqtIndex, slot);
    if (d.quant_tables[slot] == nullptr) d.quant_tables[slot] = new_quant_table(d);
    QuantTable& table = *d.quant_tables[slot];

    for (int i = 0; i < BLOCK_AREA; ++i) {
      int32_t value = 0;
      if (precision != 0) {
        if (!in.word(value)) return false;
      } else {
        int v = 0;
        if (!in.byte(v)) return false;
        value = v;
      }
      // Values arrive in zigzag order but are stored in natural order, directly in the live table.
      // If input runs out midway, the rerun starts again at the length word and rewrites them all.
      table.values[zigzag_to_natural[i]] = static_cast<uint16_t>(value);
    }

    if (d.error_manager->trace_level >= 2) {
      for (int row = 0; row < BLOCK_AREA; row += 8) {
        const uint16_t* v = &table.values[row];
        trace(d, 2, Msg::QuantValuesRow, v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7]);
      }
    }
    // Takes off 65 bytes, or 129 with the second line. A segment with 70 data bytes goes 70, 5,
    // -60 and is refused after the loop.
    length -= BLOCK_AREA + 1;
    if (precision != 0) length -= BLOCK_AREA;
  }
  if (length != 0) fatal(d, Msg::BogusMarkerLength);
  in.commit();
  return true;
}

bool parse_dri(Decompressor& d) {
  ByteCursor in(d);
  int32_t length = 0;
  if (!in.word(length)) return false;
  // Two bytes for the length itself and two for the interval.
  if (length != 4) fatal(d, Msg::BogusMarkerLength);
  int32_t interval = 0;
  if (!in.word(interval)) return false;
  trace(d, 1, Msg::DefineRestartInterval, interval);
  d.restart_interval = static_cast<uint16_t>(interval);
  in.commit();
  return true;
}

// Reads the first 14 data bytes of an APP0 or APP14 segment (fewer if it is shorter), examines
// them, and skips the rest.
bool peek_app_header(Decompressor& d) {
  ByteCursor in(d);
  int32_t length = 0;
  if (!in.word(length)) return false;
  length -= 2;
  // A length word of 0 or 1 makes length negative; n is then 0 and nothing is read or skipped.
  // With a length word of 100, 98 data bytes follow: 14 are read here and 84 are left to skip.
  const int n = length >= JFIF_HEADER_BYTES ? JFIF_HEADER_BYTES : (length > 0 ? length : 0);
  uint8_t buffer[JFIF_HEADER_BYTES] = {};
  for (int i = 0; i < n; ++i) {
    int v = 0;
    if (!in.byte(v)) return false;
    buffer[i] = static_cast<uint8_t>(v);
  }
  length -= n;

  switch (d.pending_marker) {
    case MARKER_APP0:
      inspect_jfif(d, buffer, static_cast<uint16_t>(n), length);
      break;
    case MARKER_APP14:
      inspect_adobe(d, buffer, static_cast<uint16_t>(n), length);
      break;
    default:
      fatal(d, Msg::UnknownMarker, d.pending_marker);
  }
  // Must come before skip_data: committing afterwards would put the source back at the position
  // held before the skip.
  in.commit();
  if (length > 0) d.source->skip_data(d, length);
  return true;
}

void inspect_jfif(Decompressor& d, const uint8_t* data, uint16_t data_bytes, int32_t remaining) {
  static constexpr uint8_t JFIF_TAG[5] = {0x4A, 0x46, 0x49, 0x46, 0x00};
  static constexpr uint8_t JFXX_TAG[5] = {0x4A, 0x46, 0x58, 0x58, 0x00};
  const int32_t total = static_cast<int32_t>(data_bytes) + remaining;

  // The size test comes first because store_marker can pass a null data pointer with a count of 0.
  if (data_bytes >= JFIF_HEADER_BYTES && starts_with(data, JFIF_TAG)) {
    d.has_jfif = true;
    d.jfif_major = data[5];
    d.jfif_minor = data[6];
    d.density_units = data[7];
    d.x_density = static_cast<uint16_t>(be16(data + 8));
    d.y_density = static_cast<uint16_t>(be16(data + 10));
    // An unexpected major version only warns; the fields set above stay in force.
    if (d.jfif_major != 1) warn(d, Msg::UnknownJfifRevision, d.jfif_major, d.jfif_minor);
    trace(d, 1, Msg::JfifMarker, d.jfif_major, d.jfif_minor, d.x_density, d.y_density,
          d.density_units);
    // A thumbnail of w × h pixels follows as 3 × w × h bytes: 2 × 2 needs 14 + 12 data bytes.
    const int thumb_width = data[12];
    const int thumb_height = data[13];
    if (thumb_width != 0 || thumb_height != 0) {
      trace(d, 1, Msg::JfifThumbnail, thumb_width, thumb_height);
    }
    // A mismatch is only traced, since the caller skips by the segment's length and not by the
    // thumbnail's.
    if (total - JFIF_HEADER_BYTES != thumb_width * thumb_height * 3) {
      trace(d, 1, Msg::JfifThumbnailSizeMismatch, total - JFIF_HEADER_BYTES);
    }
  } else if (data_bytes >= JFXX_HEADER_BYTES && starts_with(data, JFXX_TAG)) {
    // The extension code only selects a trace message; this branch leaves has_jfif and the density
    // fields alone.
    switch (data[5]) {
      case 0x10:
        trace(d, 1, Msg::JfxxJpegThumbnail, total);
        break;
      case 0x11:
        trace(d, 1, Msg::JfxxPaletteThumbnail, total);
        break;
      case 0x13:
        trace(d, 1, Msg::JfxxRgbThumbnail, total);
        break;
      default:
        trace(d, 1, Msg::JfxxExtensionType, data[5], total);
        break;
    }
  } else {
    trace(d, 1, Msg::UnknownApp0, total);
  }
}

void inspect_adobe(Decompressor& d, const uint8_t* data, uint16_t data_bytes, int32_t remaining) {
  static constexpr uint8_t ADOBE_TAG[5] = {0x41, 0x64, 0x6F, 0x62, 0x65};
  if (data_bytes >= ADOBE_HEADER_BYTES && starts_with(data, ADOBE_TAG)) {
    // Unlike the JFIF tag, this one has no closing zero byte, so the numbers start at offset 5:
    // three 16-bit values, then the transform at 11. Only the transform is kept.
    const int version = be16(data + 5);
    const int flags0 = be16(data + 7);
    const int flags1 = be16(data + 9);
    const int transform = data[11];
    trace(d, 1, Msg::AdobeMarker, version, flags0, flags1, transform);
    d.has_adobe = true;
    d.adobe_transform = static_cast<uint8_t>(transform);
  } else {
    trace(d, 1, Msg::UnknownApp14, static_cast<int32_t>(data_bytes) + remaining);
  }
}

// Saves up to the code's length limit of data bytes into a SavedMarker appended to
// saved_markers and skips the rest. Unlike the other processors it keeps its progress across a
// suspension: the bytes already copied stay in current_saved.
bool store_marker(Decompressor& d) {
  MarkerReaderState& mr = marker_state(d);
  ByteCursor in(d);
  SavedMarker* record = mr.current_saved;
  uint8_t* data = nullptr;
  int32_t count = 0;
  int32_t wanted = 0;
  int32_t remaining = 0;

  if (record == nullptr) {
    int32_t length = 0;
    if (!in.word(length)) return false;
    remaining = length - 2;
    // A length word below 2 creates no record, so the code below runs with a null data pointer and
    // a count of 0.
    if (remaining >= 0) {
      int32_t limit = d.pending_marker == MARKER_COM
                          ? mr.com_length_limit
                          : mr.app_length_limits[d.pending_marker - MARKER_APP0];
      if (remaining < limit) limit = remaining;
      // The record and its data share one block, with the data directly behind the record.
      void* block = d.memory->get_large(d, POOL_IMAGE, sizeof(SavedMarker) + limit);
      record = static_cast<SavedMarker*>(block);
      record->next = nullptr;
      record->code = static_cast<uint8_t>(d.pending_marker);
      record->full_length = static_cast<uint16_t>(remaining);
      record->saved_length = static_cast<uint16_t>(limit);
      record->data = static_cast<uint8_t*>(block) + sizeof(SavedMarker);
      mr.current_saved = record;
      mr.bytes_saved = 0;
      wanted = limit;
    }
  } else {
    // The length word was consumed before the suspension, so the sizes come from the record and
    // not from the input.
    count = mr.bytes_saved;
    wanted = record->saved_length;
  }
  if (record != nullptr) data = record->data;

  while (count < wanted) {
    // The source position and bytes_saved move together, before ensure can fail. With 100 bytes
    // wanted and 30 available, the second pass records 30 and returns false; the next call goes on
    // at data[30].
    in.commit();
    mr.bytes_saved = static_cast<uint16_t>(count);
    if (!in.ensure()) return false;
    while (count < wanted && in.left() != 0) {
      data[count++] = *in.next()++;
      --in.left();
    }
  }

  if (record != nullptr) {
    // The record joins the end of the list only once its data is complete, which keeps the list in
    // the order the markers were read.
    SavedMarker** tail = &d.saved_markers;
    while (*tail != nullptr) tail = &(*tail)->next;
    *tail = record;
    // Recomputed from the record because a resumed call never read the length and still has 0
    // here.
    remaining = record->full_length - record->saved_length;
  }
  // Without this the next marker would be taken for the continuation of this one.
  mr.current_saved = nullptr;

  switch (d.pending_marker) {
    case MARKER_APP0:
      inspect_jfif(d, data, static_cast<uint16_t>(wanted), remaining);
      break;
    case MARKER_APP14:
      inspect_adobe(d, data, static_cast<uint16_t>(wanted), remaining);
      break;
    default:
      trace(d, 1, Msg::MiscMarker, d.pending_marker, static_cast<uint16_t>(wanted + remaining));
      break;
  }
  in.commit();
  if (remaining > 0) d.source->skip_data(d, remaining);
  return true;
}

// Replaces only the processor for COM or an APPn code; the length limit set by keep_markers is
// unchanged.
void set_marker_handler(Decompressor& d, int marker_code, MarkerProcessor processor) {
  MarkerReaderState& mr = marker_state(d);
  if (marker_code == MARKER_COM) {
    mr.com_processor = processor;
  } else if (is_app_code(marker_code)) {
    mr.app_processors[marker_code - MARKER_APP0] = processor;
  } else {
    fatal(d, Msg::UnknownMarker, marker_code);
  }
}

void keep_markers(Decompressor& d, int marker_code, uint16_t length_limit) {
  MarkerReaderState& mr = marker_state(d);
  // Must precede the table writes below, which index by the code's distance from MARKER_APP0.
  if (marker_code != MARKER_COM && !is_app_code(marker_code)) {
    fatal(d, Msg::UnknownMarker, marker_code);
  }
  int32_t limit = length_limit;
  // store_marker requests the record and its data as one block, so the data limit leaves room for
  // the record.
  const int32_t largest = d.memory->largest_allocation - static_cast<int32_t>(sizeof(SavedMarker));
  if (limit > largest) limit = largest;

  MarkerProcessor processor = nullptr;
  if (limit != 0) {
    processor = store_marker;
    // The saved bytes must hold the header that identifies JFIF (14 bytes) or Adobe (12).
    if (marker_code == MARKER_APP0 && limit < JFIF_HEADER_BYTES) limit = JFIF_HEADER_BYTES;
    if (marker_code == MARKER_APP14 && limit < ADOBE_HEADER_BYTES) limit = ADOBE_HEADER_BYTES;
  } else if (marker_code == MARKER_APP0 || marker_code == MARKER_APP14) {
    // With saving turned off, these two are still examined so that the JFIF and Adobe fields get
    // set.
    processor = peek_app_header;
  } else {
    processor = skip_segment;
  }

  if (marker_code == MARKER_COM) {
    mr.com_processor = processor;
    mr.com_length_limit = static_cast<uint16_t>(limit);
  } else {
    mr.app_processors[marker_code - MARKER_APP0] = processor;
    mr.app_length_limits[marker_code - MARKER_APP0] = static_cast<uint16_t>(limit);
  }
}

}  // namespace tarnel
