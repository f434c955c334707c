// The progressive Huffman decoder: DC and AC bands, first scans and refinement scans.
#include <bit>
#include <cstdint>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "core/module_self.h"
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
  // Bit p of entry k set: natural position p is the place of a zigzag position k or later
  // (entries 64 on, which a run in corrupt data may reach, are 0). Example: entry 61 holds
  // the bits 55, 62 and 63 (zigzag positions 61, 62 and 63).
  uint64_t natural_from[BLOCK_AREA + 17];
};

ProgressiveHuffmanDecoder& self(Decompressor& d) {
  return module_self<ProgressiveHuffmanDecoder>(d.entropy_decoder);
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

bool progressive_decode_dc_first(Decompressor& d, CoefBlock** blocks) {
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

// The bits of the AC decoders' loops, kept in locals so that they stay in registers; the
// BitReader holds the source position and receives the bits only around a fill. Every step
// tops up under the same condition as the byte-wise reader (fewer bits held than the step
// needs), so the bytes taken, the points where they are taken and the warnings are its own.
struct LocalBits {
  uint32_t buffer;  // the next bit to consume is bit (count - 1)
  int count;
};

// fill_bits on the local bits. False: the source suspended. When the bytes it would take
// lie in the source buffer and none is 0xFF, they are taken here at once, as fill_bits would
// take them one by one: enough whole bytes for MIN_FILL_BITS bits. Example: 3 bits held take
// 3 bytes, giving 27.
inline bool fill_local(BitReader& r, LocalBits& b, int needed) {
  if (b.count < MIN_FILL_BITS && r.decompressor->pending_marker == 0) {
    const int take = (MIN_FILL_BITS + 7 - b.count) >> 3;  // 1 to 4 bytes
    if (r.bytes_left >= take) {
      const uint8_t* p = r.next_byte;
      uint64_t bytes = 0;
      bool plain = true;
      for (int i = 0; i < take; i++) {
        plain = plain && p[i] != 0xFF;
        bytes = bytes << 8 | p[i];
      }
      if (plain) [[likely]] {
        b.buffer = static_cast<uint32_t>(uint64_t{b.buffer} << (8 * take) | bytes);
        b.count += 8 * take;
        r.next_byte = p + take;
        r.bytes_left = static_cast<uint16_t>(r.bytes_left - take);
        return true;
      }
    }
  }
  r.bit_buffer = b.buffer;
  r.bit_count = static_cast<int16_t>(b.count);
  if (!fill_bits(r, needed)) return false;
  b.buffer = r.bit_buffer;
  b.count = r.bit_count;
  return true;
}

inline bool need_local(BitReader& r, LocalBits& b, int n) {
  return b.count >= n || fill_local(r, b, n);
}

// The next n bits (0 to 16, already held). The shift is done in 64 bits: 32 bits may be held.
inline uint32_t take_local(LocalBits& b, int n) {
  b.count -= n;
  return static_cast<uint32_t>(uint64_t{b.buffer} >> b.count) & ((1u << n) - 1);
}

inline uint32_t take_bit(LocalBits& b) {
  b.count--;
  return (b.buffer >> b.count) & 1;
}

inline int slow_local(BitReader& r, LocalBits& b, const HuffDecodeTable& table, int min_length) {
  r.bit_buffer = b.buffer;
  r.bit_count = static_cast<int16_t>(b.count);
  const int symbol = decode_slow(r, table, min_length);
  b.buffer = r.bit_buffer;
  b.count = r.bit_count;
  return symbol;
}

// decode_symbol on the local bits. With FAST_BITS or more bits held, one look-up in the
// combined table finds codes of up to FAST_BITS bits: the byte-wise reader would take no byte
// for them either (it tops up below 8 bits, and after 8 below 1 bit). Example: 11 bits held
// and a 10-bit code leaves 1 bit, with no byte taken either way. -1: the source suspended.
inline int decode_local(BitReader& r, LocalBits& b, const HuffDecodeTable& table) {
  if (b.count >= FAST_BITS) [[likely]] {
    const uint32_t entry =
        table.fast[(b.buffer >> (b.count - FAST_BITS)) & ((1u << FAST_BITS) - 1)];
    const int length = static_cast<int>(entry & FAST_LENGTH_MASK);
    if (length == 0) return slow_local(r, b, table, LOOKAHEAD_BITS + 1);
    b.count -= length;
    return static_cast<int>((entry >> 4) & 0xFF);
  }
  if (b.count < LOOKAHEAD_BITS) {
    if (!fill_local(r, b, 0)) return -1;
    if (b.count < LOOKAHEAD_BITS) return slow_local(r, b, table, 1);  // a marker stopped it
  }
  const unsigned look = (b.buffer >> (b.count - LOOKAHEAD_BITS)) & 0xFF;
  const int length = table.lookahead_length[look];
  if (length != 0) {
    b.count -= length;
    return table.lookahead_symbol[look];
  }
  return slow_local(r, b, table, LOOKAHEAD_BITS + 1);
}

bool progressive_decode_ac_first(Decompressor& d, CoefBlock** blocks) {
  ProgressiveHuffmanDecoder& e = self(d);
  if (!restart_if_due(d, e)) return false;

  if (!e.pub.data_exhausted) {
    uint16_t eob = e.eob_run;
    if (eob > 0) {
      eob--;  // this block lies inside an end-of-band run
    } else {
      BitReader r = load_reader(d, e);
      LocalBits b{e.bit_buffer, e.bit_count};
      Coef* block = *blocks[0];
      const int16_t* natural = zigzag_to_natural;
      const HuffDecodeTable& table = *e.ac_table;
      const int se = d.Se;
      const int al = d.Al;
      for (int k = d.Ss; k <= se; k++) {
        // A code and its value within FAST_BITS bits, with that many held, take no byte in the
        // byte-wise reader: it tops up only below 8 bits and below the value's length.
        if (b.count >= FAST_BITS) [[likely]] {
          const uint32_t entry =
              table.fast[(b.buffer >> (b.count - FAST_BITS)) & ((1u << FAST_BITS) - 1)];
          const int total = static_cast<int>((entry >> FAST_TOTAL_SHIFT) & 15);
          const int rs = static_cast<int>((entry >> 4) & 0xFF);
          if (total != 0 && (rs & 15) != 0) [[likely]] {
            b.count -= total;
            k += rs >> 4;
            const int32_t value = static_cast<int32_t>(entry) >> 16;
            block[natural[k]] = static_cast<Coef>(value * (int32_t{1} << al));
            continue;
          }
          if (total != 0 && rs == 0xF0) {
            b.count -= total;
            k += 15;  // sixteen zeros with the loop's step
            continue;
          }
        }
        int rs = decode_local(r, b, table);
        if (rs < 0) return false;
        int run = rs >> 4;
        int s = rs & 15;
        if (s != 0) {
          k += run;
          if (!need_local(r, b, s)) return false;
          int32_t value = extend_value(take_local(b, s), s);
          block[natural[k]] = static_cast<Coef>(value * (int32_t{1} << al));
        } else if (run == 15) {
          k += 15;  // sixteen zeros with the loop's step
        } else {
          // End-of-band run of 2^run blocks plus `run` further bits, this block the first.
          // Example: 0x20 then the bits 11 gives 4 + 3 = 7 blocks.
          eob = static_cast<uint16_t>(1u << run);
          if (run > 0) {
            if (!need_local(r, b, run)) return false;
            eob = static_cast<uint16_t>(eob + take_local(b, run));
          }
          eob--;
          break;
        }
      }
      r.bit_buffer = b.buffer;
      r.bit_count = static_cast<int16_t>(b.count);
      store_reader(d, e, r);
    }
    e.eob_run = eob;
  }

  e.restarts_left--;
  return true;
}

bool progressive_decode_dc_refine(Decompressor& d, CoefBlock** blocks) {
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

// Bit p set: the coefficient at natural position p is not 0. Example: a block holding only
// block[0] = 5 and block[9] = -1 gives bits 0 and 9.
inline uint64_t nonzero_mask(const Coef* block) {
  uint64_t mask = 0;
#if defined(__SSE2__)
  const __m128i zero = _mm_setzero_si128();
  for (int i = 0; i < BLOCK_AREA; i += 16) {
    const __m128i low = _mm_loadu_si128(reinterpret_cast<const __m128i*>(block + i));
    const __m128i high = _mm_loadu_si128(reinterpret_cast<const __m128i*>(block + i + 8));
    // One byte per coefficient, 0xFF where it is 0.
    const __m128i zeros = _mm_packs_epi16(_mm_cmpeq_epi16(low, zero), _mm_cmpeq_epi16(high, zero));
    const auto zero_bits = static_cast<uint32_t>(_mm_movemask_epi8(zeros));
    mask |= uint64_t{~zero_bits & 0xFFFFu} << i;
  }
#else
  for (int i = 0; i < BLOCK_AREA; i++) mask |= uint64_t{block[i] != 0} << i;
#endif
  return mask;
}

bool progressive_decode_ac_refine(Decompressor& d, CoefBlock** blocks) {
  ProgressiveHuffmanDecoder& e = self(d);
  if (!restart_if_due(d, e)) return false;

  if (!e.pub.data_exhausted) {
    BitReader r = load_reader(d, e);
    LocalBits b{e.bit_buffer, e.bit_count};
    Coef* block = *blocks[0];
    const int16_t* natural = zigzag_to_natural;
    const uint64_t* natural_from = e.natural_from;
    const HuffDecodeTable& table = *e.ac_table;
    const int se = d.Se;
    const int p1 = 1 << d.Al;
    const int m1 = -p1;
    uint16_t eob = e.eob_run;
    int k = d.Ss;
    // Positions given a value in this call, undone when the call suspends. Each pass of the
    // loop places at most one value and advances k by at least one.
    int16_t placed[BLOCK_AREA];
    int placed_count = 0;

    // The coefficients with history. The walk only moves forward, values are placed only where
    // it has been, and a correction never makes a coefficient 0, so for every zigzag position
    // not yet passed the mask stays right. history_between(a, c): one of the positions a to
    // c - 1 has history.
    const uint64_t history = nonzero_mask(block);
    auto history_between = [&](int from, int to) {
      return (history & natural_from[from] & ~natural_from[to]) != 0;
    };

    // A correction bit for a coefficient that already has a value: 1 adds the bit of this
    // scan away from zero, unless the coefficient has it already. Example at Al = 0: -2
    // becomes -3 and 2 becomes 3; -3 stays -3. Each bit is taken as the byte-wise reader takes
    // it, topping up only when no bit is held.
    auto correct = [&](Coef* c) -> bool {
      if (b.count == 0 && !fill_local(r, b, 1)) [[unlikely]] {
        return false;
      }
      const int value = *c;
      if (take_bit(b) != 0 && (value & p1) == 0) {
        *c = static_cast<Coef>(value + (value >= 0 ? p1 : m1));
      }
      return true;
    };

    if (eob == 0) {
      for (; k <= se; k++) {
        const int rs = decode_local(r, b, table);
        if (rs < 0) goto suspend;
        int run = rs >> 4;
        const int s = rs & 15;
        int value = 0;
        if (s != 0) {
          if (s != 1) warn(d, Msg::BadHuffmanCode);  // decoded as if the category were 1
          if (!need_local(r, b, 1)) goto suspend;
          value = take_bit(b) != 0 ? p1 : m1;
        } else if (run != 15) {
          eob = static_cast<uint16_t>(1u << run);
          if (run > 0) {
            if (!need_local(r, b, run)) goto suspend;
            eob = static_cast<uint16_t>(eob + take_local(b, run));
          }
          break;  // the rest of this block is handled as the first block of the run
        }

        // Walk past `run` coefficients without history, giving every coefficient with history
        // on the way its correction bit; the value goes to the next one without history.
        // With no history among the next run + 1 positions the walk ends run positions on.
        if (k + run <= se && !history_between(k, k + run + 1)) {
          k += run;
        } else {
          do {
            Coef* c = block + natural[k];
            if (*c != 0) {
              if (!correct(c)) goto suspend;
            } else {
              if (run == 0) break;
              run--;
            }
            k++;
          } while (k <= se);
        }

        if (value != 0) {
          const int position = natural[k];
          block[position] = static_cast<Coef>(value);
          placed[placed_count++] = static_cast<int16_t>(position);
        }
      }
    }

    if (eob > 0) {
      // Inside an end-of-band run only the coefficients with history receive bits.
      if (k <= se && history_between(k, se + 1)) {
        for (; k <= se; k++) {
          Coef* c = block + natural[k];
          if (*c != 0 && !correct(c)) goto suspend;
        }
      }
      eob--;
    }

    r.bit_buffer = b.buffer;
    r.bit_count = static_cast<int16_t>(b.count);
    store_reader(d, e, r);
    e.eob_run = eob;
    e.restarts_left--;
    return true;

  suspend:
    // Corrections already applied stay: repeating them changes nothing.
    while (placed_count > 0) block[placed[--placed_count]] = 0;
    return false;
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

void progressive_begin_pass(Decompressor& d) {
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
    e.pub.read_mcu = d.Ah == 0 ? progressive_decode_dc_first : progressive_decode_dc_refine;
  } else {
    e.pub.read_mcu = d.Ah == 0 ? progressive_decode_ac_first : progressive_decode_ac_refine;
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
  e->pub.begin_pass = progressive_begin_pass;
  for (int i = 0; i < HUFF_TABLE_SLOTS; i++) e->tables[i] = nullptr;
  e->natural_from[BLOCK_AREA + 16] = 0;
  for (int k = BLOCK_AREA + 15; k >= 0; k--) {
    e->natural_from[k] =
        k >= BLOCK_AREA ? 0 : e->natural_from[k + 1] | uint64_t{1} << zigzag_to_natural[k];
  }
  d.entropy_decoder = &e->pub;

  d.coef_progress = alloc_small_array<int16_t[BLOCK_AREA]>(d, POOL_IMAGE, d.component_count);
  for (int c = 0; c < d.component_count; c++) {
    for (int k = 0; k < BLOCK_AREA; k++) d.coef_progress[c][k] = -1;
  }
}

}  // namespace tarnel
