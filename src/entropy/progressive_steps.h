// The MCU decoders of the progressive Huffman decoder, compiled once for the baseline
// instruction set (progressive.cpp) and once with BMI2 and AVX2 (progressive_bmi2.cpp), which
// defines TARNEL_PROGRESSIVE_BMI2 and includes this file under that target.
//
// The MCU decoders read through the 64-bit reader of fast_reader.h and keep the count the
// byte-wise reader of huffman.h would hold, checked where that reader checks: before a code for
// 8 bits, before value bits, the bits of an end-of-band run or a correction bit for as many as
// they need. A check that finds too few bits makes the byte-wise reader's top-up, from the ahead
// bits; when those are not in reach (a marker, the end of the source buffer) the byte-wise reader
// makes it itself. So the source position, the bit buffer, its count and the warnings after an
// MCU are those of the byte-wise reader. Each decoder reads the MCUs of a run in one call: the
// reader goes on from MCU to MCU with its early bytes, and after each MCU the records receive the
// byte-wise reader's state, the early bytes left out of the source position.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>
#if TARNEL_PROGRESSIVE_BMI2
#include <immintrin.h>
#elif defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "entropy/fast_reader.h"
#include "entropy/progressive.h"
#include "errors/error_manager.h"

namespace tarnel {
// Compiled into each file that includes this one, with that file's instruction set.
namespace {

inline void load(Decompressor& d, const ProgressiveHuffmanDecoder& e, StepReader& f, LazyBits& b) {
  set_span(f, d.source->next_byte, d.source->bytes_left);
  f.floor = f.next_byte;
  f.stuffed = false;
  f.decompressor = &d;
  const int32_t count = e.bit_count;
  b.buffer = count == 0 ? 0 : uint64_t{e.bit_buffer} << (64 - count);
  b.count = count;
  b.ahead = 0;
}

// The byte-wise reader's state after an MCU into the records: the early bytes are left out of
// the source position, and the reader goes on with them. The bytes before that position are
// now the byte-wise reader's: the next commit's walk back stops there, and a stuffed pair
// matters to it only if one lies among the early bytes (then they span more source bytes than
// their count).
[[gnu::always_inline]] inline void commit(Decompressor& d, ProgressiveHuffmanDecoder& e,
                                          StepReader& f, const LazyBits& b) {
  const uint8_t* p = given_back(f, b.ahead);
  f.floor = p;
  f.stuffed = f.next_byte - p != (b.ahead >> 3);
  d.source->next_byte = p;
  d.source->bytes_left = static_cast<uint16_t>(f.end - p);
  e.bit_buffer = b.count == 0 ? 0u : static_cast<uint32_t>(b.buffer >> (64 - b.count));
  e.bit_count = static_cast<int16_t>(b.count);
}

// The frame of the MCU decoders: up to `count` MCUs, the restart step before each one it is
// due for (the reader then starts again from the records). `mcu` reads one MCU into the slots
// and commits (false: the source suspended, its blocks and the records as before it); while the
// data is exhausted it is not called unless `while_exhausted`. Slot b moves on by steps[b]
// blocks after each MCU. The MCUs read.
template <bool while_exhausted, typename Mcu>
[[gnu::always_inline]] inline int read_mcus_with(Decompressor& d, CoefBlock** slots,
                                                 const int* steps, int count, Mcu mcu) {
  ProgressiveHuffmanDecoder& e = progressive_decoder(d);
  StepReader f;
  LazyBits b;
  load(d, e, f, b);
  const int blocks = d.blocks_per_mcu;
  int n = 0;
  for (; n < count; n++) {
    if (d.restart_interval != 0 && e.restarts_left == 0) {
      if (!progressive_restart(d)) break;
      load(d, e, f, b);
    }
    if (while_exhausted || !e.pub.data_exhausted) {
      if (!mcu(f, b, slots)) break;
    }
    e.restarts_left--;
    for (int i = 0; i < blocks; i++) slots[i] += steps[i];
  }
  return n;
}

// A symbol as decode_symbol finds it, after ready_for_code (through symbol_bitwise): the look-ahead
// on 8 bits held, else bit by bit from 9 bits on (from 1 bit when a marker left fewer than 8). -1:
// the source suspended.
[[gnu::noinline]] int symbol_on(StepReader& f, LazyBits& b, const HuffDecodeTable& table) {
  int l = 1;
  if (b.count >= LOOKAHEAD_BITS) {
    const auto look = static_cast<unsigned>(b.buffer >> 56);
    const int length = table.lookahead_length[look];
    if (length != 0) {
      take(b, length);
      return table.lookahead_symbol[look];
    }
    l = LOOKAHEAD_BITS + 1;
  }
  if (!need(f, b, l)) return -1;
  auto code = static_cast<int32_t>(take(b, l));
  while (code > table.max_code[l]) {
    if (!need(f, b, 1)) return -1;
    code = (code << 1) | static_cast<int32_t>(take(b, 1));
    l++;
  }
  if (l > MAX_CODE_LENGTH) {
    warn(*f.decompressor, Msg::BadHuffmanCode);
    return 0;
  }
  return table.source_table->symbols[code + table.value_offset[l]];
}

inline int symbol_bitwise(StepReader& f, LazyBits& b, const HuffDecodeTable& table) {
  LazyBits copy = b;  // a copy, as in refill
  const int symbol = symbol_on(f, copy, table);
  b = copy;
  return symbol;
}

// The s bits after a symbol (0 to 15). False: the source suspended.
inline bool bits_after(StepReader& f, LazyBits& b, int s, uint32_t& v) {
  v = 0;
  if (s == 0) return true;
  if (!need(f, b, s)) return false;
  v = take(b, s);
  return true;
}

// The entry at the top of the buffer when the count holds all its bits (then the byte-wise
// reader makes no top-up for it either: its checks for 8 bits, for 9 and 1 bit of a longer code
// and for the bits after the code all find enough), else null. After ready_for_code.
inline const BandStep* step_at(const BandSteps& steps, const LazyBits& b) {
  const BandStep& entry = steps.entries[b.buffer >> BAND_STEP_SHIFT];
  return entry.bits <= b.count ? &entry : nullptr;
}

inline void consume(LazyBits& b, const BandStep& entry) {
  b.buffer <<= entry.bits;
  b.count -= entry.bits;
}

int progressive_decode_dc_first(Decompressor& d, CoefBlock** slots, const int* steps, int count) {
  ProgressiveHuffmanDecoder& e = progressive_decoder(d);
  const int al = d.Al;
  const int blocks = d.blocks_per_mcu;
  const auto read_one = [&](StepReader& f, LazyBits& b, CoefBlock** mcu) {
    int16_t predictors[MAX_SCAN_COMPONENTS];
    std::memcpy(predictors, e.dc_predictors, sizeof predictors);
    for (int n = 0; n < blocks; n++) {
      const int i = d.mcu_block_component[n];
      if (!ready_for_code(f, b)) return false;
      int32_t diff;
      const BandStep* entry = step_at(*e.block_dc_steps[n], b);
      if (entry != nullptr) [[likely]] {
        consume(b, *entry);
        diff = entry->value;
      } else {
        const int s = symbol_bitwise(f, b, *e.tables[d.scan_components[i]->dc_slot]);
        uint32_t v;
        if (s < 0 || !bits_after(f, b, s, v)) return false;
        diff = extend_value(v, s);
      }
      predictors[i] = static_cast<int16_t>(predictors[i] + diff);
      (*mcu[n])[0] = static_cast<Coef>(int32_t{predictors[i]} * (int32_t{1} << al));
    }
    commit(d, e, f, b);
    std::memcpy(e.dc_predictors, predictors, sizeof predictors);
    return true;
  };
  return read_mcus_with<false>(d, slots, steps, count, read_one);
}

int progressive_decode_ac_first(Decompressor& d, CoefBlock** slots, const int* steps, int count) {
  ProgressiveHuffmanDecoder& e = progressive_decoder(d);
  const int16_t* natural = zigzag_to_natural;
  const BandSteps& band_steps = *e.ac_steps;
  const HuffDecodeTable& table = *e.ac_table;
  const int se = d.Se;
  const int al = d.Al;
  const int ss = d.Ss;
  const auto read_one = [&](StepReader& f, LazyBits& b, CoefBlock** mcu) {
    uint16_t eob = e.eob_run;
    if (eob > 0) {
      e.eob_run = static_cast<uint16_t>(eob - 1);  // this block lies inside an end-of-band run
      return true;
    }
    Coef* block = *mcu[0];
    int k = ss;
    while (k <= se) {
      if (!ready_for_code(f, b)) return false;
      const BandStep* entry = step_at(band_steps, b);
      if (entry != nullptr) [[likely]] {
        consume(b, *entry);
        if (entry->advance == BAND_END) {
          eob = static_cast<uint16_t>(entry->value - 1);  // this block the first of the run
          break;
        }
        k += entry->advance;
        if (entry->value != 0) block[natural[k - 1]] = entry->value;
        continue;
      }
      const int rs = symbol_bitwise(f, b, table);
      if (rs < 0) return false;
      const int run = rs >> 4;
      const int s = rs & 15;
      uint32_t v;
      if (s != 0) {
        k += run;
        if (!bits_after(f, b, s, v)) return false;
        block[natural[k]] = static_cast<Coef>(extend_value(v, s) * (int32_t{1} << al));
        k++;
      } else if (run == 15) {
        k += 16;  // sixteen zeros
      } else {
        // End-of-band run of 2^run blocks plus `run` further bits, this block the first.
        if (!bits_after(f, b, run, v)) return false;
        eob = static_cast<uint16_t>((1u << run) + v - 1);
        break;
      }
    }
    commit(d, e, f, b);
    e.eob_run = eob;
    return true;
  };
  return read_mcus_with<false>(d, slots, steps, count, read_one);
}

int progressive_decode_dc_refine(Decompressor& d, CoefBlock** slots, const int* steps, int count) {
  ProgressiveHuffmanDecoder& e = progressive_decoder(d);
  const Coef p1 = static_cast<Coef>(1 << d.Al);
  const int blocks = d.blocks_per_mcu;
  const auto read_one = [&](StepReader& f, LazyBits& b, CoefBlock** mcu) {
    if (blocks <= b.count) {
      // Every bit held: no check of the byte-wise reader finds too few.
      const uint32_t bits = take(b, blocks);
      for (int n = 0; n < blocks; n++) {
        if (((bits >> (blocks - 1 - n)) & 1) != 0) {
          (*mcu[n])[0] = static_cast<Coef>((*mcu[n])[0] | p1);
        }
      }
    } else {
      for (int n = 0; n < blocks; n++) {
        if (!need(f, b, 1)) return false;
        if (take(b, 1) != 0) (*mcu[n])[0] = static_cast<Coef>((*mcu[n])[0] | p1);
      }
    }
    commit(d, e, f, b);
    return true;
  };
  // Runs even when the data is exhausted: the zero bits it then reads change nothing.
  return read_mcus_with<true>(d, slots, steps, count, read_one);
}

// Bit k set: the coefficient at zigzag position k is not 0. Example: a block holding only
// block[0] = 5 and block[8] = -1 (zigzag position 2) gives bits 0 and 2.
#if TARNEL_PROGRESSIVE_BMI2
inline uint64_t history_mask(const Coef* block, const ProgressiveHuffmanDecoder& e) {
  const __m256i zero = _mm256_setzero_si256();
  auto row_pair = [block, zero](int i) {  // 0xFFFF where 0, in both halves
    const auto* p = reinterpret_cast<const __m128i*>(block + i);
    return _mm256_cmpeq_epi16(_mm256_broadcastsi128_si256(_mm_loadu_si128(p)), zero);
  };
  // Sixteenth j of the natural order, one byte per coefficient, 0xFF where it is 0, in both
  // halves of the register.
  __m256i zeros[4];
  for (int j = 0; j < 4; j++) zeros[j] = _mm256_packs_epi16(row_pair(16 * j), row_pair(16 * j + 8));
  uint64_t zero_bits = 0;
  for (int h = 0; h < 2; h++) {
    __m256i picked = zero;
    for (int j = 0; j < 4; j++) {
      const __m256i pick =
          _mm256_loadu_si256(reinterpret_cast<const __m256i*>(e.zigzag_picks[4 * h + j]));
      picked = _mm256_or_si256(picked, _mm256_shuffle_epi8(zeros[j], pick));
    }
    zero_bits |= uint64_t{static_cast<uint32_t>(_mm256_movemask_epi8(picked))} << (32 * h);
  }
  return ~zero_bits;
}
#else
inline uint64_t history_mask(const Coef* block, const ProgressiveHuffmanDecoder& e) {
  const uint64_t(*zigzag_bits)[16] = e.zigzag_bits;
  uint64_t natural = 0;
#if defined(__SSE2__)
  const __m128i zero = _mm_setzero_si128();
  for (int i = 0; i < BLOCK_AREA; i += 16) {
    const __m128i low = _mm_loadu_si128(reinterpret_cast<const __m128i*>(block + i));
    const __m128i high = _mm_loadu_si128(reinterpret_cast<const __m128i*>(block + i + 8));
    // One byte per coefficient, 0xFF where it is 0.
    const __m128i zeros = _mm_packs_epi16(_mm_cmpeq_epi16(low, zero), _mm_cmpeq_epi16(high, zero));
    const auto zero_bits = static_cast<uint32_t>(_mm_movemask_epi8(zeros));
    natural |= uint64_t{~zero_bits & 0xFFFFu} << i;
  }
#else
  for (int i = 0; i < BLOCK_AREA; i++) natural |= uint64_t{block[i] != 0} << i;
#endif
  uint64_t zigzag = 0;
  for (int q = 0; q < 16; q++) zigzag |= zigzag_bits[q][(natural >> (4 * q)) & 15];
  return zigzag;
}
#endif

// The number of bits set, in a few instructions where the processor has no instruction for it.
inline int ones(uint64_t v) {
#if TARNEL_PROGRESSIVE_BMI2
  return std::popcount(v);
#else
  v = v - ((v >> 1) & 0x5555555555555555u);
  v = (v & 0x3333333333333333u) + ((v >> 2) & 0x3333333333333333u);
  v = (v + (v >> 4)) & 0x0F0F0F0F0F0F0F0Fu;
  return static_cast<int>((v * 0x0101010101010101u) >> 56);
#endif
}

// By a byte and n (0 to 7): the place of its set bit n + 1 counted from bit 0, 8 if it has fewer.
struct SelectInByte {
  uint8_t of[256][8];
};

constexpr SelectInByte make_select_in_byte() {
  SelectInByte t{};
  for (int v = 0; v < 256; v++) {
    int n = 0;
    for (int i = 0; i < 8; i++) t.of[v][i] = 8;
    for (int bit = 0; bit < 8; bit++) {
      if ((v >> bit) & 1) t.of[v][n++] = static_cast<uint8_t>(bit);
    }
  }
  return t;
}

constexpr SelectInByte SELECT_IN_BYTE = make_select_in_byte();

// The place of set bit n + 1 of v counted from bit 0 (n 0 to 63), 64 if v has fewer. Up to
// n = 3 (most runs in refinement scans) the lowest bits cleared one by one, with no branch on n;
// beyond, the bytes' counts summed from byte 0 on find the byte, a table the bit. Example:
// v = 0b1011, n = 2 gives 3.
inline int select_bit(uint64_t v, int n) {
  if (n < 4) [[likely]] {
    const uint64_t v1 = v & (v - 1);
    const uint64_t v2 = v1 & (v1 - 1);
    const uint64_t v3 = v2 & (v2 - 1);
    // a, or b where `take` is set, by masks: a branch here would follow the bits of the data.
    auto pick = [](uint64_t a, uint64_t b, bool take) {
      return a ^ ((a ^ b) & (0 - uint64_t{take}));
    };
    const uint64_t left = pick(pick(v, v1, n >= 1), pick(v2, v3, n >= 3), n >= 2);
    return std::countr_zero(left);
  }
  constexpr uint64_t ONES = 0x0101010101010101u;
  uint64_t c = v - ((v >> 1) & 0x5555555555555555u);
  c = (c & 0x3333333333333333u) + ((c >> 2) & 0x3333333333333333u);
  c = (c + (c >> 4)) & 0x0F0F0F0F0F0F0F0Fu;
  const uint64_t through = c * ONES;  // byte i: the bits set in bytes 0 to i
  // Bit 7 of byte i set: bytes 0 to i hold n or fewer (0x80 + n - through_i, never below 0).
  const uint64_t few = ((ONES * static_cast<uint64_t>(n)) | (ONES << 7)) - through;
  const int byte = static_cast<int>((((few >> 7) & ONES) * ONES) >> 56);
  if (byte >= 8) return 64;
  // The count through the byte before, with no branch on the byte: a zero byte shifted in first.
  const int before = static_cast<int>(((through << 8) >> (8 * byte)) & 0xFF);
  const int bit = SELECT_IN_BYTE.of[(v >> (8 * byte)) & 0xFF][n - before];
  return 8 * byte + bit;
}

// Zigzag positions from..to - 1 as bits (0 <= from <= to <= 64).
inline uint64_t span_mask(int from, int to) {
  const uint64_t below_to = to >= 64 ? ~uint64_t{0} : (uint64_t{1} << to) - 1;
  return below_to & (~uint64_t{0} << from);
}

int progressive_decode_ac_refine(Decompressor& d, CoefBlock** slots, const int* steps, int count) {
  ProgressiveHuffmanDecoder& e = progressive_decoder(d);
  const int16_t* natural = zigzag_to_natural;
  const BandSteps& band_steps = *e.ac_steps;
  const HuffDecodeTable& table = *e.ac_table;
  const int ss = d.Ss;
  const int se = d.Se;
  const int p1 = 1 << d.Al;
  const int m1 = -p1;
  const uint64_t band = span_mask(ss, se + 1);
  const auto read_one = [&](StepReader& f, LazyBits& b, CoefBlock** mcu) {
    Coef* block = *mcu[0];
    uint16_t eob = e.eob_run;
    int k = ss;

    // The coefficients with history and those without, by zigzag position, in the band. The
    // walk only moves forward, values are placed only where it has been, and a correction never
    // makes a coefficient 0, so for every position not yet passed the masks stay right.
    // `history` loses the positions passed; `limit` is its first, or the end of the band.
    const uint64_t initial = history_mask(block, e);
    uint64_t history = initial & band;
    const uint64_t no_history = ~initial & band;
    int limit = history != 0 ? std::countr_zero(history) : se + 1;
    // The values placed in this call are undone when it suspends: they are the positions of
    // no_history that hold a value then. (A value placed past the band, on corrupt data, ends
    // the call: nothing is read after it.)

    // A correction bit for each coefficient with history the walk passes, in zigzag order: 1
    // adds the bit of this scan away from zero, unless the coefficient has it already. Example
    // at Al = 0: -2 becomes -3 and 2 becomes 3; -3 stays -3. The bits are read as the walk
    // passes the coefficients and kept, the last read in bit 0 of `corrections`; they are
    // applied together (`apply_corrections`) at the end or before a suspension returns. The
    // coefficients passed are those with history at the start no longer in `history`, as many
    // as the bits kept. A value that lands on one of them (past the band, on corrupt data: the
    // last coefficient) has the bit of this scan: its correction, after it, changes nothing.
    uint64_t corrections = 0;
    const uint64_t had_history = history;
    // The bits of the positions of `mask` (coefficients with history), which leave `history`.
    // The byte-wise reader checks for 1 bit before each: with all of them held it finds enough
    // every time.
    auto read_corrections = [&](uint64_t mask) -> bool {
      const int n = ones(mask);
      if (n <= b.count) [[likely]] {
        if (n != 0) {
          corrections = (corrections << n) | (b.buffer >> (64 - n));
          b.buffer <<= n;
          b.count -= n;
          history &= ~mask;
        }
        return true;
      }
      for (; mask != 0; mask &= mask - 1) {
        if (!need(f, b, 1)) return false;
        corrections = (corrections << 1) | take(b, 1);
        history &= ~(mask & (0 - mask));
      }
      return true;
    };
    // The bits are as good as random: the coefficient is stored whatever the bit.
    auto apply_corrections = [&]() {
      uint64_t mask = had_history & ~history;
      if (mask == 0) return;
      const uint64_t bits = corrections << (64 - ones(mask));  // the first bit at the top
      for (int i = 0; mask != 0; i++) {
        Coef* c = block + natural[std::countr_zero(mask)];
        mask &= mask - 1;
        const int value = *c;
        const int apply = static_cast<int>((bits << i) >> 63) & static_cast<int>((value & p1) == 0);
        *c = static_cast<Coef>(value + ((value >= 0 ? p1 : m1) & -apply));
      }
    };

    if (eob == 0) {
      while (k <= se) {
        if (!ready_for_code(f, b)) goto suspend;
        int run;
        int value;
        const BandStep* entry = step_at(band_steps, b);
        if (entry != nullptr) [[likely]] {
          consume(b, *entry);
          if (entry->advance == BAND_END) {
            eob = static_cast<uint16_t>(entry->value);
            break;  // the rest of this block is handled as the first block of the run
          }
          run = entry->advance - 1;
          value = entry->value;
        } else {
          const int rs = symbol_bitwise(f, b, table);
          if (rs < 0) goto suspend;
          run = rs >> 4;
          const int s = rs & 15;
          value = 0;
          if (s != 0) {
            if (s != 1) warn(d, Msg::BadHuffmanCode);  // decoded as if the category were 1
            if (!need(f, b, 1)) goto suspend;
            value = take(b, 1) != 0 ? p1 : m1;
          } else if (run != 15) {
            uint32_t v;
            if (!bits_after(f, b, run, v)) goto suspend;
            eob = static_cast<uint16_t>((1u << run) + v);
            break;  // the rest of this block is handled as the first block of the run
          }
        }

        // Walk past `run` coefficients without history, reading the correction bit of every
        // coefficient with history on the way; the value (or nothing, after 0xF0) goes to the
        // next one without history, or past the band when the band has too few.
        if (k + run < limit) {
          k += run;  // no history among the run + 1 positions from k
        } else {
          const int target = select_bit(no_history & (~uint64_t{0} << k), run);
          if (target < 64) {
            if (!read_corrections(history & ((uint64_t{1} << target) - 1))) goto suspend;
            history &= ~((uint64_t{2} << target) - 1);  // all ones from 63 on
            k = target;
          } else {
            if (!read_corrections(history)) goto suspend;
            k = se + 1;
          }
          limit = history != 0 ? std::countr_zero(history) : se + 1;
        }
        if (value != 0) block[natural[k]] = static_cast<Coef>(value);
        k++;
      }
    }

    if (eob > 0) {
      // Inside an end-of-band run only the coefficients with history receive bits.
      if (!read_corrections(history)) goto suspend;
      eob--;
    }
    apply_corrections();

    commit(d, e, f, b);
    e.eob_run = eob;
    return true;

  suspend:
    // The corrections read stay: repeating them changes nothing.
    apply_corrections();
    for (uint64_t m = no_history; m != 0; m &= m - 1) block[natural[std::countr_zero(m)]] = 0;
    return false;
  };
  return read_mcus_with<false>(d, slots, steps, count, read_one);
}

}  // namespace
}  // namespace tarnel
