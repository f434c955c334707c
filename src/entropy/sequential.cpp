// The sequential Huffman decoder: baseline and extended-sequential scans, one MCU per call.
#include "entropy/huffman.h"
#include "errors/error_manager.h"
#include "memory/memory_manager.h"

namespace tarnel {
namespace {

struct SequentialHuffmanDecoder {
  EntropyDecoder pub;  // must stay first
  uint32_t bit_buffer;
  int16_t bit_count;
  int16_t dc_predictors[MAX_SCAN_COMPONENTS];
  uint16_t restarts_left;
  HuffDecodeTable* dc_tables[HUFF_TABLE_SLOTS];
  HuffDecodeTable* ac_tables[HUFF_TABLE_SLOTS];
  HuffDecodeTable* block_dc_table[MAX_BLOCKS_PER_MCU];
  HuffDecodeTable* block_ac_table[MAX_BLOCKS_PER_MCU];
  bool block_needs_dc[MAX_BLOCKS_PER_MCU];
  bool block_needs_ac[MAX_BLOCKS_PER_MCU];
};

SequentialHuffmanDecoder& self(Decompressor& d) {
  return *reinterpret_cast<SequentialHuffmanDecoder*>(d.entropy_decoder);
}

void begin_pass(Decompressor& d) {
  SequentialHuffmanDecoder& e = self(d);
  // A sequential scan carries whole blocks at full precision; other values are reported and
  // decoded as if they were 0, 63, 0, 0.
  if (d.Ss != 0 || d.Se != 63 || d.Ah != 0 || d.Al != 0) warn(d, Msg::BadSequentialScan);

  for (int i = 0; i < d.scan_component_count; i++) {
    const ComponentInfo& c = *d.scan_components[i];
    build_decode_table(d, true, c.dc_slot, e.dc_tables);
    build_decode_table(d, false, c.ac_slot, e.ac_tables);
    e.dc_predictors[i] = 0;
  }

  // A component scaled to one sample per block needs only its DC coefficients; a component the
  // output does not use needs none. Their data is still decoded.
  for (int b = 0; b < d.blocks_per_mcu; b++) {
    const ComponentInfo& c = *d.scan_components[d.mcu_block_component[b]];
    e.block_dc_table[b] = e.dc_tables[c.dc_slot];
    e.block_ac_table[b] = e.ac_tables[c.ac_slot];
    e.block_needs_dc[b] = c.needed;
    e.block_needs_ac[b] = c.needed && c.block_output_size > 1;
  }

  e.pub.data_exhausted = false;
  e.bit_buffer = 0;
  e.bit_count = 0;
  e.restarts_left = d.restart_interval;
}

// At the end of a restart interval: drops the bits left of the interval, reads the RSTn marker
// and starts the predictors again from zero. False: the source suspended.
bool process_restart(Decompressor& d) {
  SequentialHuffmanDecoder& e = self(d);
  MarkerReader& markers = *d.marker_reader;
  markers.skipped_bytes = static_cast<uint16_t>(markers.skipped_bytes + e.bit_count / 8);
  e.bit_count = 0;
  if (!markers.expect_restart(d)) return false;
  for (int i = 0; i < d.scan_component_count; i++) e.dc_predictors[i] = 0;
  e.restarts_left = d.restart_interval;
  // Decoding resumes once the marker has been consumed; a marker still pending keeps the
  // following MCUs empty.
  if (d.pending_marker == 0) e.pub.data_exhausted = false;
  return true;
}

bool read_mcu(Decompressor& d, CoefBlock** blocks) {
  SequentialHuffmanDecoder& e = self(d);
  if (d.restart_interval != 0 && e.restarts_left == 0) {
    if (!process_restart(d)) return false;
  }

  if (!e.pub.data_exhausted) {
    FastBitReader f = load_fast_reader(d, e.bit_buffer, e.bit_count);
    FastBitLocals h = take_locals(f);
    int16_t predictors[MAX_SCAN_COMPONENTS];
    for (int i = 0; i < MAX_SCAN_COMPONENTS; i++) predictors[i] = e.dc_predictors[i];

    const int blocks_per_mcu = d.blocks_per_mcu;
    for (int b = 0; b < blocks_per_mcu; b++) {
      Coef* block = *blocks[b];
      int rs;
      int32_t value;
      if (!decode_value(f, h, *e.block_dc_table[b], rs, value)) return false;
      if (e.block_needs_dc[b]) {
        int i = d.mcu_block_component[b];
        predictors[i] = static_cast<int16_t>(predictors[i] + value);
        block[0] = predictors[i];
      }

      // AC: a symbol is a zero run (high nibble) and a magnitude category (low nibble); 0xF0
      // is a run of sixteen zeros and a zero category otherwise ends the block. Example: 0xF0
      // then 0x01 places its value at zigzag position 17. A run past 63 on corrupt data lands
      // on position 63 through the padded table.
      const HuffDecodeTable& ac = *e.block_ac_table[b];
      if (e.block_needs_ac[b]) {
        for (int k = 1; k < BLOCK_AREA; k++) {
          if (!decode_value(f, h, ac, rs, value)) return false;
          const int run = rs >> 4;
          if ((rs & 15) != 0) {
            k += run;
            block[zigzag_to_natural[k]] = static_cast<Coef>(value);
          } else {
            if (run != 15) break;
            k += 15;
          }
        }
      } else {
        for (int k = 1; k < BLOCK_AREA; k++) {
          if (!decode_value(f, h, ac, rs, value)) return false;
          const int run = rs >> 4;
          if ((rs & 15) != 0) {
            k += run;
          } else {
            if (run != 15) break;
            k += 15;
          }
        }
      }
    }

    store_fast_reader(d, f, h, e.bit_buffer, e.bit_count);
    for (int i = 0; i < MAX_SCAN_COMPONENTS; i++) e.dc_predictors[i] = predictors[i];
  }

  e.restarts_left--;
  return true;
}

}  // namespace

void create_sequential_decoder(Decompressor& d) {
  auto* e = alloc_small<SequentialHuffmanDecoder>(d, POOL_IMAGE);
  e->pub.begin_pass = begin_pass;
  e->pub.read_mcu = read_mcu;
  for (int i = 0; i < HUFF_TABLE_SLOTS; i++) {
    e->dc_tables[i] = nullptr;
    e->ac_tables[i] = nullptr;
  }
  d.entropy_decoder = &e->pub;
}

}  // namespace tarnel
