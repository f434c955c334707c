// Huffman tables as DHT segments carry them, and the four typical tables of the JPEG standard.
// Kept apart from the encoder so that a suite can use the tables without the builder's names.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

namespace tarnel::testing {

// A table as a DHT segment carries it: counts[l] codes of length l (counts[0] unused, always 0),
// symbols in order of increasing code length.
struct HuffmanTable {
  std::array<uint8_t, 17> counts{};
  std::vector<uint8_t> symbols;

  bool operator==(const HuffmanTable&) const = default;
};

// The four tables of the JPEG standard's typical-table annex (K.3), for 8-bit samples.
const HuffmanTable& standard_dc_luminance();
const HuffmanTable& standard_dc_chrominance();
const HuffmanTable& standard_ac_luminance();
const HuffmanTable& standard_ac_chrominance();

}  // namespace tarnel::testing
