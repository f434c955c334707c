/*
 * Sets up, resets and tears down the decompressor record, and supplies the coefficient order table
 * and small allocation and copy helpers. The caller must set error_manager before
 * create_decompressor, since failed checks are reported through it. After that, release_image
 * returns the record to its start state while keeping permanent allocations, and
 * destroy_decompressor gives up all pools.
 */
#include "core/decompressor.h"

#include <cstring>

#include "core/modules.h"
#include "errors/error_manager.h"
#include "memory/memory_manager.h"

namespace tarnel {

// Indexed by position in the zigzag sequence; the value is row * 8 + column. Entry 2 is 8, which
// is row 1, column 0.
const int16_t zigzag_to_natural[80] = {
    0, 1, 8, 16, 9, 2, 3, 10, 17, 24, 32, 25, 18, 11, 4, 5,          //
    12, 19, 26, 33, 40, 48, 41, 34, 27, 20, 13, 6, 7, 14, 21, 28,    //
    35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23, 30, 37, 44, 51,  //
    58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63,  //
    // A run past the end of a block on corrupt data lands on the last coefficient.
    63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63};

void create_decompressor(Decompressor& d, int version, size_t record_size) {
  d.memory = nullptr;  // a fatal error during the checks releases nothing
  if (version != INTERFACE_VERSION) fatal(d, Msg::BadLibraryVersion, INTERFACE_VERSION, version);
  // Must come before the memset, which clears sizeof d bytes and would run past a smaller record.
  if (record_size != sizeof(Decompressor)) {
    fatal(d, Msg::BadStructSize, static_cast<int32_t>(sizeof(Decompressor)),
          static_cast<int32_t>(record_size));
  }
  // These two belong to the caller and are carried across the clearing of the record.
  ErrorManager* em = d.error_manager;
  void* user_data = d.user_data;
  std::memset(static_cast<void*>(&d), 0, sizeof d);
  d.error_manager = em;
  d.user_data = user_data;
  d.is_decoder = true;

  create_memory_manager(d);

  d.progress_hook = nullptr;
  d.source = nullptr;
  for (int i = 0; i < QUANT_TABLE_SLOTS; ++i) d.quant_tables[i] = nullptr;
  for (int i = 0; i < HUFF_TABLE_SLOTS; ++i) {
    d.dc_huffman_tables[i] = nullptr;
    d.ac_huffman_tables[i] = nullptr;
  }
  d.saved_markers = nullptr;

  create_marker_reader(d);
  create_input_controller(d);

  // Set last, so a record whose creation stopped partway still has state 0 from the memset.
  d.api_state = STATE_START;
}

void destroy_decompressor(Decompressor& d) {
  // The null test makes a second call, or one after a failed version or size check, release
  // nothing.
  if (d.memory != nullptr) d.memory->destroy_all(d);
  d.memory = nullptr;
  d.api_state = 0;
}

void release_image(Decompressor& d) {
  if (d.memory == nullptr) return;
  // Tables from new_quant_table and new_huff_table live in the permanent pool and survive this.
  d.memory->release_pool(d, POOL_IMAGE);
  d.api_state = STATE_START;
  d.saved_markers = nullptr;
}

QuantTable* new_quant_table(Decompressor& d) {
  auto* t = static_cast<QuantTable*>(d.memory->get_small(d, POOL_PERMANENT, sizeof(QuantTable)));
  t->emitted = false;
  return t;
}

HuffTable* new_huff_table(Decompressor& d) {
  auto* t = static_cast<HuffTable*>(d.memory->get_small(d, POOL_PERMANENT, sizeof(HuffTable)));
  t->emitted = false;
  return t;
}

void copy_rows(SampleArray source, int source_row, SampleArray dest, int dest_row, int row_count,
               Dimension width) {
  for (int i = 0; i < row_count; ++i) {
    std::memcpy(dest[dest_row + i], source[source_row + i], width);
  }
}

void copy_blocks(BlockRow source_row, BlockRow dest_row, Dimension block_count) {
  // Blocks lie next to each other, so one copy moves the whole row; the two ranges must not
  // overlap.
  std::memcpy(dest_row, source_row, static_cast<size_t>(block_count) * sizeof(CoefBlock));
}

void clear_bytes(void* target, size_t byte_count) {
  std::memset(target, 0, byte_count);
}

}  // namespace tarnel
