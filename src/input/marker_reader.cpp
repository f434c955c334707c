// The marker reader: finds the markers of the datastream, dispatches each to its parser, and
// reads the SOI, SOFn and SOS segments itself. It stops at every SOS and at EOI.
#include "errors/error_manager.h"
#include "input/marker_reader_private.h"
#include "memory/memory_manager.h"

namespace tarnel {
namespace {

constexpr int MARKER_SOI = 0xD8;
constexpr int MARKER_EOI = 0xD9;

// The first two bytes of a datastream must be SOI: 0xFF 0xD8.
bool expect_soi(Decompressor& d) {
  ByteCursor in(d);
  int first = 0;
  int second = 0;
  if (!in.byte(first) || !in.byte(second)) return false;
  if (first != 0xFF || second != MARKER_SOI) fatal(d, Msg::NotJpeg, first, second);
  d.pending_marker = MARKER_SOI;
  in.commit();
  return true;
}

bool parse_soi(Decompressor& d) {
  MarkerReader& mr = *d.marker_reader;
  trace(d, 1, Msg::StartOfImage);
  if (mr.seen_soi) fatal(d, Msg::TwoSoiMarkers);
  for (int i = 0; i < ARITH_TABLE_SLOTS; ++i) {
    d.arith_dc_lower[i] = 0;
    d.arith_dc_upper[i] = 1;
    d.arith_ac_threshold[i] = 5;
  }
  d.restart_interval = 0;
  d.file_color_space = ColorSpace::Unknown;
  d.ccir601_sampling = false;
  d.has_jfif = false;
  d.jfif_major = 1;
  d.jfif_minor = 1;
  d.density_units = 0;
  d.x_density = 1;
  d.y_density = 1;
  d.has_adobe = false;
  d.adobe_transform = 0;
  mr.seen_soi = true;
  return true;
}

bool parse_sof(Decompressor& d, bool progressive, bool arithmetic) {
  MarkerReader& mr = *d.marker_reader;
  d.progressive = progressive;
  d.arithmetic = arithmetic;

  ByteCursor in(d);
  int32_t length = 0;
  int precision = 0;
  int32_t height = 0;
  int32_t width = 0;
  int count = 0;
  if (!in.word(length) || !in.byte(precision) || !in.word(height) || !in.word(width) ||
      !in.byte(count)) {
    return false;
  }
  length -= 8;
  d.sample_precision = static_cast<int16_t>(precision);
  d.frame_height = static_cast<Dimension>(height);
  d.frame_width = static_cast<Dimension>(width);
  d.component_count = static_cast<int16_t>(count);
  trace(d, 1, Msg::StartOfFrame, d.pending_marker, width, height, count);

  if (mr.seen_sof) fatal(d, Msg::TwoSofMarkers);
  // A height of 0 would be given later by a DNL marker, which is not supported.
  if (height == 0 || width == 0 || count < 1) fatal(d, Msg::EmptyImage);
  if (length != 3 * count) fatal(d, Msg::BogusMarkerLength);

  // A repeat after suspension finds the array of the first attempt and reuses it.
  if (d.components == nullptr) {
    d.components = alloc_small_array<ComponentInfo>(d, POOL_IMAGE, static_cast<size_t>(count));
  }
  for (int i = 0; i < count; ++i) {
    ComponentInfo& c = d.components[i];
    int id = 0;
    int sampling = 0;
    int quant = 0;
    if (!in.byte(id) || !in.byte(sampling) || !in.byte(quant)) return false;
    c.index = static_cast<int16_t>(i);
    c.id = static_cast<int16_t>(id);
    c.h_sampling = static_cast<int16_t>(sampling >> 4);
    c.v_sampling = static_cast<int16_t>(sampling & 0x0F);
    c.quant_slot = static_cast<int16_t>(quant);
    trace(d, 1, Msg::FrameComponent, c.id, c.h_sampling, c.v_sampling, c.quant_slot);
  }
  mr.seen_sof = true;
  in.commit();
  return true;
}

bool parse_sos(Decompressor& d) {
  MarkerReader& mr = *d.marker_reader;
  if (!mr.seen_sof) fatal(d, Msg::SosNoSof);

  ByteCursor in(d);
  int32_t length = 0;
  int n = 0;
  if (!in.word(length) || !in.byte(n)) return false;
  trace(d, 1, Msg::StartOfScan, n);
  if (length != 2 * n + 6 || n < 1 || n > MAX_SCAN_COMPONENTS) fatal(d, Msg::BogusMarkerLength);
  d.scan_component_count = static_cast<int16_t>(n);

  for (int i = 0; i < n; ++i) {
    int selector = 0;
    int tables = 0;
    if (!in.byte(selector) || !in.byte(tables)) return false;
    // The first frame component with that identifier; naming one component twice is allowed.
    ComponentInfo* found = nullptr;
    for (int k = 0; k < d.component_count && found == nullptr; ++k) {
      if (d.components[k].id == selector) found = &d.components[k];
    }
    if (found == nullptr) fatal(d, Msg::BadComponentId, selector);
    d.scan_components[i] = found;
    found->dc_slot = static_cast<int16_t>(tables >> 4);
    found->ac_slot = static_cast<int16_t>(tables & 0x0F);
    trace(d, 1, Msg::ScanComponent, selector, found->dc_slot, found->ac_slot);
  }

  int ss = 0;
  int se = 0;
  int approx = 0;
  if (!in.byte(ss) || !in.byte(se) || !in.byte(approx)) return false;
  d.Ss = static_cast<int16_t>(ss);
  d.Se = static_cast<int16_t>(se);
  d.Ah = static_cast<int16_t>(approx >> 4);
  d.Al = static_cast<int16_t>(approx & 0x0F);
  trace(d, 1, Msg::ScanParameters, d.Ss, d.Se, d.Ah, d.Al);

  mr.next_restart = 0;
  d.input_scan = static_cast<int16_t>(d.input_scan + 1);
  in.commit();
  return true;
}

void marker_reader_reset(Decompressor& d) {
  MarkerReaderState& mr = marker_state(d);
  d.components = nullptr;  // the array itself stays in the image pool
  d.input_scan = 0;
  d.pending_marker = 0;
  mr.pub.seen_soi = false;
  mr.pub.seen_sof = false;
  mr.pub.skipped_bytes = 0;
  mr.current_saved = nullptr;
}

int marker_reader_scan_markers(Decompressor& d) {
  MarkerReaderState& mr = marker_state(d);
  for (;;) {
    if (d.pending_marker == 0) {
      bool found = mr.pub.seen_soi ? scan_to_marker(d) : expect_soi(d);
      if (!found) return SUSPENDED;
    }
    const int code = d.pending_marker;
    bool done = false;
    switch (code) {
      case MARKER_SOI:
        done = parse_soi(d);
        break;
      case 0xC0:
      case 0xC1:
        done = parse_sof(d, false, false);
        break;
      case 0xC2:
        done = parse_sof(d, true, false);
        break;
      case 0xC9:
        done = parse_sof(d, false, true);
        break;
      case 0xCA:
        done = parse_sof(d, true, true);
        break;
      case 0xC3:
      case 0xC5:
      case 0xC6:
      case 0xC7:
      case 0xC8:
      case 0xCB:
      case 0xCD:
      case 0xCE:
      case 0xCF:
        fatal(d, Msg::SofUnsupported, code);
      case 0xDA:
        if (!parse_sos(d)) return SUSPENDED;
        d.pending_marker = 0;
        return REACHED_SOS;
      case MARKER_EOI:
        trace(d, 1, Msg::EndOfImage);
        d.pending_marker = 0;
        return REACHED_EOI;
      case 0xC4:
        done = parse_dht(d);
        break;
      case 0xDB:
        done = parse_dqt(d);
        break;
      case 0xDD:
        done = parse_dri(d);
        break;
      case 0xCC:  // DAC: the conditioning values keep what SOI set
      case 0xDC:  // DNL
        done = skip_segment(d);
        break;
      case 0xD0:
      case 0xD1:
      case 0xD2:
      case 0xD3:
      case 0xD4:
      case 0xD5:
      case 0xD6:
      case 0xD7:
      case 0x01:  // TEM
        trace(d, 1, Msg::UnexpectedMarker, code);
        done = true;
        break;
      case MARKER_COM:
        done = mr.com_processor(d);
        break;
      default:
        if (code >= MARKER_APP0 && code < MARKER_APP0 + APP_MARKER_COUNT) {
          done = mr.app_processors[code - MARKER_APP0](d);
          break;
        }
        fatal(d, Msg::UnknownMarker, code);
    }
    if (!done) return SUSPENDED;
    d.pending_marker = 0;
  }
}

}  // namespace

bool scan_to_marker(Decompressor& d) {
  MarkerReader& mr = *d.marker_reader;
  ByteCursor in(d);
  int c = 0;
  for (;;) {
    if (!in.byte(c)) return false;
    // Bytes before the next 0xFF are garbage; each is committed as it is passed over.
    while (c != 0xFF) {
      mr.skipped_bytes = static_cast<uint16_t>(mr.skipped_bytes + 1);
      in.commit();
      if (!in.byte(c)) return false;
    }
    // Any number of 0xFF fill bytes may stand before the marker code; they are not garbage.
    do {
      if (!in.byte(c)) return false;
    } while (c == 0xFF);
    if (c != 0) break;
    // 0xFF 0x00 is stuffed data, not a marker: both bytes count as garbage.
    mr.skipped_bytes = static_cast<uint16_t>(mr.skipped_bytes + 2);
    in.commit();
  }
  if (mr.skipped_bytes != 0) {
    warn(d, Msg::ExtraneousBytes, mr.skipped_bytes, c);
    mr.skipped_bytes = 0;
  }
  d.pending_marker = static_cast<int16_t>(c);
  in.commit();
  return true;
}

// A segment nobody needs: its length field 0x00 0x10 skips 14 data bytes; 0, 1 or 2 skip none.
bool skip_segment(Decompressor& d) {
  ByteCursor in(d);
  int32_t length = 0;
  if (!in.word(length)) return false;
  trace(d, 1, Msg::MiscMarker, d.pending_marker, static_cast<uint16_t>(length - 2));
  in.commit();
  if (length - 2 > 0) d.source->skip_data(d, length - 2);
  return true;
}

void create_marker_reader(Decompressor& d) {
  auto* mr = alloc_small<MarkerReaderState>(d, POOL_PERMANENT);
  d.marker_reader = &mr->pub;
  mr->pub.reset = marker_reader_reset;
  mr->pub.scan_markers = marker_reader_scan_markers;
  mr->pub.expect_restart = marker_reader_expect_restart;
  mr->com_processor = skip_segment;
  for (int i = 0; i < APP_MARKER_COUNT; ++i) mr->app_processors[i] = skip_segment;
  mr->app_processors[MARKER_APP0 - MARKER_APP0] = peek_app_header;
  mr->app_processors[MARKER_APP14 - MARKER_APP0] = peek_app_header;
  mr->com_length_limit = 0;
  for (int i = 0; i < APP_MARKER_COUNT; ++i) mr->app_length_limits[i] = 0;
  marker_reader_reset(d);
}

}  // namespace tarnel
