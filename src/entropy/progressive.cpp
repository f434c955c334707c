// The progressive Huffman decoder: DC and AC bands, first scans and refinement scans.
#include "entropy/huffman.h"
#include "errors/error_manager.h"
#include "memory/memory_manager.h"

namespace tarnel {
namespace {

struct ProgressiveHuffmanDecoder {
  EntropyDecoder pub;  // must stay first
  uint32_t bit_buffer;
  int16_t bit_count;
  uint16_t eob_run;  // further blocks of the current AC band covered by an end-of-band run
  int16_t dc_predictors[MAX_SCAN_COMPONENTS];
  uint16_t restarts_left;
  HuffDecodeTable* tables[HUFF_TABLE_SLOTS];  // shared by DC and AC scans
  HuffDecodeTable* ac_table;
};

ProgressiveHuffmanDecoder& self(Decompressor& d) {
  return *reinterpret_cast<ProgressiveHuffmanDecoder*>(d.entropy_decoder);
}

BitReader load_reader(Decompressor& d, const ProgressiveHuffmanDecoder& e) {
  return BitReader{d.source->next_byte, d.source->bytes_left, e.bit_buffer, e.bit_count, &d};
}

void store_reader(Decompressor& d, ProgressiveHuffmanDecoder& e, const BitReader& r) {
  d.source->next_byte = r.next_byte;
  d.source->bytes_left = r.bytes_left;
  e.bit_buffer = r.bit_buffer;
  e.bit_count = r.bit_count;
}

// At the end of a restart interval: as in a sequential scan, and an end-of-band run ends too.
bool process_restart(Decompressor& d) {
  ProgressiveHuffmanDecoder& e = self(d);
  MarkerReader& markers = *d.marker_reader;
  markers.skipped_bytes = static_cast<uint16_t>(markers.skipped_bytes + e.bit_count / 8);
  e.bit_count = 0;
  if (!markers.expect_restart(d)) return false;
  for (int i = 0; i < d.scan_component_count; i++) e.dc_predictors[i] = 0;
  e.eob_run = 0;
  e.restarts_left = d.restart_interval;
  if (d.pending_marker == 0) e.pub.data_exhausted = false;
  return true;
}

// The frame around every MCU decoder: the restart step before, the count after.
inline bool restart_if_due(Decompressor& d, ProgressiveHuffmanDecoder& e) {
  if (d.restart_interval != 0 && e.restarts_left == 0) return process_restart(d);
  return true;
}

bool decode_dc_first(Decompressor& d, CoefBlock** blocks) {
  ProgressiveHuffmanDecoder& e = self(d);
  if (!restart_if_due(d, e)) return false;

  if (!e.pub.data_exhausted) {
    BitReader r = load_reader(d, e);
    int16_t predictors[MAX_SCAN_COMPONENTS];
    for (int i = 0; i < MAX_SCAN_COMPONENTS; i++) predictors[i] = e.dc_predictors[i];
    const int al = d.Al;

    for (int b = 0; b < d.blocks_per_mcu; b++) {
      const int i = d.mcu_block_component[b];
      const HuffDecodeTable& table = *e.tables[d.scan_components[i]->dc_slot];
      int s = decode_symbol(r, table);
      if (s < 0) return false;
      int32_t diff = 0;
      if (s != 0) {
        if (!ensure_bits(r, s)) return false;
        diff = extend_value(get_bits(r, s), s);
      }
      predictors[i] = static_cast<int16_t>(predictors[i] + diff);
      (*blocks[b])[0] = static_cast<Coef>(int32_t{predictors[i]} * (int32_t{1} << al));
    }

    store_reader(d, e, r);
    for (int i = 0; i < MAX_SCAN_COMPONENTS; i++) e.dc_predictors[i] = predictors[i];
  }

  e.restarts_left--;
  return true;
}

bool decode_ac_first(Decompressor& d, CoefBlock** blocks) {
  ProgressiveHuffmanDecoder& e = self(d);
  if (!restart_if_due(d, e)) return false;

  if (!e.pub.data_exhausted) {
    uint16_t eob = e.eob_run;
    if (eob > 0) {
      eob--;  // this block lies inside an end-of-band run
    } else {
      BitReader r = load_reader(d, e);
      Coef* block = *blocks[0];
      const HuffDecodeTable& table = *e.ac_table;
      const int se = d.Se;
      const int al = d.Al;
      for (int k = d.Ss; k <= se; k++) {
        int rs = decode_symbol(r, table);
        if (rs < 0) return false;
        int run = rs >> 4;
        int s = rs & 15;
        if (s != 0) {
          k += run;
          if (!ensure_bits(r, s)) return false;
          int32_t value = extend_value(get_bits(r, s), s);
          block[zigzag_to_natural[k]] = static_cast<Coef>(value * (int32_t{1} << al));
        } else if (run == 15) {
          k += 15;  // sixteen zeros with the loop's step
        } else {
          // End-of-band run of 2^run blocks plus `run` further bits, this block the first.
          // Example: 0x20 then the bits 11 gives 4 + 3 = 7 blocks.
          eob = static_cast<uint16_t>(1u << run);
          if (run > 0) {
            if (!ensure_bits(r, run)) return false;
            eob = static_cast<uint16_t>(eob + get_bits(r, run));
          }
          eob--;
          break;
        }
      }
      store_reader(d, e, r);
    }
    e.eob_run = eob;
  }

  e.restarts_left--;
  return true;
}

bool decode_dc_refine(Decompressor& d, CoefBlock** blocks) {
  ProgressiveHuffmanDecoder& e = self(d);
  if (!restart_if_due(d, e)) return false;

  // Runs even when the data is exhausted: the zero bits it then reads change nothing.
  BitReader r = load_reader(d, e);
  const Coef p1 = static_cast<Coef>(1 << d.Al);
  for (int b = 0; b < d.blocks_per_mcu; b++) {
    if (!ensure_bits(r, 1)) return false;
    if (get_bits(r, 1) != 0) (*blocks[b])[0] = static_cast<Coef>((*blocks[b])[0] | p1);
  }
  store_reader(d, e, r);

  e.restarts_left--;
  return true;
}

// A correction bit for a coefficient that already has a value: 1 adds the bit of this scan
// away from zero, unless the coefficient has it already. Example at Al = 0: -2 becomes -3 and
// 2 becomes 3; -3 stays -3.
inline bool apply_correction(BitReader& r, Coef& c, Coef p1, Coef m1) {
  if (!ensure_bits(r, 1)) return false;
  if (get_bits(r, 1) != 0 && (c & p1) == 0) {
    c = static_cast<Coef>(c >= 0 ? c + p1 : c + m1);
  }
  return true;
}

bool decode_ac_refine(Decompressor& d, CoefBlock** blocks) {
  ProgressiveHuffmanDecoder& e = self(d);
  if (!restart_if_due(d, e)) return false;

  if (!e.pub.data_exhausted) {
    BitReader r = load_reader(d, e);
    Coef* block = *blocks[0];
    const HuffDecodeTable& table = *e.ac_table;
    const int se = d.Se;
    const Coef p1 = static_cast<Coef>(1 << d.Al);
    const Coef m1 = static_cast<Coef>(-1 * (1 << d.Al));
    uint16_t eob = e.eob_run;
    int k = d.Ss;
    // Positions given a value in this call, undone when the call suspends. Each pass of the
    // loop places at most one value and advances k by at least one.
    int16_t placed[BLOCK_AREA];
    int placed_count = 0;
    bool suspended = false;

    if (eob == 0) {
      for (; k <= se; k++) {
        int rs = decode_symbol(r, table);
        if (rs < 0) {
          suspended = true;
          break;
        }
        int run = rs >> 4;
        int s = rs & 15;
        Coef value = 0;
        if (s != 0) {
          if (s != 1) warn(d, Msg::BadHuffmanCode);  // decoded as if the category were 1
          if (!ensure_bits(r, 1)) {
            suspended = true;
            break;
          }
          value = get_bits(r, 1) != 0 ? p1 : m1;
        } else if (run != 15) {
          eob = static_cast<uint16_t>(1u << run);
          if (run > 0) {
            if (!ensure_bits(r, run)) {
              suspended = true;
              break;
            }
            eob = static_cast<uint16_t>(eob + get_bits(r, run));
          }
          break;  // the rest of this block is handled as the first block of the run
        }

        // Walk past `run` coefficients without history, giving every coefficient with history
        // on the way its correction bit; the value goes to the next one without history.
        do {
          Coef& c = block[zigzag_to_natural[k]];
          if (c != 0) {
            if (!apply_correction(r, c, p1, m1)) {
              suspended = true;
              break;
            }
          } else {
            if (run == 0) break;
            run--;
          }
          k++;
        } while (k <= se);
        if (suspended) break;

        if (value != 0) {
          int position = zigzag_to_natural[k];
          block[position] = value;
          placed[placed_count++] = static_cast<int16_t>(position);
        }
      }
    }

    if (!suspended && eob > 0) {
      // Inside an end-of-band run only the coefficients with history receive bits.
      for (; k <= se; k++) {
        Coef& c = block[zigzag_to_natural[k]];
        if (c != 0 && !apply_correction(r, c, p1, m1)) {
          suspended = true;
          break;
        }
      }
      if (!suspended) eob--;
    }

    if (suspended) {
      // Corrections already applied stay: repeating them changes nothing.
      while (placed_count > 0) block[placed[--placed_count]] = 0;
      return false;
    }
    store_reader(d, e, r);
    e.eob_run = eob;
  }

  e.restarts_left--;
  return true;
}

// Scan parameters that no progressive scan may have: fatal 16.
void validate_scan(Decompressor& d) {
  bool bad = false;
  if (d.Ss == 0) {
    if (d.Se != 0) bad = true;
  } else {
    if (d.Ss > d.Se || d.Se > 63 || d.scan_component_count != 1) bad = true;
  }
  if (d.Ah != 0 && d.Al != d.Ah - 1) bad = true;
  if (d.Al > 13) bad = true;
  if (bad) fatal(d, Msg::BadProgressiveParameters, d.Ss, d.Se, d.Ah, d.Al);
}

void begin_pass(Decompressor& d) {
  ProgressiveHuffmanDecoder& e = self(d);
  validate_scan(d);
  const bool is_dc = d.Ss == 0;

  // Every coefficient of the scan must continue its component's progression: a scan's Ah is
  // the Al of the last scan that carried the coefficient (0 before any). Example: DC with
  // Al = 1, then DC with Ah = 1, Al = 0 continues; DC with Al = 1 twice does not (warning 115).
  for (int i = 0; i < d.scan_component_count; i++) {
    const ComponentInfo& c = *d.scan_components[i];
    int16_t* row = d.coef_progress[c.index];
    if (!is_dc && row[0] < 0) warn(d, Msg::InconsistentProgression, c.index, 0);
    for (int k = d.Ss; k <= d.Se; k++) {
      int expected = row[k] < 0 ? 0 : row[k];
      if (d.Ah != expected) warn(d, Msg::InconsistentProgression, c.index, k);
      row[k] = d.Al;
    }
  }

  if (is_dc) {
    e.pub.read_mcu = d.Ah == 0 ? decode_dc_first : decode_dc_refine;
  } else {
    e.pub.read_mcu = d.Ah == 0 ? decode_ac_first : decode_ac_refine;
  }

  for (int i = 0; i < d.scan_component_count; i++) {
    const ComponentInfo& c = *d.scan_components[i];
    if (is_dc) {
      if (d.Ah == 0) build_decode_table(d, true, c.dc_slot, e.tables);
    } else {
      e.ac_table = build_decode_table(d, false, c.ac_slot, e.tables);
    }
    e.dc_predictors[i] = 0;
  }

  e.bit_buffer = 0;
  e.bit_count = 0;
  e.pub.data_exhausted = false;
  e.eob_run = 0;
  e.restarts_left = d.restart_interval;
}

}  // namespace

void create_progressive_decoder(Decompressor& d) {
  auto* e = alloc_small<ProgressiveHuffmanDecoder>(d, POOL_IMAGE);
  e->pub.begin_pass = begin_pass;
  for (int i = 0; i < HUFF_TABLE_SLOTS; i++) e->tables[i] = nullptr;
  d.entropy_decoder = &e->pub;

  d.coef_progress = alloc_small_array<int16_t[BLOCK_AREA]>(d, POOL_IMAGE, d.component_count);
  for (int c = 0; c < d.component_count; c++) {
    for (int k = 0; k < BLOCK_AREA; k++) d.coef_progress[c][k] = -1;
  }
}

}  // namespace tarnel
