// Hand-coded datastreams that the builder cannot make because they break its rules, and their
// pieces: the whole-program tests decode them, and the tool that writes the fuzz regression
// fixtures stores them as files.
#pragma once

#include <cstdint>
#include <vector>

#include "huffman_encoder.h"
#include "segment_writer.h"

namespace tarnel::testing {

// DQT for slot 0 with every entry `value`.
Bytes quant_segment(uint16_t value);
// A one-component (gray) frame header with marker `code`, sampling 1x1, quantization slot 0.
Bytes gray_frame(uint8_t code, int width, int height);
// A scan header for that component with DC and AC table 0.
Bytes gray_scan_header(int Ss, int Se, int Ah, int Al);
// A table of `symbols.size()` codes, all of `length` bits.
HuffmanTable table_of(int length, std::vector<uint8_t> symbols);

// SOI, DQT, an 8 x 8 gray SOF0, a DC table 0 whose only code "0" is a difference of 0, the given
// AC table segment, the SOS header, EOI: the scan's tables are built when decompression starts.
Bytes headers_with_ac_table(const Bytes& ac_dht);

// An 8 x 8 gray image whose only block holds 255 at zigzag 62 and, when `last` is set, 255 at
// zigzag 63, coded sequentially or progressively; `overrun` reaches zigzag 63 with a run of 15
// from position 63 (k = 78), which must land in the block's last coefficient.
Bytes last_coefficient_image(bool progressive, bool last, bool overrun);

// A 16 x 8 progressive gray image (two blocks) with restart interval 1 in its AC scan. Block 1
// holds 15 at zigzag 1 (when `second_value`); block 0 ends its band with an end-of-band run of
// `block0_run` blocks (1: plain EOB), which must not reach past the restart marker into block 1.
Bytes eob_run_image(int block0_run, bool second_value);

}  // namespace tarnel::testing
