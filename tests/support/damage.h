// Damage helpers: each returns a copy of a built datastream with exactly the change it names,
// finding its target through the builder's Layout. The layout describes the undamaged bytes;
// apply several helpers from the last position to the first, or rebuild between them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "jpeg_builder.h"

namespace tarnel::testing {

// The first `offset` bytes.
Bytes truncate_at(const Bytes& bytes, size_t offset);
// Everything up to `offset` bytes into the entropy-coded data of scan `scan`.
Bytes truncate_in_scan(const Bytes& bytes, const Layout& layout, int scan, size_t offset);
// A fraction would be converted to offset 0: truncate_scan_at_fraction takes fractions.
template <typename Fraction>
requires std::is_floating_point_v<Fraction> Bytes truncate_in_scan(const Bytes& bytes,
                                                                   const Layout& layout, int scan,
                                                                   Fraction)
= delete;
// The same at a fraction 0..1 of the scan's data (rounded down to a byte).
Bytes truncate_scan_at_fraction(const Bytes& bytes, const Layout& layout, int scan,
                                double fraction);

// Restart marker `k` of scan `scan` (with its fill bytes) removed.
Bytes drop_rst(const Bytes& bytes, const Layout& layout, int scan, int k);
// Its code changed to RSTn (n = 0..7).
Bytes renumber_rst(const Bytes& bytes, const Layout& layout, int scan, int k, int n);
// A second copy of its two bytes right after it.
Bytes duplicate_rst(const Bytes& bytes, const Layout& layout, int scan, int k);

// `garbage` inserted right before layout.markers[marker_index] (before its fill bytes).
Bytes insert_garbage_before_marker(const Bytes& bytes, const Layout& layout, size_t marker_index,
                                   const Bytes& garbage);

// The byte `offset` bytes into scan `scan`'s data XORed with `mask`. So that no marker appears
// or disappears, throws std::invalid_argument when that byte is 0xFF, follows a 0xFF, is part of
// a restart marker, or would become 0xFF.
Bytes flip_bits_in_scan(const Bytes& bytes, const Layout& layout, int scan, size_t offset,
                        uint8_t mask);

enum class HuffmanCorruption {
  // All codes of the first table moved to the shortest used length l (counts[l] = total, the
  // other counts 0): more codes than that length holds, once the table has more than 2^l - 1.
  OverfullLength,
  // counts[16] set to 255 without adding symbols: the counts name more symbols than a segment
  // holding one table (as the builder writes them) contains.
  CountsPastSegment,
  // The first symbol of the first table set to 16 (a DC magnitude category that cannot exist).
  DcSymbol16,
};
// Corrupts the first table of the DHT segment layout.markers[marker_index]; the segment length
// stays as it was.
Bytes corrupt_huffman_table(const Bytes& bytes, const Layout& layout, size_t marker_index,
                            HuffmanCorruption how);

// The final EOI (0xFF 0xD9) removed; throws if the bytes do not end with one.
Bytes drop_eoi(const Bytes& bytes);
// `junk` appended after the last byte.
Bytes append_junk(const Bytes& bytes, const Bytes& junk);

}  // namespace tarnel::testing
