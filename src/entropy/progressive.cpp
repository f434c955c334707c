// The progressive Huffman decoder: DC and AC bands, first scans and refinement scans. The MCU
// decoders are in progressive_steps.h.
#include "entropy/progressive.h"

#include "core/cpu_features.h"
#include "entropy/progressive_steps.h"
#include "errors/error_manager.h"
#include "memory/memory_manager.h"

namespace tarnel {
namespace {

// Sets up each progressive scan and keeps the state that the bit-reading kernels share. The create
// step allocates the decoder and must run before any pass, since the pass start takes its kernels
// and table slots from that record. Each pass start checks the scan, picks one of four kernels by
// DC or AC and by Ah, builds the tables that kernel needs and clears the bit state. The kernels
// then come back here for the restart step when restarts_left reaches 0.
enum class BandKind { Dc, AcFirst, AcRefine };

// Treats every index as the next bits of the stream and decodes one symbol from it. An entry is
// filled only if the code and the bits after it all fit in the index.
void build_band_steps(const HuffDecodeTable& t, BandKind kind, int al, BandSteps& steps) {
  for (uint32_t i = 0; i < (1u << BAND_STEP_BITS); i++) {
    BandStep& entry = steps.entries[i];
    // 0xFF is more bits than a 64-bit buffer can hold, so step_at rejects the entry and the kernel
    // decodes the symbol bitwise.
    entry = BandStep{BAND_STEP_OTHER, 0, 0};
    int length;
    uint32_t symbol;
    code_at<BAND_STEP_BITS>(t, i, length, symbol);
    if (length == 0) continue;
    const int run = static_cast<int>(symbol >> 4);
    const int s = static_cast<int>(symbol & 15);
    int extra = s;
    int advance = 0;
    bool end = false;
    if (kind != BandKind::Dc) {
      if (s != 0) {
        if (kind == BandKind::AcRefine && s != 1) continue;  // warning 118 on the slow path
        advance = run + 1;
      } else if (run == 15) {
        advance = 16;
      } else {
        extra = run;
        // No clash with a real advance: those reach 16 at most.
        advance = BAND_END;
        end = true;
      }
    }
    if (length + extra > BAND_STEP_BITS) continue;
    // With length 4 and extra 3, the index is shifted right by 4 and its low 3 bits are kept.
    const uint32_t bits = (i >> (BAND_STEP_BITS - length - extra)) & ((1u << extra) - 1);
    int32_t value = 0;
    if (end) {
      value = static_cast<int32_t>((1u << run) + bits);
    } else if (s != 0) {
      value = kind == BandKind::AcRefine ? (bits != 0 ? 1 : -1) : extend_value(bits, s);
      // At Al = 13 a value of 4 becomes -32768 and a value of 8 becomes 0.
      value = static_cast<int16_t>(value * (int32_t{1} << al));  // as the decoder stores it
      // The kernels take value 0 as nothing to store.
      if (value == 0) continue;  // cut to 16 bits: stored by the slow path, unlike 0xF0
    }
    entry = BandStep{static_cast<uint8_t>(length + extra), static_cast<uint8_t>(advance),
                     static_cast<int16_t>(value)};
  }
}

// Allocated on first use and refilled by later scans that use the slot.
BandSteps& steps_for(Decompressor& d, BandSteps*& slot) {
  if (slot == nullptr) slot = alloc_small<BandSteps>(d, POOL_IMAGE);
  return *slot;
}

void progressive_begin_pass(Decompressor& d) {
  ProgressiveHuffmanDecoder& e = progressive_decoder(d);
  check_progressive_scan(d);
  const bool is_dc = d.Ss == 0;

  const ProgressiveKernels& k = *e.kernels;
  if (is_dc) {
    e.pub.read_mcus = d.Ah == 0 ? k.dc_first : k.dc_refine;
  } else {
    e.pub.read_mcus = d.Ah == 0 ? k.ac_first : k.ac_refine;
  }

  for (int i = 0; i < d.scan_component_count; i++) {
    const ComponentInfo& c = *d.scan_components[i];
    if (is_dc) {
      // DC refinement reads one plain bit per block, so it needs no tables.
      if (d.Ah == 0) {
        const HuffDecodeTable* table = build_decode_table(d, true, c.dc_slot, e.tables);
        // Built with al 0: the DC kernel adds unshifted differences to its predictor and shifts
        // only the sum.
        build_band_steps(*table, BandKind::Dc, 0, steps_for(d, e.steps[c.dc_slot]));
      }
    } else {
      e.ac_table = build_decode_table(d, false, c.ac_slot, e.tables);
      e.ac_steps = &steps_for(d, e.steps[c.ac_slot]);
      // Rebuilt for every scan, because the slot may hold DC steps or values shifted by another
      // Al.
      build_band_steps(*e.ac_table, d.Ah == 0 ? BandKind::AcFirst : BandKind::AcRefine, d.Al,
                       *e.ac_steps);
    }
    e.dc_predictors[i] = 0;
  }
  // Runs after the loop above, which allocates the step tables these pointers refer to.
  if (is_dc && d.Ah == 0) {
    for (int n = 0; n < d.blocks_per_mcu; n++) {
      const ComponentInfo& c = *d.scan_components[d.mcu_block_component[n]];
      e.block_dc_steps[n] = e.steps[c.dc_slot];
    }
  }

  e.bit_buffer = 0;
  e.bit_count = 0;
  e.pub.data_exhausted = false;
  e.eob_run = 0;
  e.restarts_left = d.restart_interval;
}

// See ProgressiveHuffmanDecoder::zigzag_bits.
struct ZigzagBits {
  uint64_t of[16][16];
};

const ZigzagBits& zigzag_bits() {
  static const ZigzagBits table = [] {
    ZigzagBits t{};
    for (int k = 0; k < BLOCK_AREA; k++) {
      const int position = zigzag_to_natural[k];
      for (int mask = 0; mask < 16; mask++) {
        // Zigzag position 2 is natural position 8, so in quarter 2 every odd mask gets bit 2.
        if ((mask >> (position % 4)) & 1) t.of[position / 4][mask] |= uint64_t{1} << k;
      }
    }
    return t;
  }();
  return table;
}

// See ProgressiveHuffmanDecoder::zigzag_picks.
struct ZigzagPicks {
  uint8_t of[8][32];
};

const ZigzagPicks& zigzag_picks() {
  static const ZigzagPicks table = [] {
    ZigzagPicks t{};
    for (int k = 0; k < BLOCK_AREA; k++) {
      const int position = zigzag_to_natural[k];
      for (int j = 0; j < 4; j++) {
        // The byte shuffle gives 0 for 0x80, so the four shuffled sixteenths can be ORed together.
        // Zigzag position 3 is natural position 16: byte 3 is 0 in row 1 and 0x80 in rows 0, 2 and
        // 3.
        t.of[4 * (k / 32) + j][k % 32] =
            position / 16 == j ? static_cast<uint8_t>(position % 16) : uint8_t{0x80};
      }
    }
    return t;
  }();
  return table;
}

}  // namespace

void check_progressive_scan(Decompressor& d) {
  // Scan parameters that no progressive scan may have: fatal 16.
  bool bad = false;
  if (d.Ss == 0) {
    if (d.Se != 0) bad = true;
  } else {
    if (d.Ss > d.Se || d.Se > 63 || d.scan_component_count != 1) bad = true;
  }
  // A refinement scan adds exactly one bit: Ah = 2 requires Al = 1.
  if (d.Ah != 0 && d.Al != d.Ah - 1) bad = true;
  if (d.Al > 13) bad = true;
  if (bad) fatal(d, Msg::BadProgressiveParameters, d.Ss, d.Se, d.Ah, d.Al);

  // Every coefficient of the scan must continue its component's progression: a scan's Ah is
  // the Al of the last scan that carried the coefficient (0 before any). Example: DC with
  // Al = 1, then DC with Ah = 1, Al = 0 continues; DC with Al = 1 twice does not (warning 115).
  const bool is_dc = d.Ss == 0;
  for (int i = 0; i < d.scan_component_count; i++) {
    const ComponentInfo& c = *d.scan_components[i];
    int16_t* row = d.coef_progress[c.index];
    // A negative DC entry means that no DC scan of this component came before this AC scan.
    if (!is_dc && row[0] < 0) warn(d, Msg::InconsistentProgression, c.index, 0);
    for (int k = d.Ss; k <= d.Se; k++) {
      int expected = row[k] < 0 ? 0 : row[k];
      if (d.Ah != expected) warn(d, Msg::InconsistentProgression, c.index, k);
      // Recorded even after a warning, so the next scan is compared with this one.
      row[k] = d.Al;
    }
  }
}

const ProgressiveKernels* progressive_kernels_for(KernelLevel level) {
  static const ProgressiveKernels baseline{
      progressive_decode_dc_first, progressive_decode_dc_refine, progressive_decode_ac_first,
      progressive_decode_ac_refine};
#if defined(__x86_64__)
  // The processor is checked as well as the requested level, since AVX2 code would fault without
  // support.
  if (level == KernelLevel::Avx2Bmi2 && detected_kernel_level() == KernelLevel::Avx2Bmi2) {
    return &PROGRESSIVE_BMI2_KERNELS;
  }
#else
  (void)level;
#endif
  return &baseline;
}

bool progressive_restart(Decompressor& d) {
  ProgressiveHuffmanDecoder& e = progressive_decoder(d);
  MarkerReader& markers = *d.marker_reader;
  markers.skipped_bytes = static_cast<uint16_t>(markers.skipped_bytes + e.bit_count / 8);
  // Cleared before the marker is read, so a retry after a suspension counts no bytes twice. With
  // 13 bits held, one byte was counted.
  e.bit_count = 0;
  // restarts_left is still 0 here, so the next call tries the restart again.
  if (!markers.expect_restart(d)) return false;
  for (int i = 0; i < d.scan_component_count; i++) e.dc_predictors[i] = 0;
  e.eob_run = 0;
  e.restarts_left = d.restart_interval;
  // With a marker still pending the flag stays as it was, and if set, most kernels go on skipping
  // blocks.
  if (d.pending_marker == 0) e.pub.data_exhausted = false;
  return true;
}

// One MCU through the scan's read_mcus, its slots staying where they are.
static bool progressive_read_mcu(Decompressor& d, CoefBlock** blocks) {
  static constexpr int STAY[MAX_BLOCKS_PER_MCU] = {};
  return d.entropy_decoder->read_mcus(d, blocks, STAY, 1) == 1;
}

void create_progressive_decoder(Decompressor& d) {
  auto* e = alloc_small<ProgressiveHuffmanDecoder>(d, POOL_IMAGE);
  e->pub.begin_pass = progressive_begin_pass;
  e->pub.read_mcu = progressive_read_mcu;
  for (int i = 0; i < HUFF_TABLE_SLOTS; i++) {
    e->tables[i] = nullptr;
    e->steps[i] = nullptr;
  }
  e->ac_steps = nullptr;
  e->zigzag_bits = zigzag_bits().of;
  e->zigzag_picks = zigzag_picks().of;
  e->kernels = progressive_kernels_for(active_kernel_level());
  d.entropy_decoder = &e->pub;

  d.coef_progress = alloc_small_array<int16_t[BLOCK_AREA]>(d, POOL_IMAGE, d.component_count);
  for (int c = 0; c < d.component_count; c++) {
    // -1 means not yet coded, distinct from 0, which means coded down to the last bit.
    for (int k = 0; k < BLOCK_AREA; k++) d.coef_progress[c][k] = -1;
  }
}

}  // namespace tarnel
