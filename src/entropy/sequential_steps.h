// The MCU decoding loop of the sequential Huffman decoder, compiled once for the baseline
// instruction set (sequential.cpp) and once with BMI2 (sequential_bmi2.cpp).
//
// The inner loop reads through a 64-bit buffer that it fills ahead of the byte-wise reader of
// huffman.h, and takes a symbol together with its value bits in one look-up on the top
// STEP_BITS bits of that buffer. Next to the buffer it keeps the bit count the byte-wise reader
// would hold at the same point (the "nominal" count): that reader tops its buffer up to
// MIN_FILL_BITS (25) or more whenever it holds fewer bits than a step asks for, so the source
// position, the bit buffer and the count it leaves after an MCU depend on where those top-ups
// fell. The loop keeps the nominal count at 8 or more before every symbol (the check before a
// code): a symbol that brings it below 8 makes the top-up of the next code at once, and the
// end of the MCU takes that top-up back when no symbol followed. Example: nominal count 13 and
// a 5-bit code with 3 value bits leave 5 bits, below 8: 3 bytes come in (29 bits); if that
// symbol was the last of the MCU, the count stays 5 and the 3 bytes go back to the source.
// The reader itself is in fast_reader.h.
#pragma once

#include <bit>
#include <climits>
#include <cstddef>
#include <cstring>

#include "core/cpu_features.h"
#include "core/module_self.h"
#include "entropy/fast_reader.h"
#include "entropy/huffman.h"

namespace tarnel::sequential_steps {

// A step table, indexed by the next STEP_BITS bits: the bits the symbol and its value take
// together (STEP_OTHER when the look-up cannot take the symbol in one step), the advance of
// the zigzag position (run + 1 for a value, 16 for the sixteen zeros of 0xF0, END_ADVANCE for
// an end of block; 0 in DC tables), the code length and the value, sign-extended (0 in skip
// tables). Example, standard luminance AC table: the code 00 is 0x01, so index 001 xxxxxxxxx
// holds 3 bits, advance 1, length 2, value 1; 1010 (EOB) holds 4 bits and advance 63. A value
// table takes a symbol only when its value bits are inside the index too; a skip table, for
// blocks whose AC coefficients are dropped, needs only the code inside. The fields are bytes
// of their own, so that the loop loads each with one instruction.
constexpr int STEP_BITS = 12;
constexpr int STEP_SHIFT = 64 - STEP_BITS;
constexpr uint8_t STEP_OTHER = 0xFF;
constexpr uint32_t END_ADVANCE = 63;

struct StepEntry {
  uint8_t bits;
  uint8_t advance;
  uint8_t length;
  uint8_t unused;
};

// A skip table also holds, for the skip loop, groups of symbols taken in one look-up: the
// symbols that follow each other inside the index, with their value bits, up to an end of block
// and as long as those before the last advance 16 positions at most together; the group's bits
// and advance, or those of the first symbol alone. Example, standard luminance AC table: 001 x
// (0x01 and its value bit) three times, then 00: index 001x 001x 001x holds 9 bits, advance 3.
// Bits and advance are arrays of their own, so that the loop reaches both from the table's
// address and the index alone.
struct GroupSteps {
  uint8_t bits[1 << STEP_BITS];
  uint8_t advance[1 << STEP_BITS];
};

// The AC loop counts the zigzag positions left after the last coefficient taken, 62 down to
// 1 before a symbol and 62 - END_ADVANCE at the least after it; `natural` is indexed by that
// count plus NATURAL_BIAS.
constexpr int NATURAL_BIAS = END_ADVANCE;
constexpr int NATURAL_ENTRIES = 63 + END_ADVANCE;

struct StepTable {
  StepEntry entries[1 << STEP_BITS];
  union {
    int16_t values[1 << STEP_BITS];  // value tables
    GroupSteps groups;               // skip tables
  };
};
// The fields the loop changes with every symbol or top-up, kept in registers and handed to
// the StepReader only around the out-of-line steps.
struct Hot {
  uint64_t buffer;
  int32_t nominal;
  int32_t ahead;
};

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
  StepTable* dc_steps[HUFF_TABLE_SLOTS];        // value steps of each DC slot
  StepTable* ac_value_steps[HUFF_TABLE_SLOTS];  // value steps of each AC slot
  StepTable* ac_skip_steps[HUFF_TABLE_SLOTS];   // skip steps of each AC slot
  const StepTable* block_dc_steps[MAX_BLOCKS_PER_MCU];
  const StepTable* block_ac_steps[MAX_BLOCKS_PER_MCU];  // value or skip steps, by block_needs_ac
  uint8_t natural[NATURAL_ENTRIES];  // by positions left + NATURAL_BIAS: the natural index
  uint32_t step_shift;               // STEP_SHIFT
  // read_mcu for every scan, and for scans whose every block is needed for its DC alone (null
  // when the blocks are those of the whole-image buffer).
  bool (*general_read_mcu)(Decompressor& d, CoefBlock** blocks);
  bool (*dc_only_read_mcu)(Decompressor& d, CoefBlock** blocks);
};

// The read_mcu loops of one instruction set: for blocks cleared before each call, for the
// blocks of a whole-image buffer, and for cleared blocks when every block of the MCU is needed
// for its DC alone.
struct SequentialKernels {
  bool (*read_mcu)(Decompressor& d, CoefBlock** blocks);
  bool (*read_mcu_into_image)(Decompressor& d, CoefBlock** blocks);
  bool (*read_mcu_dc_only)(Decompressor& d, CoefBlock** blocks);
};

// The loops for a kernel level (in sequential.cpp): those compiled with BMI2 at the AVX2+BMI2
// level where the build has them, the baseline ones below it.
SequentialKernels sequential_kernels_for(KernelLevel level);

// Out of line, in sequential.cpp.
void get_ready(StepReader& f, int32_t c);
bool careful_step(StepReader& f, const HuffDecodeTable& table, uint32_t& symbol, int32_t& value);
bool general_step(StepReader& f, const HuffDecodeTable& table, uint32_t& symbol, int32_t& value);
int32_t long_code_after(int32_t c, int32_t l, int32_t s);
uint32_t advance_of(uint32_t symbol);
bool process_restart(Decompressor& d);

// The loops compiled with BMI2 (sequential_bmi2.cpp, x86-64 builds only).
SequentialKernels bmi2_kernels();

// Compiled into each file that includes this one, with that file's instruction set.
namespace {

inline void put_hot(StepReader& f, const Hot& h) {
  f.buffer = h.buffer;
  f.nominal = h.nominal;
  f.ahead = h.ahead;
}

inline Hot take_hot(const StepReader& f) {
  return Hot{f.buffer, f.nominal, f.ahead};
}

inline SequentialHuffmanDecoder& self(Decompressor& d) {
  return module_self<SequentialHuffmanDecoder>(d.entropy_decoder);
}

// The nominal count ran below 8 on a symbol the look-up found (h.nominal holds the count after
// it, less 8): the byte-wise reader's top-up, after which the symbol is consumed. With c the
// count before the symbol, l its code length and s its value bits:
// - The symbol fitted in the count (c >= l + s): that reader tops up only before the next code,
//   from r = c - l - s bits to r + 24, or to 32 from none, whatever the code length (a code of
//   9 to 12 bits meets its checks for 9 bits and 1 bit with enough held too). The end of the
//   MCU takes this top-up back when no symbol followed (undo_key). Example: 13 bits held, a
//   5-bit code with 3 value bits: r = 5, 24 bits come in, 29.
// - It did not, with a code of up to 8 bits: the top-up falls before the value bits, from
//   c - l bits, taking (32 - (c - l)) / 8 bytes. Example: c = 9, l = 4, s = 6: 5 bits are fewer
//   than 6, 3 bytes come in (29 bits) and 23 remain.
// - A longer code adds the checks for 9 bits and then 1 bit before each further bit.
// The bits come from the ahead bits, or from bytes taken early: 8 bytes in one read after the
// symbol has left the buffer where the data allows, else byte by byte. False: left to
// general_step, with h.nominal the count before the symbol less 8, the symbol still in the
// buffer and nothing else changed but ahead bits taken (careful mode, a step the table does
// not take, bytes out of reach).
inline bool top_up_after(StepReader& f, Hot& h, const StepEntry& entry, int32_t bits) {
  const int32_t c = h.nominal + 8 + bits;
  int32_t ready;  // the count after the symbol and the top-up
  int32_t undo;
  if (c >= bits) [[likely]] {
    const int32_t r = c - bits;
    ready = r + ((32 - r) & ~7);
    undo = ready;
  } else {
    // (c < 8 leaves out careful mode, where c is far below 0.)
    if (bits == STEP_OTHER || c < 8) {
      h.nominal = c - 8;
      return false;
    }
    const int32_t l = entry.length;
    if (l <= LOOKAHEAD_BITS) [[likely]] {
      ready = c - bits + ((32 - c + l) & ~7);
      undo = -1;
    } else {
      const int32_t after = long_code_after(c, l, bits - l);
      ready = after < LOOKAHEAD_BITS ? topped_up(after) : after;
      undo = ready != after ? ready : -1;
    }
  }
  int32_t held = c + h.ahead;
  if (held - bits >= ready) [[likely]] {
    h.buffer <<= bits;
  } else {
    if (held < bits) {  // the look-up saw bits not yet taken
      h.nominal = c - 8;
      return false;
    }
    uint64_t buffer = h.buffer << bits;
    int32_t rest = held - bits;
    if (take_word(f, buffer, rest)) {  // 56 or more held then, ready 32 at most
      h.buffer = buffer;
    } else {
      buffer = h.buffer;  // a copy: the address of h.buffer stays unknown outside
      take_bytes(f, buffer, held);
      h.buffer = buffer;
      if (held - bits < ready) {
        h.ahead = held - c;
        h.nominal = c - 8;
        return false;
      }
      h.buffer <<= bits;
      rest = held - bits;
    }
    held = rest + bits;
  }
  f.undo_key = undo;
  h.ahead = held - bits - ready;
  h.nominal = ready - 8;
  return true;
}

// v -= x; true when v is then negative.
inline bool subtract_goes_negative(int32_t& v, int32_t x) {
  v -= x;
  return v < 0;
}

// v -= x; true when v is then above 0.
inline bool subtract_stays_positive(ptrdiff_t& v, ptrdiff_t x) {
  v -= x;
  return v > 0;
}

// Consumes the symbol the look-up found, with the top-up it brings. False: left to
// general_step, the reader as before the symbol but for ahead bits taken. The common top-up,
// of a symbol that fitted in the count (nominal -8 to -1 after it) from the ahead bits, comes
// first.
inline bool consume(StepReader& f, Hot& h, const StepEntry& entry) {
  const int32_t bits = entry.bits;
  if (subtract_goes_negative(h.nominal, bits)) [[unlikely]] {
    const int32_t n = h.nominal;
    const int32_t more = (24 - n) & ~7;
    if (n < -8 || h.ahead < more) return top_up_after(f, h, entry, bits);
    f.undo_key = n + 8 + more;
    h.nominal = n + more;
    h.ahead -= more;
  }
  h.buffer <<= bits;
  return true;
}

// One symbol through general_step: its zigzag advance and value. False: the source suspended.
template <bool IsDc>
inline bool general(StepReader& f, Hot& h, const HuffDecodeTable& table, size_t& advance,
                    int32_t& value) {
  put_hot(f, h);
  uint32_t rs;
  int32_t v;
  const bool ok = general_step(f, table, rs, v);
  h = take_hot(f);
  if (!ok) return false;
  if constexpr (!IsDc) advance = advance_of(rs);
  value = v;
  return true;
}

// Takes one symbol: its zigzag advance and (WantValue) its value. False: the source suspended.
template <bool IsDc, bool WantValue>
inline bool step(StepReader& f, Hot& h, const StepTable& steps, const HuffDecodeTable& table,
                 uint32_t shift, size_t& advance, int32_t& value) {
  const size_t index = h.buffer >> shift;
  const StepEntry& entry = steps.entries[index];
  if (!consume(f, h, entry)) [[unlikely]]
    return general<IsDc>(f, h, table, advance, value);
  if constexpr (!IsDc) advance = entry.advance;
  if constexpr (WantValue) value = steps.values[index];
  return true;
}

// The AC symbols of one block whose values are dropped, through its skip table, `left` the
// positions left less 17: groups of symbols while more than 16 positions are left (left 0 or
// more), so that no symbol of a group but its last can end the block, then single symbols. A
// group whose bits would take the nominal count below 8 gives way to single symbols (no group
// would fit either) up to the one that makes the top-up, then groups again. True: the block
// ended. False: the next symbol needs general_step, and the reader is as before it.
inline bool skip_symbols(StepReader& f, Hot& h, const StepTable& steps, uint32_t shift,
                         ptrdiff_t& left) {
  const StepEntry* const entries = steps.entries;
  const GroupSteps& groups = steps.groups;
  while (left >= 0) {
    size_t index = h.buffer >> shift;
    const int32_t bits = groups.bits[index];
    if (h.nominal >= bits) [[likely]] {
      h.nominal -= bits;
      h.buffer <<= bits;
      left -= groups.advance[index];
      continue;
    }
    while (true) {
      const StepEntry& entry = entries[index];
      const int32_t single = entry.bits;
      if (subtract_goes_negative(h.nominal, single)) {
        if (!top_up_after(f, h, entry, single)) return false;
        left -= entry.advance;
        break;
      }
      h.buffer <<= single;
      left -= entry.advance;
      if (left < 0) break;
      index = h.buffer >> shift;
    }
  }
  while (left > -17) {
    const StepEntry& entry = entries[h.buffer >> shift];
    if (!consume(f, h, entry)) return false;
    left -= entry.advance;
  }
  return true;
}

// The AC symbols of one block whose values are dropped: the skip loop, with general_step for
// the symbols it leaves. False: the source suspended.
[[gnu::always_inline]] inline bool skip_block(StepReader& f, Hot& h, const StepTable& steps,
                                              const HuffDecodeTable& table, uint32_t shift) {
  ptrdiff_t left = 63 - 17;
  while (!skip_symbols(f, h, steps, shift, left)) {
    size_t advance = 0;
    int32_t value = 0;
    if (!general<false>(f, h, table, advance, value)) return false;
    left -= static_cast<ptrdiff_t>(advance);
  }
  return true;
}

// read_mcu: one MCU into the blocks. False: the source suspended; the decoder's state and the
// source position are those before the call. With `Cleared` the blocks hold zeros on entry (the
// coefficient controller clears them before every call in a single-scan image), but for
// coefficient 0 of blocks whose DC is needed, which is always stored; an end of block or a 0xF0
// may store its zero like a value. Otherwise the blocks are those of the whole-image buffer and
// may hold coefficients of an earlier scan of the same component: only the coded values are
// stored, every other position keeps what it holds.
//
// DcOnly: every block of the MCU is needed for its DC alone (at 1/8 in most layouts), so that
// the loop over the blocks asks nothing of them but their tables and their component.
template <bool Cleared, bool DcOnly>
[[gnu::always_inline]] inline bool decode_mcu(Decompressor& d, CoefBlock** blocks) {
  SequentialHuffmanDecoder& e = self(d);
  if (d.restart_interval != 0 && e.restarts_left == 0) {
    if (!process_restart(d)) return false;
  }

  if (!e.pub.data_exhausted) {
    StepReader f;
    const int32_t count = e.bit_count;
    f.buffer = count == 0 ? 0 : uint64_t{e.bit_buffer} << (64 - count);
    f.ahead = 0;
    set_span(f, d.source->next_byte, d.source->bytes_left);
    f.floor = f.next_byte;
    f.stuffed = false;
    f.decompressor = &d;
    if (count >= LOOKAHEAD_BITS && d.pending_marker == 0) {
      f.undo_key = -1;  // get_ready's result without the call: nothing to take yet
      f.nominal = count - 8;
    } else {
      get_ready(f, count);
    }
    Hot h = take_hot(f);
    // STEP_SHIFT, from the record: a shift by a count the compiler does not know is one shrx
    // in a BMI2 build, where a known one is a copy and a shift.
    const uint32_t shift = e.step_shift;
    int16_t predictors[MAX_SCAN_COMPONENTS];
    std::memcpy(predictors, e.dc_predictors, sizeof predictors);

    const int blocks_per_mcu = d.blocks_per_mcu;
    for (int b = 0; b < blocks_per_mcu; b++) {
      Coef* block = *blocks[b];
      size_t advance = 0;
      int32_t value = 0;
      if (!step<true, true>(f, h, *e.block_dc_steps[b], *e.block_dc_table[b], shift, advance,
                            value)) {
        return false;
      }
      if (DcOnly || e.block_needs_dc[b]) {
        int i = d.mcu_block_component[b];
        predictors[i] = static_cast<int16_t>(predictors[i] + value);
        block[0] = predictors[i];
      }

      // AC: a symbol is a zero run (high nibble) and a magnitude category (low nibble); 0xF0
      // is a run of sixteen zeros and a zero category otherwise ends the block. With k the
      // zigzag position of the last coefficient taken, a value lands at k + run + 1, 0xF0
      // stores a zero 16 positions on (the block holds zeros there already) and an end of block
      // a zero at or past position 63; `left` counts 63 - k down, so that the block ends when
      // it reaches 0 or less. Example: 0xF0 then 0x01 places its value at zigzag position 17.
      // A run past 63 on corrupt data lands on position 63 through the padding.
      const HuffDecodeTable& ac = *e.block_ac_table[b];
      const StepTable& steps = *e.block_ac_steps[b];
      if (!DcOnly && e.block_needs_ac[b]) {
        ptrdiff_t left = 63;
        do {
          if (!step<false, true>(f, h, steps, ac, shift, advance, value)) return false;
          const bool more = subtract_stays_positive(left, static_cast<ptrdiff_t>(advance));
          if constexpr (Cleared) {
            block[e.natural[left + NATURAL_BIAS]] = static_cast<Coef>(value);
          } else if (value != 0) {
            block[e.natural[left + NATURAL_BIAS]] = static_cast<Coef>(value);
          }
          if (!more) break;
        } while (true);
      } else if (!skip_block(f, h, steps, ac, shift)) {
        return false;
      }
    }

    put_hot(f, h);
    int32_t c = nominal_count(f);
    if (c == f.undo_key) {
      const int32_t before = c & 7;
      f.ahead += c - before;
      c = before;
    }
    give_back(f);
    d.source->next_byte = f.next_byte;
    d.source->bytes_left = static_cast<uint16_t>(bytes_left(f));
    e.bit_buffer = c == 0 ? 0u : static_cast<uint32_t>(f.buffer >> (64 - c));
    e.bit_count = static_cast<int16_t>(c);
    std::memcpy(e.dc_predictors, predictors, sizeof predictors);
  } else if constexpr (Cleared) {
    // Nothing is decoded once the data is exhausted: every coefficient is 0, also the DC of
    // the blocks the coefficient controller leaves uncleared (those whose DC is always stored).
    const int blocks_per_mcu = d.blocks_per_mcu;
    for (int b = 0; b < blocks_per_mcu; b++) {
      if (e.block_needs_dc[b]) (*blocks[b])[0] = 0;
    }
  }

  e.restarts_left--;
  return true;
}

}  // namespace
}  // namespace tarnel::sequential_steps
