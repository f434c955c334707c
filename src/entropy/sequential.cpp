// The sequential Huffman decoder: baseline and extended-sequential scans, one MCU per call.
// The reader and the loop are in sequential_steps.h.
#include "core/cpu_features.h"
#include "entropy/sequential_steps.h"
#include "errors/error_manager.h"
#include "memory/memory_manager.h"

namespace tarnel {
namespace sequential_steps {

// ---- Step tables ---------------------------------------------------------------------------

uint32_t advance_of(uint32_t symbol) {
  const uint32_t run = symbol >> 4;
  if ((symbol & 15) != 0) return run + 1;
  return run == 15 ? 16 : END_ADVANCE;
}

// The group steps of a skip table whose entries are filled: from each index, the symbols its
// bits hold one after the other (each entry read at the bits after the last, which must hold its
// code and value bits), stopping after an end of block or once the advance passes 16.
static void build_groups(StepTable& steps) {
  for (uint32_t i = 0; i < (1u << STEP_BITS); i++) {
    const StepEntry& first = steps.entries[i];
    steps.groups.bits[i] = first.bits;
    steps.groups.advance[i] = first.advance;
    uint32_t bits = 0;
    uint32_t advance = 0;
    while (true) {
      const StepEntry& next = steps.entries[(i << bits) & ((1u << STEP_BITS) - 1)];
      if (next.bits == STEP_OTHER || bits + next.bits > STEP_BITS) break;
      bits += next.bits;
      advance += next.advance;
      if (next.advance == END_ADVANCE || advance > 16) break;
    }
    if (bits != 0) {
      steps.groups.bits[i] = static_cast<uint8_t>(bits);
      steps.groups.advance[i] = static_cast<uint8_t>(advance);
    }
  }
}

// Positions left i - NATURAL_BIAS: zigzag position 63 - (i - NATURAL_BIAS), 63 past the end.
static void fill_natural(uint8_t (&natural)[NATURAL_ENTRIES]) {
  for (int i = 0; i < NATURAL_ENTRIES; i++) {
    const int k = 63 + NATURAL_BIAS - i;
    natural[i] = static_cast<uint8_t>(k < BLOCK_AREA ? zigzag_to_natural[k] : 63);
  }
}

// The value and skip entries (either table may be none) of index i, whose code has `length`
// bits (0: longer than STEP_BITS) and stands for `symbol`.
static void fill_steps(bool is_dc, StepTable* value_steps, StepTable* skip_steps, uint32_t i,
                       int length, uint32_t symbol) {
  const StepEntry other{STEP_OTHER, 0, 0, 0};
  if (value_steps != nullptr) {
    value_steps->entries[i] = other;
    value_steps->values[i] = 0;
  }
  if (skip_steps != nullptr) skip_steps->entries[i] = other;
  if (length == 0) return;
  const int s = static_cast<int>(symbol & 15);
  const auto advance = static_cast<uint8_t>(is_dc ? 0 : advance_of(symbol));
  const auto l = static_cast<uint8_t>(length);
  const auto total = static_cast<uint8_t>(length + s);
  if (skip_steps != nullptr) skip_steps->entries[i] = StepEntry{total, advance, l, 0};
  if (value_steps == nullptr || length + s > STEP_BITS) return;
  const uint32_t bits = (i >> (STEP_BITS - length - s)) & ((1u << s) - 1);
  value_steps->entries[i] = StepEntry{total, advance, l, 0};
  value_steps->values[i] = extend_value(bits, s);
}

// Fills the value steps and the skip steps (either may be none) of a built decoding table. The
// indices that share their top LOOKAHEAD_BITS share a code of up to that many bits, found once.
static void build_steps(const HuffDecodeTable& t, bool is_dc, StepTable* value_steps,
                        StepTable* skip_steps) {
  constexpr uint32_t SPAN = 1u << (STEP_BITS - LOOKAHEAD_BITS);
  for (uint32_t look = 0; look < (1u << LOOKAHEAD_BITS); look++) {
    const int length = t.lookahead_length[look];
    for (uint32_t i = look * SPAN; i < (look + 1) * SPAN; i++) {
      int l = length;
      uint32_t symbol = t.lookahead_symbol[look];
      if (l == 0) code_at<STEP_BITS>(t, i, l, symbol);
      fill_steps(is_dc, value_steps, skip_steps, i, l, symbol);
    }
  }
  if (skip_steps != nullptr) build_groups(*skip_steps);
}

static StepTable& steps_for(Decompressor& d, StepTable*& slot) {
  if (slot == nullptr) slot = alloc_small<StepTable>(d, POOL_IMAGE);
  return *slot;
}

// ---- Taking bytes early and careful steps ------------------------------------------------

// From a nominal count of c bits held (and ahead bits beyond): makes the top-up of the next
// code when c is below 8, taking the bytes it needs early; careful mode when a marker is
// pending or those bytes are not in the source buffer.
void get_ready(StepReader& f, int32_t c) {
  f.undo_key = -1;
  if (f.decompressor->pending_marker != 0) {
    f.nominal = CAREFUL;
    f.held = c;
    return;
  }
  const int32_t ready = c < LOOKAHEAD_BITS ? topped_up(c) : c;
  int32_t held = c + f.ahead;
  if (held < ready) top_up(f, f.buffer, held);
  if (held < ready) {
    f.ahead = held - c;
    f.nominal = CAREFUL;
    f.held = c;
    return;
  }
  if (ready != c) f.undo_key = ready;
  f.ahead = held - ready;
  f.nominal = ready - 8;
}

// One symbol and its value through the byte-wise reader, after giving the early bytes back.
// False: the source suspended.
bool careful_step(StepReader& f, const HuffDecodeTable& table, uint32_t& symbol, int32_t& value) {
  const int32_t c = nominal_count(f);
  give_back(f);
  BitReader r{f.next_byte, static_cast<uint16_t>(bytes_left(f)),
              c == 0 ? 0u : static_cast<uint32_t>(f.buffer >> (64 - c)), static_cast<int16_t>(c),
              f.decompressor};
  const int rs = decode_symbol(r, table);
  if (rs < 0) return false;
  const int s = rs & 15;
  int32_t v = 0;
  if (s != 0) {
    if (!ensure_bits(r, s)) return false;
    v = extend_value(get_bits(r, s), s);
  }
  set_span(f, r.next_byte, r.bytes_left);
  f.floor = r.next_byte;
  f.stuffed = false;
  f.buffer = r.bit_count == 0 ? 0 : uint64_t{r.bit_buffer} << (64 - r.bit_count);
  f.ahead = 0;
  get_ready(f, r.bit_count);
  symbol = static_cast<uint32_t>(rs);
  value = v;
  return true;
}

// The code at the top of the buffer as decode_symbol finds it: 8 bits by look-up, then bit by
// bit from 9 bits on; no match by 16 bits ends at 17 bits with a bad code (symbol 0).
static void code_on(const HuffDecodeTable& table, uint64_t buffer, int& length, uint32_t& symbol) {
  int l = table.lookahead_length[buffer >> 56];
  uint32_t rs = table.lookahead_symbol[buffer >> 56];
  if (l == 0) {
    const auto top17 = static_cast<int32_t>(buffer >> 47);
    l = LOOKAHEAD_BITS + 1;
    while ((top17 >> (17 - l)) > table.max_code[l]) l++;
    rs = l > MAX_CODE_LENGTH
             ? 0
             : table.source_table->symbols[(top17 >> (17 - l)) + table.value_offset[l]];
  }
  length = l;
  symbol = rs;
}

// A symbol the look-up does not take in one step (a long code, value bits beyond the index,
// the nominal count running low where top_up_after does not do), decoded on the
// buffer when it holds the symbol and what the byte-wise reader would take for it, else
// carefully. False: the source suspended.
bool general_step(StepReader& f, const HuffDecodeTable& table, uint32_t& symbol, int32_t& value) {
  if (f.nominal == CAREFUL) return careful_step(f, table, symbol, value);
  const int32_t c = f.nominal + 8;
  int l;
  uint32_t rs;

  // A good code that the count holds together with its value bits (the buffer holds at least
  // the count): the byte-wise reader makes no top-up before the next code, and the code is
  // found on the bits held. Example: 30 bits held, a 16-bit code with 10 value bits: 4 remain.
  code_on(table, f.buffer, l, rs);
  if (l <= MAX_CODE_LENGTH && l + static_cast<int>(rs & 15) <= c) {
    const int s = static_cast<int>(rs & 15);
    value = s == 0 ? 0 : extend_value(static_cast<uint32_t>((f.buffer << l) >> (64 - s)), s);
    f.buffer <<= l + s;
    get_ready(f, c - l - s);
    symbol = rs;
    return true;
  }

  int32_t held = c + f.ahead;
  top_up(f, f.buffer, held);
  f.ahead = held - c;
  code_on(table, f.buffer, l, rs);
  const int s = static_cast<int>(rs & 15);
  const int total = l + s;
  const int32_t after = nominal_after(c, l, s);
  if (total > held || held - total < after) return careful_step(f, table, symbol, value);
  if (l > MAX_CODE_LENGTH) warn(*f.decompressor, Msg::BadHuffmanCode);
  value = s == 0 ? 0 : extend_value(static_cast<uint32_t>((f.buffer << l) >> (64 - s)), s);
  f.buffer <<= total;
  f.ahead = held - total - after;
  get_ready(f, after);
  symbol = rs;
  return true;
}

// nominal_after out of line, for the codes of 9 to STEP_BITS bits.
int32_t long_code_after(int32_t c, int32_t l, int32_t s) {
  return nominal_after(c, l, s);
}

// ---- Operations ----------------------------------------------------------------------------

static void sequential_begin_pass(Decompressor& d) {
  SequentialHuffmanDecoder& e = self(d);
  // A sequential scan carries whole blocks at full precision; other values are reported and
  // decoded as if they were 0, 63, 0, 0.
  if (d.Ss != 0 || d.Se != 63 || d.Ah != 0 || d.Al != 0) warn(d, Msg::BadSequentialScan);

  // A component scaled to one sample per block needs only its DC coefficients; a component the
  // output does not use needs none. Their data is still decoded, through the skip steps. Only
  // the step tables some component of the scan uses are built: at 1/8, a luminance table that
  // no other component shares gets its skip steps alone.
  // A slot that an earlier component of the scan uses is built already: building it again
  // makes the same table (and would have failed the first time).
  bool value_used[HUFF_TABLE_SLOTS] = {};
  bool skip_used[HUFF_TABLE_SLOTS] = {};
  bool dc_built[HUFF_TABLE_SLOTS] = {};
  bool ac_built[HUFF_TABLE_SLOTS] = {};
  for (int i = 0; i < d.scan_component_count; i++) {
    const ComponentInfo& c = *d.scan_components[i];
    const bool dc_known = c.dc_slot >= 0 && c.dc_slot < HUFF_TABLE_SLOTS && dc_built[c.dc_slot];
    if (!dc_known) {
      const HuffDecodeTable* dc = build_decode_table(d, true, c.dc_slot, e.dc_tables);
      build_steps(*dc, true, &steps_for(d, e.dc_steps[c.dc_slot]), nullptr);
      dc_built[c.dc_slot] = true;
    }
    if (!(c.ac_slot >= 0 && c.ac_slot < HUFF_TABLE_SLOTS && ac_built[c.ac_slot])) {
      build_decode_table(d, false, c.ac_slot, e.ac_tables);
      ac_built[c.ac_slot] = true;
    }
    (c.needed && c.block_output_size > 1 ? value_used : skip_used)[c.ac_slot] = true;
    e.dc_predictors[i] = 0;
  }
  for (int slot = 0; slot < HUFF_TABLE_SLOTS; slot++) {
    if (!value_used[slot] && !skip_used[slot]) continue;
    build_steps(*e.ac_tables[slot], false,
                value_used[slot] ? &steps_for(d, e.ac_value_steps[slot]) : nullptr,
                skip_used[slot] ? &steps_for(d, e.ac_skip_steps[slot]) : nullptr);
  }

  for (int b = 0; b < d.blocks_per_mcu; b++) {
    const ComponentInfo& c = *d.scan_components[d.mcu_block_component[b]];
    e.block_dc_table[b] = e.dc_tables[c.dc_slot];
    e.block_ac_table[b] = e.ac_tables[c.ac_slot];
    e.block_needs_dc[b] = c.needed;
    e.block_needs_ac[b] = c.needed && c.block_output_size > 1;
    e.block_dc_steps[b] = e.dc_steps[c.dc_slot];
    e.block_ac_steps[b] =
        e.block_needs_ac[b] ? e.ac_value_steps[c.ac_slot] : e.ac_skip_steps[c.ac_slot];
  }

  // Every block needed for its DC alone (at 1/8 in most layouts): the
  // loop that asks the blocks nothing else, where the blocks are cleared ones.
  bool dc_only = e.dc_only_read_mcu != nullptr;
  for (int b = 0; b < d.blocks_per_mcu; b++) {
    dc_only = dc_only && e.block_needs_dc[b] && !e.block_needs_ac[b];
  }
  e.pub.read_mcu = dc_only ? e.dc_only_read_mcu : e.general_read_mcu;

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

static bool sequential_read_mcu(Decompressor& d, CoefBlock** blocks) {
  return decode_mcu<true, false>(d, blocks);
}

static bool sequential_read_mcu_into_image(Decompressor& d, CoefBlock** blocks) {
  return decode_mcu<false, false>(d, blocks);
}

static bool sequential_read_mcu_dc_only(Decompressor& d, CoefBlock** blocks) {
  return decode_mcu<true, true>(d, blocks);
}

// The tables are made in code, not kept as data: the function addresses need no writable page.
SequentialKernels sequential_kernels_for(KernelLevel level) {
#if defined(__x86_64__)
  if (level >= KernelLevel::Avx2Bmi2 && detected_kernel_level() >= KernelLevel::Avx2Bmi2) {
    return bmi2_kernels();
  }
#else
  (void)level;
#endif
  return SequentialKernels{sequential_read_mcu, sequential_read_mcu_into_image,
                           sequential_read_mcu_dc_only};
}

}  // namespace sequential_steps

void create_sequential_decoder(Decompressor& d) {
  using namespace sequential_steps;
  auto* e = alloc_small<SequentialHuffmanDecoder>(d, POOL_IMAGE);
  e->pub.begin_pass = sequential_begin_pass;
  // A multi-scan image (and any image in buffered mode) is decoded into the whole-image buffer,
  // whose blocks are not cleared before each MCU; the others into the cleared MCU buffer.
  const bool into_image =
      d.buffered_mode || (d.input_controller != nullptr && d.input_controller->multiscan);
  const SequentialKernels kernels = sequential_kernels_for(active_kernel_level());
  e->general_read_mcu = into_image ? kernels.read_mcu_into_image : kernels.read_mcu;
  e->dc_only_read_mcu = into_image ? nullptr : kernels.read_mcu_dc_only;
  e->pub.read_mcu = e->general_read_mcu;
  e->pub.read_mcus = read_mcus_one_by_one;
  for (int i = 0; i < HUFF_TABLE_SLOTS; i++) {
    e->dc_tables[i] = nullptr;
    e->ac_tables[i] = nullptr;
    e->dc_steps[i] = nullptr;
    e->ac_value_steps[i] = nullptr;
    e->ac_skip_steps[i] = nullptr;
  }
  fill_natural(e->natural);
  e->step_shift = STEP_SHIFT;
  d.entropy_decoder = &e->pub;
}

}  // namespace tarnel
