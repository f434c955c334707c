// The sequential decoder's fast reader against the byte-wise reference, on arbitrary
// entropy-coded data. The first five bytes choose the scan: its components and their blocks
// per MCU, the restart interval, the kernel level, suspensions, what the output needs of each
// component (every coefficient, the DC alone, nothing), the Huffman tables of each component
// and the size of the pieces the source serves; the rest is the scan's data, followed by EOI.
// Both decoders run MCU by MCU, and the first difference in coefficients, source position,
// marker state or messages (warnings and restart traces) aborts.
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/cpu_features.h"
#include "core/decompressor.h"
#include "core/modules.h"
#include "entropy/byte_wise_reference.h"
#include "errors/error_manager.h"

using namespace tarnel;
using namespace tarnel::testing::entropy;

namespace {

struct Fatal {};

// Blocks per MCU of each scan component.
const std::vector<std::vector<int>> LAYOUTS = {{1},    {2},       {4},       {1, 1},
                                               {2, 1}, {4, 1, 1}, {1, 1, 1}, {2, 2, 1, 1}};
const uint16_t INTERVALS[4] = {0, 1, 2, 5};
const size_t CHUNKS[4] = {1, 7, 64, 4096};

// The decoder's record and what it reads from, for one side.
struct Side {
  Decompressor d{};
  ErrorManager em{};
  ScanSetup scan;
  ChunkSource source;
  std::vector<std::string> messages;

  static void throw_fatal(Decompressor&) { throw Fatal{}; }
  static void capture(Decompressor& d) {
    char buffer[MESSAGE_BUFFER_SIZE];
    d.error_manager->compose_message(d, buffer);
    static_cast<Side*>(d.user_data)->messages.emplace_back(buffer);
  }

  Side(const Bytes& data, const uint8_t* choice, bool reference) {
    init_error_manager(em);
    em.fatal_error = throw_fatal;
    em.print_message = capture;
    em.trace_level = 3;  // every warning shown, and the restart markers
    d.error_manager = &em;
    d.user_data = this;
    create_decompressor(d, INTERFACE_VERSION, sizeof(Decompressor));

    // Slot 0 the standard tables, 1 sparse ones, 2 long AC codes, 3 a two-code AC table.
    define_standard_tables(d, 0);
    define_table(d, true, 1, SPARSE_DC_COUNTS, SPARSE_DC_SYMBOLS);
    define_table(d, false, 1, SPARSE_AC_COUNTS, SPARSE_AC_SYMBOLS);
    define_table(d, true, 2, SPARSE_DC_COUNTS, SPARSE_DC_SYMBOLS);
    define_table(d, false, 2, LONG_AC_COUNTS, LONG_AC_SYMBOLS);
    define_table(d, true, 3, DC_COUNTS, DC_SYMBOLS);
    define_table(d, false, 3, TINY_AC_COUNTS, TINY_AC_SYMBOLS);
    create_marker_reader(d);
    d.marker_reader->reset(d);
    d.marker_reader->seen_soi = true;

    const std::vector<int>& layout = LAYOUTS[choice[0] & 7];
    scan.apply(d, layout);
    for (size_t i = 0; i < layout.size(); i++) {
      ComponentInfo& c = scan.components[i];
      const int shift = static_cast<int>(2 * i);
      const int output = (choice[1] >> shift) & 3;
      c.needed = output != 2;
      c.block_output_size = output == 1 ? 1 : 8;
      c.dc_slot = static_cast<int16_t>((choice[2] >> shift) & 3);
      c.ac_slot = static_cast<int16_t>((choice[3] >> shift) & 3);
    }
    d.restart_interval = INTERVALS[(choice[0] >> 3) & 3];
    // Suspensions every third request, with pieces large enough for an MCU between them.
    const size_t chunk = CHUNKS[choice[4] & 3];
    source.install(d, data, chunk, (choice[0] & 0x40) != 0 && chunk >= 64 ? 3 : 0);
    if (reference) {
      create_reference_sequential(d);
    } else {
      create_sequential_decoder(d);
    }
    d.entropy_decoder->begin_pass(d);
  }
  ~Side() { destroy_decompressor(d); }
  Side(const Side&) = delete;
  Side& operator=(const Side&) = delete;

  std::string state() const {
    return std::to_string(source.position()) + " " + std::to_string(d.pending_marker) + " " +
           std::to_string(d.entropy_decoder->data_exhausted) + " " +
           std::to_string(d.marker_reader->skipped_bytes) + " " +
           std::to_string(d.marker_reader->next_restart) + " " + std::to_string(em.warning_count);
  }

  // What the marker reader makes of the bytes after the scan.
  std::string after_scan() {
    try {
      return std::to_string(d.marker_reader->scan_markers(d)) + " at " +
             std::to_string(source.position());
    } catch (const Fatal&) {
      return "fatal " + std::to_string(em.code) + " at " + std::to_string(source.position());
    }
  }
};

[[noreturn]] void differ(const char* what, int mcu) {
  std::fprintf(stderr, "fast and byte-wise readers differ: %s, MCU %d\n", what, mcu);
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  constexpr size_t HEADER = 5;
  if (size < HEADER) return 0;
  const Bytes scan = [&] {
    Bytes b(data + HEADER, data + size);
    b.push_back(0xFF);
    b.push_back(0xD9);
    return b;
  }();

  const KernelLevel saved = kernel_level_override;
  kernel_level_override = (data[0] & 0x20) != 0 ? KernelLevel::Scalar : KernelLevel::Avx2Bmi2;
  Side fast(scan, data, false);
  Side reference(scan, data, true);
  kernel_level_override = saved;

  const int blocks_per_mcu = fast.d.blocks_per_mcu;
  const int mcus = static_cast<int>(std::min<size_t>(1 + scan.size() / 2, 600));
  std::vector<std::array<Coef, 64>> fast_blocks(static_cast<size_t>(blocks_per_mcu));
  std::vector<std::array<Coef, 64>> reference_blocks(static_cast<size_t>(blocks_per_mcu));
  std::vector<CoefBlock*> fast_pointers;
  std::vector<CoefBlock*> reference_pointers;
  for (int b = 0; b < blocks_per_mcu; b++) {
    fast_pointers.push_back(
        reinterpret_cast<CoefBlock*>(fast_blocks[static_cast<size_t>(b)].data()));
    reference_pointers.push_back(
        reinterpret_cast<CoefBlock*>(reference_blocks[static_cast<size_t>(b)].data()));
  }
  for (int m = 0; m < mcus; m++) {
    for (int attempt = 0;; attempt++) {
      if (attempt == 200) return 0;  // an MCU larger than the pieces between suspensions
      // read_mcu takes cleared blocks, also when it repeats an MCU after suspending.
      for (auto& block : fast_blocks) block.fill(0);
      for (auto& block : reference_blocks) block.fill(0);
      const bool a = fast.d.entropy_decoder->read_mcu(fast.d, fast_pointers.data());
      const bool b = reference.d.entropy_decoder->read_mcu(reference.d, reference_pointers.data());
      if (a != b) differ("suspension", m);
      if (fast.state() != reference.state()) differ("state after the call", m);
      if (fast.messages != reference.messages) differ("messages", m);
      if (a) break;
    }
    if (fast_blocks != reference_blocks) differ("coefficients", m);
  }
  if (fast.after_scan() != reference.after_scan()) differ("what follows the scan", mcus);
  if (fast.messages != reference.messages) differ("messages after the scan", mcus);
  return 0;
}
