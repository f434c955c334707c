/*
 * Makes broken JPEG streams for tests by copying a well-formed one and cutting, removing,
 * inserting or altering bytes in the copy. Positions come from the caller's layout, while the
 * plain truncation, EOI and junk helpers work on the bytes alone. Requests that the layout or
 * bytes cannot satisfy throw instead of returning an undamaged stream. Edits that change the
 * length make later layout positions stale, which is why several edits have to run from back to
 * front.
 */
#include "damage.h"

#include <stdexcept>

namespace tarnel::testing {
namespace {

// The returned reference points into the caller's layout, so it is valid only as long as that
// layout is.
const ScanLayout& scan_at(const Layout& layout, int scan) {
  if (scan < 0 || static_cast<size_t>(scan) >= layout.scans.size()) {
    throw std::out_of_range("no such scan in the layout");
  }
  return layout.scans[static_cast<size_t>(scan)];
}

const MarkerPos& rst_at(const Layout& layout, int scan, int k) {
  const ScanLayout& s = scan_at(layout, scan);
  if (k < 0 || static_cast<size_t>(k) >= s.rst.size()) {
    throw std::out_of_range("no such restart marker in the scan");
  }
  return s.rst[static_cast<size_t>(k)];
}

using Diff = std::ptrdiff_t;

}  // namespace

Bytes truncate_at(const Bytes& bytes, size_t offset) {
  if (offset > bytes.size()) throw std::out_of_range("truncation past the end");
  return Bytes(bytes.begin(), bytes.begin() + static_cast<Diff>(offset));
}

Bytes truncate_in_scan(const Bytes& bytes, const Layout& layout, int scan, size_t offset) {
  const ScanLayout& s = scan_at(layout, scan);
  // An offset equal to the data length is accepted: it keeps the whole scan data and cuts
  // everything after it.
  if (offset > s.data_end - s.data_begin) throw std::out_of_range("offset past the scan data");
  return truncate_at(bytes, s.data_begin + offset);
}

Bytes truncate_scan_at_fraction(const Bytes& bytes, const Layout& layout, int scan,
                                double fraction) {
  const ScanLayout& s = scan_at(layout, scan);
  if (fraction < 0 || fraction > 1) throw std::out_of_range("fraction outside 0..1");
  // Fraction 0.5 of 101 data bytes keeps 50; fraction 1 gives the full length, which the callee
  // still accepts.
  return truncate_in_scan(
      bytes, layout, scan,
      static_cast<size_t>(fraction * static_cast<double>(s.data_end - s.data_begin)));
}

Bytes drop_rst(const Bytes& bytes, const Layout& layout, int scan, int k) {
  const MarkerPos& m = rst_at(layout, scan, k);
  Bytes out = bytes;
  // The remaining markers keep their codes, so dropping the middle one of RST0, RST1, RST2 leaves
  // a gap in the numbering.
  out.erase(out.begin() + static_cast<Diff>(m.begin), out.begin() + static_cast<Diff>(m.end));
  return out;
}

Bytes renumber_rst(const Bytes& bytes, const Layout& layout, int scan, int k, int n) {
  if (n < 0 || n > 7) throw std::invalid_argument("RSTn with n outside 0..7");
  const MarkerPos& m = rst_at(layout, scan, k);
  Bytes out = bytes;
  // The code byte follows the 0xFF at m.offset; n = 3 writes 0xD3. The length is unchanged, so
  // layout positions still hold.
  out[m.offset + 1] = static_cast<uint8_t>(0xD0 + n);
  return out;
}

Bytes duplicate_rst(const Bytes& bytes, const Layout& layout, int scan, int k) {
  const MarkerPos& m = rst_at(layout, scan, k);
  Bytes out = bytes;
  // Copying from offset rather than begin leaves out any fill bytes.
  Bytes copy = {bytes[m.offset], bytes[m.offset + 1]};
  out.insert(out.begin() + static_cast<Diff>(m.end), copy.begin(), copy.end());
  return out;
}

Bytes insert_garbage_before_marker(const Bytes& bytes, const Layout& layout, size_t marker_index,
                                   const Bytes& garbage) {
  if (marker_index >= layout.markers.size()) throw std::out_of_range("no such marker");
  Bytes out = bytes;
  size_t at = layout.markers[marker_index].begin;
  out.insert(out.begin() + static_cast<Diff>(at), garbage.begin(), garbage.end());
  return out;
}

Bytes flip_bits_in_scan(const Bytes& bytes, const Layout& layout, int scan, size_t offset,
                        uint8_t mask) {
  const ScanLayout& s = scan_at(layout, scan);
  size_t at = s.data_begin + offset;
  if (at >= s.data_end) throw std::out_of_range("offset past the scan data");
  for (const MarkerPos& m : s.rst) {
    if (at >= m.begin && at < m.end) throw std::invalid_argument("byte is part of an RST marker");
  }
  if (bytes[at] == 0xFF) throw std::invalid_argument("byte is 0xFF");
  // After 0xFF, a stuffed 0x00 could turn into a marker code: mask 0xD9 would make FF 00 into an
  // EOI.
  if (at > 0 && bytes[at - 1] == 0xFF) throw std::invalid_argument("byte follows 0xFF");
  uint8_t result = bytes[at] ^ mask;
  if (result == 0xFF) throw std::invalid_argument("byte would become 0xFF");
  Bytes out = bytes;
  out[at] = result;
  return out;
}

Bytes corrupt_huffman_table(const Bytes& bytes, const Layout& layout, size_t marker_index,
                            HuffmanCorruption how) {
  if (marker_index >= layout.markers.size()) throw std::out_of_range("no such marker");
  const MarkerPos& m = layout.markers[marker_index];
  if (m.code != marker::DHT) throw std::invalid_argument("marker is not a DHT");
  size_t counts = m.offset + 5;  // FF C4, length (2), class/slot byte
  if (counts + 16 > m.end) throw std::invalid_argument("DHT segment too short");
  Bytes out = bytes;
  switch (how) {
    case HuffmanCorruption::OverfullLength: {
      int total = 0, shortest = 0;
      for (int l = 1; l <= 16; ++l) {
        int c = out[counts + l - 1];
        if (c != 0 && shortest == 0) shortest = l;
        total += c;
      }
      // The total has to fit in a single count byte.
      if (shortest == 0 || total > 255) throw std::invalid_argument("table cannot be overfilled");
      for (int l = 1; l <= 16; ++l) out[counts + l - 1] = 0;
      // Keeping the total leaves the symbol list matching the counts. One code of length 2 and
      // five of length 3 become six of length 2, where only four bit patterns exist.
      out[counts + shortest - 1] = static_cast<uint8_t>(total);
      break;
    }
    case HuffmanCorruption::CountsPastSegment:
      // Writing 255 over 255 would return an undamaged table.
      if (out[counts + 15] == 255) throw std::invalid_argument("length 16 already counts 255");
      out[counts + 15] = 255;
      break;
    case HuffmanCorruption::DcSymbol16:
      // The first symbol directly follows the 16 counts, and the earlier length check also passes
      // when nothing comes after them.
      if (counts + 16 >= m.end) throw std::invalid_argument("table has no symbols");
      out[counts + 16] = 16;
      break;
  }
  return out;
}

Bytes drop_eoi(const Bytes& bytes) {
  size_t n = bytes.size();
  // The size test comes first so that n - 2 cannot wrap around on shorter input.
  if (n < 2 || bytes[n - 2] != 0xFF || bytes[n - 1] != marker::EOI) {
    throw std::invalid_argument("bytes do not end with EOI");
  }
  return Bytes(bytes.begin(), bytes.end() - 2);
}

Bytes append_junk(const Bytes& bytes, const Bytes& junk) {
  Bytes out = bytes;
  out.insert(out.end(), junk.begin(), junk.end());
  return out;
}

}  // namespace tarnel::testing
