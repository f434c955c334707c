// The MCU decoding loop of the sequential Huffman decoder, compiled once for the baseline
// instruction set (sequential.cpp) and once with BMI2 (sequential_avx2.cpp).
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
//
// The buffer always holds at least the bits of the nominal count and usually more ("ahead"
// bits, a multiple of 8): the byte-wise reader never holds a byte this reader has not taken.
// Only whole data bytes of the current source buffer are taken early: a marker, the fill bytes
// before it and the step to the next source buffer are left to the byte-wise reader, which
// then decodes symbol by symbol ("careful" mode) until the bytes it needs are in reach again. After
// each MCU the early bytes are given back (a stuffed 0xFF 0x00 counting as two source bytes), so
// the source position, the buffer and its count are exactly those of the byte-wise reader.
#pragma once

#include <bit>
#include <climits>
#include <cstddef>
#include <cstring>

#include "core/module_self.h"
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

// A skip table also holds, for the skip loop of the BMI2 build, groups of symbols taken in one
// look-up: the symbols that follow each other inside the index, with their value bits, up to an
// end of block and as long as those before the last advance 16 positions at most together; the
// group's bits and advance, or those of the first symbol alone. Example, standard luminance AC
// table: 001 x (0x01 and its value bit) three times, then 00: index 001x 001x 001x holds 9
// bits, advance 3.
struct GroupStep {
  uint8_t bits;
  uint8_t advance;
};

// The AC loop counts the zigzag positions left after the last coefficient taken, 62 down to
// 1 before a symbol and 62 - END_ADVANCE at the least after it; `natural` is indexed by that
// count plus NATURAL_BIAS.
constexpr int NATURAL_BIAS = END_ADVANCE;
constexpr int NATURAL_ENTRIES = 63 + END_ADVANCE;

struct StepTable {
  StepEntry entries[1 << STEP_BITS];
  union {
    int16_t values[1 << STEP_BITS];    // value tables
    GroupStep groups[1 << STEP_BITS];  // skip tables
  };
  // AC value tables: the decoder's `natural` again, next to the entries for the value loop of
  // the BMI2 build.
  uint8_t natural[NATURAL_ENTRIES];
};
// The nominal count of the careful mode: far below 0, so that every step leaves the fast path.
constexpr int32_t CAREFUL = INT32_MIN / 2;

// The byte-wise reader's top-up of c bits: whole bytes until it holds MIN_FILL_BITS or more.
// Example: 5 bits -> 29.
constexpr int32_t topped_up(int32_t c) {
  return c + (((MIN_FILL_BITS + 7 - c) >> 3) << 3);
}

// The reader of one read_mcu call. `buffer` holds the nominal count plus `ahead` bits at its
// top, the next bit being bit 63; `nominal` is the nominal count minus 8 (0 or more), or
// CAREFUL with the count in `held`. Below the held bits the buffer holds zeros or the leading
// bits of the byte at next_byte, so that a top-up may OR that byte in.
struct StepReader {
  uint64_t buffer;
  int32_t nominal;
  int32_t ahead;
  int32_t held;
  // The count the last early top-up left, -1 when another change came after it. The count
  // before it is undo_key % 8: a top-up from c, below 8, to MIN_FILL_BITS or more leaves 25 to
  // 32 bits, as many modulo 8 as c. Example: 5 bits topped up to 29; 0 to 32.
  int32_t undo_key;
  const uint8_t* next_byte;
  const uint8_t* end;    // end of the source buffer
  uintptr_t word_end;    // positions below it have 8 bytes before the end
  const uint8_t* floor;  // bytes before it were taken by the byte-wise reader
  bool stuffed;          // a stuffed 0xFF 0x00 was taken early since floor
  Decompressor* decompressor;
};

// The fields the loop changes with every symbol or top-up, kept in registers and handed to
// the StepReader only around the out-of-line steps.
struct Hot {
  uint64_t buffer;
  int32_t nominal;
  int32_t ahead;
};

// For scans whose every block is needed for its DC alone, which the skip loop of the BMI2 build
// takes MCU by MCU: per block its step tables, where its predictor lies (bytes from the block's
// own entry into SkipPlan::predictors) and where its pointer lies in read_mcu's block list.
struct SkipBlock {
  const StepEntry* dc_entries;
  const StepEntry* ac_entries;
  int64_t predictor_offset;
  int64_t slot_offset;
};

struct SkipPlan {
  SkipBlock blocks[MAX_BLOCKS_PER_MCU];
  int16_t predictors[MAX_SCAN_COMPONENTS];  // the MCU's working copy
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
  SkipPlan* skip_plan;               // made at the first scan that uses dc_only_read_mcu
  // read_mcu for every scan, and for scans whose every block is needed for its DC alone where
  // the build has one (else null).
  bool (*general_read_mcu)(Decompressor& d, CoefBlock** blocks);
  bool (*dc_only_read_mcu)(Decompressor& d, CoefBlock** blocks);
};

// Out of line, in sequential.cpp.
void take_bytes(StepReader& f, uint64_t& buffer, int32_t& held);
void top_up(StepReader& f, uint64_t& buffer, int32_t& held);
void get_ready(StepReader& f, int32_t c);
bool careful_step(StepReader& f, const HuffDecodeTable& table, uint32_t& symbol, int32_t& value);
bool general_step(StepReader& f, const HuffDecodeTable& table, uint32_t& symbol, int32_t& value);
int32_t long_code_after(int32_t c, int32_t l, int32_t s);
uint32_t advance_of(uint32_t symbol);
bool process_restart(Decompressor& d);

// read_mcu compiled for processors with BMI2 (sequential_avx2.cpp), installed at the AVX2
// level: for blocks cleared before each call, and for blocks of a whole-image buffer.
bool sequential_read_mcu_bmi2(Decompressor& d, CoefBlock** blocks);
bool sequential_read_mcu_into_image_bmi2(Decompressor& d, CoefBlock** blocks);
bool sequential_read_mcu_dc_only_bmi2(Decompressor& d, CoefBlock** blocks);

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

// Gives the ahead bits back to the source: the last ahead / 8 data bytes taken, a stuffed pair
// as two source bytes. A 0x00 is the second byte of a pair when the byte before it, taken by
// this reader too, is 0xFF.
inline void give_back(StepReader& f) {
  const uint8_t* p = f.next_byte;
  if (!f.stuffed) {  // every byte taken early was one source byte
    f.next_byte = p - (f.ahead >> 3);
    f.ahead = 0;
    return;
  }
  for (int n = f.ahead >> 3; n > 0; n--) {
    --p;
    if (*p == 0 && p > f.floor && p[-1] == 0xFF) --p;
  }
  f.next_byte = p;
  f.ahead = 0;
}

inline SequentialHuffmanDecoder& self(Decompressor& d) {
  return module_self<SequentialHuffmanDecoder>(d.entropy_decoder);
}

inline void set_span(StepReader& f, const uint8_t* next_byte, uint32_t bytes_left) {
  f.next_byte = next_byte;
  f.end = next_byte + bytes_left;
  f.word_end = bytes_left < 8 ? 0 : reinterpret_cast<uintptr_t>(f.end) - 7;
}

inline uint32_t bytes_left(const StepReader& f) {
  return static_cast<uint32_t>(f.end - f.next_byte);
}

// Takes whole bytes below the `held` bits (56 or fewer) while fewer than 56 are held, in one
// 8-byte read when the source buffer has 8 bytes and none of them is 0xFF. False: nothing was
// taken. Example: 21 bits held: 5 bytes, 61 bits.
inline bool take_word(StepReader& f, uint64_t& buffer, int32_t& held) {
  if (reinterpret_cast<uintptr_t>(f.next_byte) >= f.word_end) return false;
  uint64_t word;
  std::memcpy(&word, f.next_byte, 8);
  if constexpr (std::endian::native == std::endian::little) word = __builtin_bswap64(word);
  // The high bit of a byte that is 0xFF is set in (~word - 0x01...01) & word.
  if (((~word - 0x0101010101010101u) & word & 0x8080808080808080u) != 0) return false;
  buffer |= word >> held;
  // (63 - held) / 8 bytes come in, leaving 56 + held % 8 bits: held | 56, as held < 64.
  f.next_byte += 7 - (held >> 3);
  held |= 56;
  return true;
}

inline int32_t nominal_count(const StepReader& f) {
  return f.nominal == CAREFUL ? f.held : f.nominal + 8;
}

// The nominal count would run below 8 on a symbol the look-up found (h.nominal holds the
// count after it, less 8; false restores it to the count before): the byte-wise reader tops up
// before the value bits when it holds fewer than them after the code, else before the next code.
// For a code of up to 8 bits both come to one rule: from c - x bits, where x is the code length l
// in the first case and l + s in the second, it takes (32 - (c - x)) / 8 bytes. Example: c = 13, l
// = 5, s = 3: 8 bits after the code are enough for the value, 5 remain, and 3 bytes come in: 29.
// Longer codes add the checks for 9 bits and then 1 bit before each further bit. The bytes are
// taken early when needed, in one 8-byte read where the data allows. False: left to
// general_step.
inline bool nominal_step(StepReader& f, Hot& h, const StepEntry& entry, int32_t bits) {
  const int32_t c = h.nominal + bits + 8;
  // (c >= bits leaves out careful mode, where c is far below 0, and STEP_OTHER, 255 bits.)
  if (c >= bits) [[likely]] {
    // The symbol fitted in the count: the byte-wise reader tops up only before the next code,
    // from r = c - bits to r + 24, or to 32 from none, whatever the code length (a code of 9
    // to 12 bits meets its checks for 9 bits and 1 bit with enough held too). Example: 13 bits
    // held, a 5-bit code with 3 value bits: r = 5, 24 bits come in, 29.
    const int32_t r = c - bits;
    const int32_t more = (32 - r) & ~7;
    if (h.ahead < more) {
      int32_t held = c + h.ahead;
      if (held > 56) {
        h.nominal = c - 8;
        return false;
      }
      if (!take_word(f, h.buffer, held)) {
        uint64_t buffer = h.buffer;  // copies: their addresses stay unknown outside
        int32_t count = held;
        take_bytes(f, buffer, count);
        h.buffer = buffer;
        held = count;
      }
      h.ahead = held - c;
      if (h.ahead < more) {
        h.nominal = c - 8;
        return false;
      }
    }
    f.undo_key = r + more;
    h.ahead -= more;
    h.nominal = r + more - 8;
    return true;
  }
  if (bits == STEP_OTHER || c < 8) {
    h.nominal += bits;
    return false;
  }
  int32_t held = c + h.ahead;
  const int32_t l = entry.length;
  int32_t ready;
  int32_t after;
  if (l <= LOOKAHEAD_BITS) [[likely]] {
    const bool before_value = c < bits;
    const int32_t x = before_value ? l : bits;
    ready = c - bits + ((32 - c + x) & ~7);
    after = before_value ? ready : c - bits;
  } else {
    after = long_code_after(c, l, bits - l);
    ready = after < LOOKAHEAD_BITS ? topped_up(after) : after;
  }
  if (held < bits) {  // the look-up saw bits not yet taken
    h.nominal = c - 8;
    return false;
  }
  if (held - bits < ready) {
    if (held <= 56 && !take_word(f, h.buffer, held)) {
      uint64_t buffer = h.buffer;  // a copy: the address of h.buffer stays unknown outside
      take_bytes(f, buffer, held);
      h.buffer = buffer;
    }
    if (held - bits < ready) {
      h.ahead = held - c;
      h.nominal = c - 8;
      return false;
    }
  }
  f.undo_key = ready != after ? ready : -1;
  h.ahead = held - bits - ready;
  h.nominal = ready - 8;
  return true;
}

// The nominal count ran below 8 on a symbol the look-up found, and h.nominal holds the count
// after it less 8. When the symbol itself fitted in the count (h.nominal -8 to -1), the
// byte-wise reader tops up only before the next code, from r = h.nominal + 8 bits to r + 24, or
// to 32 from none: (24 - h.nominal) & ~7 more bits, whatever the symbol's code length (a code
// of 9 to 12 bits meets its checks for 9 bits and 1 bit with enough held too). Those bits come
// from the ahead bits, taken early when fewer are there; the end of the MCU takes them back
// when no symbol followed. Example: 13 bits held, a 5-bit code with 3 value bits: r = 5, 24
// bits come in, 29. False: nothing changed but ahead bits taken, left to nominal_step (a symbol
// whose value bits needed a top-up of their own, careful mode, a step the table does not take).
inline bool quick_top_up(StepReader& f, Hot& h, int32_t bits) {
  const int32_t n = h.nominal;
  if (n < -8) return false;
  const int32_t more = (24 - n) & ~7;
  if (h.ahead < more) {
    const int32_t c = n + 8 + bits;  // the count before the symbol
    int32_t held = c + h.ahead;
    if (held > 56) return false;
    if (!take_word(f, h.buffer, held)) {
      uint64_t buffer = h.buffer;  // a copy: the address of h.buffer stays unknown outside
      take_bytes(f, buffer, held);
      h.buffer = buffer;
    }
    h.ahead = held - c;
    if (h.ahead < more) return false;
  }
  f.undo_key = n + 8 + more;
  h.nominal = n + more;
  h.ahead -= more;
  return true;
}

// v -= x; true when v is then negative. The compiler sees only the result (an asm statement
// where the processor allows), so that it keeps no copy of v from before for the caller's
// slow path and branches on the flags of the subtraction itself.
inline bool subtract_goes_negative(int32_t& v, int32_t x) {
#if defined(__x86_64__) && defined(__GCC_ASM_FLAG_OUTPUTS__)
  bool negative;
  asm("subl %2, %0" : "+r"(v), "=@ccs"(negative) : "r"(x) : "cc");
  return negative;
#else
  v -= x;
  return v < 0;
#endif
}

// v -= x; true when v is then above 0, branched on the flags of the subtraction as above.
inline bool subtract_stays_positive(ptrdiff_t& v, ptrdiff_t x) {
#if defined(__x86_64__) && defined(__GCC_ASM_FLAG_OUTPUTS__)
  bool positive;
  asm("subq %2, %0" : "+r"(v), "=@ccg"(positive) : "r"(x) : "cc");
  return positive;
#else
  v -= x;
  return v > 0;
#endif
}

// Takes one symbol: its zigzag advance and (WantValue) its value. False: the source suspended.
template <bool IsDc, bool WantValue>
inline bool step(StepReader& f, Hot& h, const StepTable& steps, const HuffDecodeTable& table,
                 uint32_t shift, size_t& advance, int32_t& value) {
  const size_t index = h.buffer >> shift;
  const StepEntry& entry = steps.entries[index];
  const int32_t bits = entry.bits;
  if (subtract_goes_negative(h.nominal, bits)) [[unlikely]] {
    // (With the quick top-up tried first the loop of values came out shorter, the skip loop
    // longer; nominal_step makes that top-up too.)
    if (!(WantValue && quick_top_up(f, h, bits)) && !nominal_step(f, h, entry, bits)) {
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
  }
  h.buffer <<= bits;
  if constexpr (!IsDc) advance = entry.advance;
  if constexpr (WantValue) value = steps.values[index];
  return true;
}

#if defined(__x86_64__)
// Offsets of the StepReader fields the asm reaches through the reader's memory operand.
#define TARNEL_READER_UNDO "20"
#define TARNEL_READER_END "32"
#define TARNEL_READER_WORD_END "40"
#define TARNEL_READER_STUFFED "56"
static_assert(offsetof(StepReader, undo_key) == 20 && offsetof(StepReader, end) == 32 &&
              offsetof(StepReader, word_end) == 40 && offsetof(StepReader, stuffed) == 56);

inline constexpr uint64_t BYTE_ONES = 0x0101010101010101u;
inline constexpr uint64_t BYTE_HIGHS = 0x8080808080808080u;

// The asm below keeps the reader in registers: buffer, nominal (the count less 8) and ahead as
// in Hot, next the source position, shift STEP_SHIFT, table the step entries in use, left the
// zigzag positions left less 16; index, bits, advance, more and word are scratch.

// clang-format off

// Takes 8 bytes of data free of 0xFF from next into the buffer after the symbol's bits have
// left it: the buffer then holds n + 8 + ahead bits (n in nominal) and (63 - those) / 8 bytes
// come in, leaving 56 or more, counted in ahead from the nominal count n + 8 + MORE it will
// have. It may take a byte more than nominal_step would; the ahead bits account for it. To
// SLOW (nothing changed) at the end of the source buffer or when a 0xFF is among the bytes.
#define TARNEL_FETCH_AFTER(SLOW, MORE)                      \
  "cmpq " TARNEL_READER_WORD_END "+%[reader], %[next]\n\t"                           \
  "jae " #SLOW "f\n\t"                                      \
  "movq (%[next]), %[word]\n\t"                             \
  "bswapq %[word]\n\t"                                      \
  "movq %[word], %[index]\n\t"                              \
  "notq %[index]\n\t"                                       \
  "subq %[ones], %[index]\n\t"                              \
  "andq %[word], %[index]\n\t"                              \
  "testq %[index], %[highs]\n\t"                            \
  "jnz " #SLOW "f\n\t"                                      \
  "shlxq %[bits], %[buffer], %[buffer]\n\t"                 \
  "leal 8(%q[nominal],%q[ahead]), %k[index]\n\t"            \
  "shrxq %[index], %[word], %[word]\n\t"                    \
  "orq %[word], %[buffer]\n\t"                              \
  "movl %k[index], %k[word]\n\t"                            \
  "shrq $3, %[word]\n\t"                                    \
  "subq %[word], %[next]\n\t"                               \
  "addq $7, %[next]\n\t"                                    \
  "orl $56, %k[index]\n\t"                                  \
  "leal 8(%q[nominal],%q[" #MORE "]), %k[word]\n\t"         \
  "subl %k[word], %k[index]\n\t"                            \
  "movl %k[index], %k[ahead]\n\t"                           \
  "addl %k[" #MORE "], %k[nominal]\n\t"

// The top-up after a symbol of `bits` bits (its advance or value already in `advance`, its
// entry at index): nominal holds the count after it less 8, n.
// - The symbol fitted in the count (n >= -8, nominal_step's first case): (24 - n) rounded down
//   to a multiple of 8 more bits come in, from the ahead bits or after a fetch; the end of the
//   MCU takes them back when no symbol follows (undo).
// - It did not (n below -8, the count c = n + 8 + bits): for a code of up to 8 bits, the
//   byte-wise reader tops up between the code and its value bits, from c - l bits, taking
//   (32 - c + l) rounded down to a multiple of 8 more, which leave c - bits + those (9 or more)
//   after the symbol and cannot be taken back (nominal_step's second case). The fetch needs
//   the symbol's bits all in the buffer (n + 8 + ahead >= 0).
//   Codes of 9 to 12 bits follow their checks for 9 bits and then 1 bit (below).
// Careful mode and steps the table does not take (n far below 0) go to SLOW with nothing
// changed, for step(), as do top-ups the ahead bits do not cover for codes over 8 bits. Then on
// at CONT (symbol still in the buffer) or SHIFTED (symbol gone). Labels TOP, TOP0 to TOP9 and
// TOP81 to TOP83 are used.
#define TARNEL_SKIP_TOP_UP(TOP, SLOW, CONT, SHIFTED)        \
  #TOP ":\n\t"                                              \
  "cmpl $-8, %k[nominal]\n\t"                               \
  "jl " #TOP "1f\n\t"                                       \
  "movl $24, %k[more]\n\t"                                  \
  "subl %k[nominal], %k[more]\n\t"                          \
  "andl $-8, %k[more]\n\t"                                  \
  "cmpl %k[ahead], %k[more]\n\t"                            \
  "jg " #TOP "0f\n\t"                                       \
  "leal 8(%q[nominal],%q[more]), %k[index]\n\t"             \
  "movl %k[index], " TARNEL_READER_UNDO "+%[reader]\n\t"                             \
  "addl %k[more], %k[nominal]\n\t"                          \
  "subl %k[more], %k[ahead]\n\t"                            \
  "jmp " #CONT "b\n"                                        \
  #TOP "0:\n\t"                                             \
  TARNEL_FETCH_AFTER(TOP##8, more)                            \
  "leal 8(%q[nominal]), %k[index]\n\t"                      \
  "movl %k[index], " TARNEL_READER_UNDO "+%[reader]\n\t"                             \
  "jmp " #SHIFTED "b\n"                                     \
  #TOP "1:\n\t"                                             \
  "cmpl $-40, %k[nominal]\n\t"                              \
  "jl " #SLOW "f\n\t"                                       \
  "movzbl 2(%[table],%[index],4), %k[more]\n\t"             \
  "cmpl $8, %k[more]\n\t"                                   \
  "jg " #TOP "3f\n\t"                                       \
  "addl $24, %k[more]\n\t"                                  \
  "subl %k[nominal], %k[more]\n\t"                          \
  "subl %k[bits], %k[more]\n\t"                             \
  "andl $-8, %k[more]\n\t"                                  \
  "movl $-1, " TARNEL_READER_UNDO "+%[reader]\n\t"                                   \
  "cmpl %k[ahead], %k[more]\n\t"                            \
  "jg " #TOP "2f\n\t"                                       \
  "addl %k[more], %k[nominal]\n\t"                          \
  "subl %k[more], %k[ahead]\n\t"                            \
  "jmp " #CONT "b\n"                                        \
  /* A code of 9 to 12 bits (l in more), c = n + 8 + bits: the top-up comes at the check */  \
  /* for 9 bits when c is 8 (24 bits), at a check for 1 bit when c < l (from none: 32), else */ \
  /* at the check for the value bits, from c - l. A count below 8 after the symbol makes the */ \
  /* top-up of the next code too, which the end of the MCU may take back; the first cannot. */ \
  #TOP "3:\n\t"                                             \
  "leal 8(%q[nominal],%q[bits]), %k[index]\n\t"             \
  "cmpl $8, %k[index]\n\t"                                  \
  "je " #TOP "4f\n\t"                                       \
  "cmpl %k[more], %k[index]\n\t"                            \
  "jl " #TOP "5f\n\t"                                       \
  "subl %k[more], %k[index]\n\t"                            \
  "movl $32, %k[more]\n\t"                                  \
  "subl %k[index], %k[more]\n\t"                            \
  "andl $-8, %k[more]\n\t"                                  \
  "jmp " #TOP "6f\n"                                        \
  #TOP "4:\n\t"                                             \
  "movl $24, %k[more]\n\t"                                  \
  "jmp " #TOP "6f\n"                                        \
  #TOP "5:\n\t"                                             \
  "movl $32, %k[more]\n"                                    \
  #TOP "6:\n\t"                                             \
  "leal 8(%q[nominal],%q[more]), %k[index]\n\t"             \
  "movl $-1, %k[word]\n\t"                                  \
  "cmpl $8, %k[index]\n\t"                                  \
  "jge " #TOP "7f\n\t"                                      \
  "movl $32, %k[word]\n\t"                                  \
  "subl %k[index], %k[word]\n\t"                            \
  "andl $-8, %k[word]\n\t"                                  \
  "addl %k[word], %k[more]\n\t"                             \
  "addl %k[word], %k[index]\n\t"                            \
  "movl %k[index], %k[word]\n"                              \
  #TOP "7:\n\t"                                             \
  "movl %k[word], " TARNEL_READER_UNDO "+%[reader]\n\t"                              \
  "cmpl %k[ahead], %k[more]\n\t"                            \
  "jg " #TOP "2f\n\t"                                       \
  "addl %k[more], %k[nominal]\n\t"                          \
  "subl %k[more], %k[ahead]\n\t"                            \
  "jmp " #CONT "b\n"                                        \
  #TOP "2:\n\t"                                             \
  "leal 8(%q[nominal],%q[ahead]), %k[index]\n\t"            \
  "testl %k[index], %k[index]\n\t"                          \
  "js " #SLOW "f\n\t"                                       \
  TARNEL_FETCH_AFTER(SLOW, more)                            \
  "jmp " #SHIFTED "b\n"                                     \
  /* The fetch of the first case found a 0xFF or the end of the source buffer: bytes one */ \
  /* by one as the byte-wise reader takes them (take_bytes), the symbol still in the     */ \
  /* buffer, which holds held = c + ahead bits: a stuffed 0xFF 0x00 as the data byte     */ \
  /* 0xFF, stopping in front of any other 0xFF, at the end of the buffer or with more    */ \
  /* than 56 held. Then the first case again, or SLOW when the bits are still too few.   */ \
  #TOP "8:\n\t"                                             \
  "leal 8(%q[nominal],%q[bits]), %k[index]\n\t"             \
  "addl %k[ahead], %k[index]\n"                             \
  #TOP "9:\n\t"                                             \
  "cmpl $56, %k[index]\n\t"                                 \
  "jg " #TOP "83f\n\t"                                      \
  "cmpq " TARNEL_READER_END "+%[reader], %[next]\n\t"                         \
  "jae " #TOP "83f\n\t"                                     \
  "movzbl (%[next]), %k[word]\n\t"                          \
  "cmpl $255, %k[word]\n\t"                                 \
  "jne " #TOP "81f\n\t"                                     \
  "leaq 2(%[next]), %[more]\n\t"                            \
  "cmpq " TARNEL_READER_END "+%[reader], %[more]\n\t"                         \
  "ja " #TOP "83f\n\t"                                      \
  "cmpb $0, 1(%[next])\n\t"                                 \
  "jne " #TOP "83f\n\t"                                     \
  "movq %[more], %[next]\n\t"                               \
  "movb $1, " TARNEL_READER_STUFFED "+%[reader]\n\t"                                 \
  "jmp " #TOP "82f\n"                                       \
  #TOP "81:\n\t"                                            \
  "addq $1, %[next]\n"                                      \
  #TOP "82:\n\t"                                            \
  "movl $56, %k[more]\n\t"                                  \
  "subl %k[index], %k[more]\n\t"                            \
  "shlxq %[more], %[word], %[word]\n\t"                     \
  "orq %[word], %[buffer]\n\t"                              \
  "addl $8, %k[index]\n\t"                                  \
  "jmp " #TOP "9b\n"                                        \
  #TOP "83:\n\t"                                            \
  "leal 8(%q[nominal],%q[bits]), %k[word]\n\t"              \
  "subl %k[word], %k[index]\n\t"                            \
  "movl %k[index], %k[ahead]\n\t"                           \
  "movl $24, %k[more]\n\t"                                  \
  "subl %k[nominal], %k[more]\n\t"                          \
  "andl $-8, %k[more]\n\t"                                  \
  "cmpl %k[ahead], %k[more]\n\t"                            \
  "jg " #SLOW "f\n\t"                                       \
  "leal 8(%q[nominal],%q[more]), %k[index]\n\t"             \
  "movl %k[index], " TARNEL_READER_UNDO "+%[reader]\n\t"                             \
  "addl %k[more], %k[nominal]\n\t"                          \
  "subl %k[more], %k[ahead]\n\t"                            \
  "jmp " #CONT "b\n"

// The AC symbols of a block whose values are dropped, from label 1 with more than 16 positions
// left or label 4 with fewer. Groups while more than 16 positions are left, so that no symbol
// of a group but its last ends the block; a group whose bits would take the nominal count below
// 8 goes back to single symbols (groups would not fit either) up to the one that makes the
// top-up, then groups again. On to label 9 at the end of the block, to 8 for a symbol that
// needs step() (with the reader as before it).
#define TARNEL_SKIP_AC                                  \
  "1:\n\t"                                              \
  "shrxq %q[shift], %[buffer], %[index]\n\t"            \
  "movzbl 0x4000(%[table],%[index],2), %k[bits]\n\t"    \
  "subl %k[bits], %k[nominal]\n\t"                      \
  "js 2f\n\t"                                           \
  "shlxq %[bits], %[buffer], %[buffer]\n\t"             \
  "movzbl 0x4001(%[table],%[index],2), %k[advance]\n\t" \
  "subq %[advance], %[left]\n\t"                        \
  "jg 1b\n\t"                                           \
  "jmp 4f\n"                                            \
  "2:\n\t"                                              \
  "addl %k[bits], %k[nominal]\n\t"                      \
  "jmp 31f\n"                                           \
  "3:\n\t"                                              \
  "shrxq %q[shift], %[buffer], %[index]\n"              \
  "31:\n\t"                                             \
  "movzbl (%[table],%[index],4), %k[bits]\n\t"          \
  "movzbl 1(%[table],%[index],4), %k[advance]\n\t"      \
  "subl %k[bits], %k[nominal]\n\t"                      \
  "js 6f\n\t"                                           \
  "shlxq %[bits], %[buffer], %[buffer]\n\t"             \
  "subq %[advance], %[left]\n\t"                        \
  "jg 3b\n\t"                                           \
  "jmp 4f\n"                                            \
  "5:\n\t"                                              \
  "shlxq %[bits], %[buffer], %[buffer]\n"               \
  "13:\n\t"                                             \
  "subq %[advance], %[left]\n\t"                        \
  "jg 1b\n"                                             \
  "4:\n\t"                                              \
  "cmpq $-16, %[left]\n\t"                              \
  "jle 9f\n"                                            \
  "12:\n\t"                                             \
  "shrxq %q[shift], %[buffer], %[index]\n\t"            \
  "movzbl (%[table],%[index],4), %k[bits]\n\t"          \
  "movzbl 1(%[table],%[index],4), %k[advance]\n\t"      \
  "subl %k[bits], %k[nominal]\n\t"                      \
  "js 6f\n\t"                                           \
  "shlxq %[bits], %[buffer], %[buffer]\n\t"             \
  "subq %[advance], %[left]\n\t"                        \
  "cmpq $-16, %[left]\n\t"                              \
  "jg 12b\n\t"                                          \
  "jmp 9f\n" TARNEL_SKIP_TOP_UP(6, 8, 5, 13)

#define TARNEL_SKIP_OPERANDS(READER)                                                              \
  [buffer] "+r"(h.buffer), [nominal] "+r"(h.nominal), [ahead] "+r"(h.ahead), [left] "+r"(left), \
      [next] "+r"(READER.next_byte), [table] "+r"(table), [index] "=&r"(index), [bits] "=&r"(bits),  \
      [advance] "=&r"(advance), [more] "+&r"(more), [word] "=&r"(word), [reader] "+m"(READER)

// clang-format on

// The AC symbols of one block whose values are dropped (the block's skip table at `steps`),
// `left` running 16 low. True: the block ended. False: the next symbol needs step().
[[gnu::always_inline]] inline bool skip_symbols(StepReader& f, Hot& h, const StepTable& steps,
                                                uint32_t shift, ptrdiff_t& left) {
  const StepEntry* table = steps.entries;
  uint64_t index, bits, advance, word;
  uint64_t more = 0;
  asm("testq %[left], %[left]\n\t"
      "jg 1f\n\t"
      "jmp 4f\n" TARNEL_SKIP_AC
      "8:\n\t"
      "addl %k[bits], %k[nominal]\n\t"
      "xorl %k[more], %k[more]\n\t"
      "jmp 11f\n"
      "9:\n\t"
      "movl $1, %k[more]\n"
      "11:"
      : TARNEL_SKIP_OPERANDS(f)
      : [shift] "r"(uint64_t{shift}), [ones] "m"(BYTE_ONES), [highs] "m"(BYTE_HIGHS)
      : "cc", "memory");
  return more != 0;
}

// What skip_mcu left to step(): nothing, the AC symbol of the block before `cur`, the DC of
// `cur`.
enum class SkipStop : uint64_t { Done = 0, Ac = 1, Dc = 2 };

// The blocks from `cur` to `end` of an MCU whose every block is needed for its DC alone: DC
// (stored in the block and added to its predictor in the plan) and AC symbols, from the block
// at `cur` (`resume` false) or on in the AC symbols of the block before it, `left` positions
// left less 16, with `table` its skip entries.
[[gnu::always_inline]] inline SkipStop skip_mcu(StepReader& f, Hot& h, uint32_t shift,
                                                const SkipBlock*& cur, const SkipBlock* end,
                                                CoefBlock** blocks, const StepEntry*& table,
                                                ptrdiff_t& left, bool resume) {
  static_assert(sizeof(SkipBlock) == 32 && offsetof(SkipBlock, ac_entries) == 8 &&
                offsetof(SkipBlock, predictor_offset) == 16 &&
                offsetof(SkipBlock, slot_offset) == 24);
  uint64_t index, bits, advance, word;
  uint64_t more = resume ? 1 : 0;
#if defined(__OPTIMIZE__)
  // Inlined, these are stack slots of the caller's.
  const SkipBlock*& block = cur;
  StepReader& reader = f;
#else
  // Unoptimized code holds references in registers, which the asm cannot spare: copies.
  const SkipBlock* block = cur;
  StepReader reader = f;
#endif
  asm("testl %k[more], %k[more]\n\t"
      "jz 20f\n\t"
      "testq %[left], %[left]\n\t"
      "jg 1f\n\t"
      "jmp 4f\n"
      // DC: its value into the predictor and the block, then the AC symbols.
      "20:\n\t"
      "movq %[cur], %[word]\n\t"
      "movq (%[word]), %[table]\n\t"
      "shrxq %q[shift], %[buffer], %[index]\n\t"
      "movzbl (%[table],%[index],4), %k[bits]\n\t"
      "movswl 0x4000(%[table],%[index],2), %k[advance]\n\t"
      "subl %k[bits], %k[nominal]\n\t"
      "js 26f\n"
      "21:\n\t"
      "shlxq %[bits], %[buffer], %[buffer]\n"
      "22:\n\t"
      "movq %[cur], %[word]\n\t"
      "movq 16(%[word]), %[more]\n\t"
      "addw (%[word],%[more]), %w[advance]\n\t"
      "movw %w[advance], (%[word],%[more])\n\t"
      "movq %[blocks], %[table]\n\t"
      "movq 24(%[word]), %[more]\n\t"
      "movq (%[table],%[more]), %[more]\n\t"
      "movw %w[advance], (%[more])\n\t"
      "movq 8(%[word]), %[table]\n\t"
      "addq $32, %[word]\n\t"
      "movq %[word], %[cur]\n\t"
      "movq $47, %[left]\n\t"
      "jmp 1f\n" TARNEL_SKIP_AC TARNEL_SKIP_TOP_UP(26, 28, 21, 22)
      "8:\n\t"
      "addl %k[bits], %k[nominal]\n\t"
      "movl $1, %k[more]\n\t"
      "jmp 99f\n"
      "28:\n\t"
      "addl %k[bits], %k[nominal]\n\t"
      "movl $2, %k[more]\n\t"
      "jmp 99f\n"
      // The end of a block: the next one, or the end of the MCU.
      "9:\n\t"
      "movq %[cur], %[word]\n\t"
      "cmpq %[end], %[word]\n\t"
      "jb 20b\n\t"
      "xorl %k[more], %k[more]\n"
      "99:"
      : TARNEL_SKIP_OPERANDS(reader), [cur] "+m"(block)
      : [shift] "r"(uint64_t{shift}), [ones] "m"(BYTE_ONES),
        [highs] "m"(BYTE_HIGHS), [end] "m"(end), [blocks] "m"(blocks)
      : "cc", "memory");
#if !defined(__OPTIMIZE__)
  cur = block;
  f = reader;
#endif
  return static_cast<SkipStop>(more);
}

// The AC symbols of a block into cleared coefficients (the block's value table at `steps`),
// `left` the positions left: a symbol's value (0 for an end of block or 0xF0) lands at its
// natural position, `advance` scratch. True: the block ended. False: the next symbol needs
// step().
[[gnu::always_inline]] inline bool value_symbols(StepReader& f, Hot& h, const StepTable& steps,
                                                 uint32_t shift, ptrdiff_t& left, Coef* block) {
  static_assert(offsetof(StepTable, values) == 0x4000);
  const StepEntry* table = steps.entries;
  uint64_t index, bits, advance, word, value;
  asm("1:\n\t"
      "shrxq %q[shift], %[buffer], %[index]\n\t"
      "movzbl (%[table],%[index],4), %k[bits]\n\t"
      "movzbl 1(%[table],%[index],4), %k[advance]\n\t"
      "movswl 0x4000(%[table],%[index],2), %k[value]\n\t"
      "subl %k[bits], %k[nominal]\n\t"
      "js 6f\n"
      "5:\n\t"
      "shlxq %[bits], %[buffer], %[buffer]\n"
      "13:\n\t"
      "subq %[advance], %[left]\n\t"
      "movzbl %c[natural](%[table],%[left]), %k[advance]\n\t"
      "movw %w[value], (%[block],%[advance],2)\n\t"
      "jg 1b\n\t"
      "movl $1, %k[bits]\n\t"
      "jmp 11f\n"
      // The top-up, as in TARNEL_SKIP_TOP_UP with `word` holding the bits that come in
      // (found again after the fetch, which takes `word` over); a late top-up that the ahead
      // bits do not cover is left to step().
      "6:\n\t"
      "cmpl $-8, %k[nominal]\n\t"
      "jl 61f\n\t"
      "movl $24, %k[word]\n\t"
      "subl %k[nominal], %k[word]\n\t"
      "andl $-8, %k[word]\n\t"
      "cmpl %k[ahead], %k[word]\n\t"
      "jg 60f\n\t"
      "leal 8(%q[nominal],%q[word]), %k[index]\n\t"
      "movl %k[index], " TARNEL_READER_UNDO
      "+%[reader]\n\t"
      "addl %k[word], %k[nominal]\n\t"
      "subl %k[word], %k[ahead]\n\t"
      "jmp 5b\n"
      "60:\n\t"
      "cmpq " TARNEL_READER_WORD_END
      "+%[reader], %[next]\n\t"
      "jae 8f\n\t"
      "movq (%[next]), %[word]\n\t"
      "bswapq %[word]\n\t"
      "movq %[word], %[index]\n\t"
      "notq %[index]\n\t"
      "subq %[ones], %[index]\n\t"
      "andq %[word], %[index]\n\t"
      "testq %[index], %[highs]\n\t"
      "jnz 8f\n\t"
      "shlxq %[bits], %[buffer], %[buffer]\n\t"
      "leal 8(%q[nominal],%q[ahead]), %k[index]\n\t"
      "shrxq %[index], %[word], %[word]\n\t"
      "orq %[word], %[buffer]\n\t"
      "movl %k[index], %k[word]\n\t"
      "shrq $3, %[word]\n\t"
      "subq %[word], %[next]\n\t"
      "addq $7, %[next]\n\t"
      "orl $56, %k[index]\n\t"
      "leal 8(%q[nominal]), %k[word]\n\t"
      "subl %k[word], %k[index]\n\t"
      "movl %k[index], %k[ahead]\n\t"
      "movl $24, %k[word]\n\t"
      "subl %k[nominal], %k[word]\n\t"
      "andl $-8, %k[word]\n\t"
      "leal 8(%q[nominal],%q[word]), %k[index]\n\t"
      "movl %k[index], " TARNEL_READER_UNDO
      "+%[reader]\n\t"
      "addl %k[word], %k[nominal]\n\t"
      "subl %k[word], %k[ahead]\n\t"
      "jmp 13b\n"
      "61:\n\t"
      "cmpl $-40, %k[nominal]\n\t"
      "jl 8f\n\t"
      "movzbl 2(%[table],%[index],4), %k[word]\n\t"
      "cmpl $8, %k[word]\n\t"
      "jg 8f\n\t"
      "addl $24, %k[word]\n\t"
      "subl %k[nominal], %k[word]\n\t"
      "subl %k[bits], %k[word]\n\t"
      "andl $-8, %k[word]\n\t"
      "cmpl %k[ahead], %k[word]\n\t"
      "jg 8f\n\t"
      "movl $-1, " TARNEL_READER_UNDO
      "+%[reader]\n\t"
      "addl %k[word], %k[nominal]\n\t"
      "subl %k[word], %k[ahead]\n\t"
      "jmp 5b\n"
      "8:\n\t"
      "addl %k[bits], %k[nominal]\n\t"
      "xorl %k[bits], %k[bits]\n"
      "11:"
      : [buffer] "+r"(h.buffer), [nominal] "+r"(h.nominal), [ahead] "+r"(h.ahead),
        [left] "+r"(left), [next] "+r"(f.next_byte), [index] "=&r"(index), [bits] "=&r"(bits),
        [advance] "=&r"(advance), [word] "=&r"(word), [value] "=&r"(value), [reader] "+m"(f)
      : [table] "r"(table), [shift] "r"(uint64_t{shift}), [block] "r"(block),
        [natural] "i"(offsetof(StepTable, natural) + NATURAL_BIAS), [ones] "m"(BYTE_ONES),
        [highs] "m"(BYTE_HIGHS)
      : "cc", "memory");
  return bits != 0;
}

#undef TARNEL_SKIP_OPERANDS
#undef TARNEL_READER_UNDO
#undef TARNEL_READER_END
#undef TARNEL_READER_WORD_END
#undef TARNEL_READER_STUFFED
#undef TARNEL_SKIP_AC
#undef TARNEL_SKIP_TOP_UP
#undef TARNEL_FETCH_AFTER
#endif

#if defined(__x86_64__)
// An MCU whose every block is needed for its DC alone (BMI2 builds): through skip_mcu, with
// step() for what it leaves, the predictors in the plan's working copy.
[[gnu::always_inline]] inline bool dc_only_mcu(Decompressor& d, SequentialHuffmanDecoder& e,
                                               StepReader& f, Hot& h, uint32_t shift,
                                               CoefBlock** blocks, int16_t* predictors) {
  SkipPlan& plan = *e.skip_plan;
  std::memcpy(plan.predictors, predictors, sizeof plan.predictors);
  const SkipBlock* cur = plan.blocks;
  const SkipBlock* const end = plan.blocks + d.blocks_per_mcu;
  const StepEntry* table = nullptr;
  ptrdiff_t left = 0;
  bool resume = false;
  while (true) {
    const SkipStop stop = skip_mcu(f, h, shift, cur, end, blocks, table, left, resume);
    if (stop == SkipStop::Done) break;
    size_t advance = 0;
    int32_t value = 0;
    if (stop == SkipStop::Dc) {
      const auto b = static_cast<int>(cur - plan.blocks);
      if (!step<true, true>(f, h, *e.block_dc_steps[b], *e.block_dc_table[b], shift, advance,
                            value)) {
        return false;
      }
      int16_t& predictor = plan.predictors[d.mcu_block_component[b]];
      predictor = static_cast<int16_t>(predictor + value);
      (*blocks[b])[0] = predictor;
      table = cur->ac_entries;
      ++cur;
      left = 63 - 16;
    } else {
      const auto b = static_cast<int>(cur - plan.blocks) - 1;
      if (!step<false, false>(f, h, *e.block_ac_steps[b], *e.block_ac_table[b], shift, advance,
                              value)) {
        return false;
      }
      left -= static_cast<ptrdiff_t>(advance);
    }
    resume = true;
  }
  std::memcpy(predictors, plan.predictors, sizeof plan.predictors);
  return true;
}
#endif

// read_mcu: one MCU into the blocks. False: the source suspended; the decoder's state and the
// source position are those before the call. With `Cleared` the blocks hold zeros on entry (the
// coefficient controller clears them before every call in a single-scan image), but for
// coefficient 0 of blocks whose DC is needed, which is always stored; an end of block or a 0xF0
// may store its zero like a value. Otherwise the blocks are those of the
// whole-image buffer and may hold coefficients of an earlier scan of the same component: only
// the coded values are stored, every other position keeps what it holds.
//
// RegisterShift (BMI2 builds): the shift that forms the step index comes from a register that
// the compiler cannot see through, so that it takes one shrx instead of a copy and a shift.
// DcOnly (BMI2 builds): every block is needed for its DC alone, and dc_only_mcu takes them.
template <bool Cleared, bool RegisterShift, bool DcOnly = false>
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
    uint32_t shift = STEP_SHIFT;
    if constexpr (RegisterShift) asm("" : "+r"(shift));
    int16_t predictors[MAX_SCAN_COMPONENTS];
    std::memcpy(predictors, e.dc_predictors, sizeof predictors);

    const int blocks_per_mcu = d.blocks_per_mcu;
    int first_block = 0;
#if defined(__x86_64__)
    if constexpr (DcOnly) {
      if (!dc_only_mcu(d, e, f, h, shift, blocks, predictors)) return false;
      first_block = blocks_per_mcu;
    }
#endif
    for (int b = first_block; b < blocks_per_mcu; b++) {
      Coef* block = *blocks[b];
      size_t advance = 0;
      int32_t value = 0;
      if (!step<true, true>(f, h, *e.block_dc_steps[b], *e.block_dc_table[b], shift, advance,
                            value)) {
        return false;
      }
      if (e.block_needs_dc[b]) {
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
      ptrdiff_t left = 63;
      if (e.block_needs_ac[b]) {
#if defined(__x86_64__)
        if constexpr (RegisterShift && Cleared) {
          while (!value_symbols(f, h, steps, shift, left, block)) {
            if (!step<false, true>(f, h, steps, ac, shift, advance, value)) return false;
            const bool more = subtract_stays_positive(left, static_cast<ptrdiff_t>(advance));
            block[e.natural[left + NATURAL_BIAS]] = static_cast<Coef>(value);
            if (!more) break;
          }
          continue;
        }
#endif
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
      } else {
#if defined(__x86_64__)
        if constexpr (RegisterShift) {
          // skip_symbols counts 16 low; step() takes what it leaves.
          left -= 16;
          while (!skip_symbols(f, h, steps, shift, left)) {
            if (!step<false, false>(f, h, steps, ac, shift, advance, value)) return false;
            left -= static_cast<ptrdiff_t>(advance);
          }
          continue;
        }
#endif
        do {
          if (!step<false, false>(f, h, steps, ac, shift, advance, value)) return false;
        } while (subtract_stays_positive(left, static_cast<ptrdiff_t>(advance)));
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
