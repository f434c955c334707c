// The pooled allocator and virtual arrays.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "core/decompressor.h"
#include "memory/backing_store.h"

namespace tarnel {

constexpr int POOL_PERMANENT = 0;
constexpr int POOL_IMAGE = 1;
constexpr int POOL_COUNT = 2;

constexpr size_t ALIGN_TYPE = 8;
// The largest block requested from the system, header included. Memory is flat here, so the
// limit only guards against absurd requests; sample and block arrays are still built from chunks
// of whole rows, each at most the largest object.
constexpr size_t MAX_ALLOC_CHUNK = 1000000000;
constexpr size_t BLOCK_HEADER_SIZE = 8;
constexpr size_t MAX_OBJECT_SIZE = MAX_ALLOC_CHUNK - BLOCK_HEADER_SIZE;  // 999999992
constexpr size_t FIRST_BLOCK_SPARE[POOL_COUNT] = {1600, 16000};
constexpr size_t NEXT_BLOCK_SPARE[POOL_COUNT] = {0, 5000};
constexpr size_t MIN_SPARE = 50;
constexpr int32_t DEFAULT_MAX_MEMORY = 300000;
constexpr size_t COEF_BLOCK_BYTES = 128;

// The control record of a virtual array; the same fields for sample and block arrays.
template <typename Window>
struct VirtualArrayControl {
  Window window;  // rows held in memory; none until realized
  Dimension total_rows;
  Dimension units_per_row;  // samples or blocks per row
  Dimension access_limit;
  Dimension window_rows;
  Dimension chunk_rows;
  Dimension window_start;
  Dimension defined_rows;
  bool zero_fill;
  bool window_changed;
  bool has_store;
  VirtualArrayControl* next;
  BackingStore store;
};
using VirtualSampleArray = VirtualArrayControl<SampleArray>;
using VirtualBlockArray = VirtualArrayControl<BlockArray>;

struct SmallBlockHeader;
struct LargeBlockHeader;

struct MemoryManager {
  void* (*get_small)(Decompressor&, int pool, size_t size);
  void* (*get_large)(Decompressor&, int pool, size_t size);
  SampleArray (*alloc_sample_array)(Decompressor&, int pool, Dimension row_samples,
                                    Dimension row_count);
  BlockArray (*alloc_block_array)(Decompressor&, int pool, Dimension row_blocks,
                                  Dimension row_count);
  VirtualSampleArray* (*request_virtual_samples)(Decompressor&, int pool, bool zero_fill,
                                                 Dimension row_samples, Dimension row_count,
                                                 Dimension access_limit);
  VirtualBlockArray* (*request_virtual_blocks)(Decompressor&, int pool, bool zero_fill,
                                               Dimension row_blocks, Dimension row_count,
                                               Dimension access_limit);
  void (*realize_arrays)(Decompressor&);
  SampleArray (*access_virtual_samples)(Decompressor&, VirtualSampleArray*, Dimension first_row,
                                        Dimension row_count, bool for_writing);
  BlockArray (*access_virtual_blocks)(Decompressor&, VirtualBlockArray*, Dimension first_row,
                                      Dimension row_count, bool for_writing);
  void (*release_pool)(Decompressor&, int pool);
  void (*destroy_all)(Decompressor&);
  int32_t max_memory;
  int32_t largest_allocation;

  // Private part.
  SmallBlockHeader* small_chains[POOL_COUNT];
  LargeBlockHeader* large_chains[POOL_COUNT];
  VirtualSampleArray* sample_array_chain;
  VirtualBlockArray* block_array_chain;
  // Counted in 64 bits: blocks of up to 1e9 bytes under a budget of up to 2^31 - 1 can together
  // pass what 32 bits hold (the windows fill the budget, their row tables and headers come on top).
  int64_t bytes_obtained;
  Dimension latest_chunk_rows;
};

void create_memory_manager(Decompressor& d);

// Parses a budget as JPEGMEM and -maxmemory give it: a number of thousands of bytes, or of
// millions when "m" or "M" follows directly. Returns false when no number starts the text.
// Budgets that do not fit 32 bits are clamped to the largest 32-bit value.
bool parse_memory_budget(const char* text, int32_t* budget);

// ---- Typed conveniences over the pool operations --------------------------------------------

// A zeroed record from a pool. Records are never destroyed, so they must not need it.
template <typename T>
T* alloc_small(Decompressor& d, int pool) {
  static_assert(std::is_trivially_destructible_v<T>, "pool records are never destroyed");
  void* p = d.memory->get_small(d, pool, sizeof(T));
  std::memset(p, 0, sizeof(T));
  return static_cast<T*>(p);
}

// A zeroed array of `count` records from a pool (small-object storage).
template <typename T>
T* alloc_small_array(Decompressor& d, int pool, size_t count) {
  static_assert(std::is_trivially_destructible_v<T>, "pool records are never destroyed");
  void* p = d.memory->get_small(d, pool, sizeof(T) * count);
  std::memset(p, 0, sizeof(T) * count);
  return static_cast<T*>(p);
}

// A zeroed array of `count` records from large-object storage.
template <typename T>
T* alloc_large_array(Decompressor& d, int pool, size_t count) {
  static_assert(std::is_trivially_destructible_v<T>, "pool records are never destroyed");
  void* p = d.memory->get_large(d, pool, sizeof(T) * count);
  std::memset(p, 0, sizeof(T) * count);
  return static_cast<T*>(p);
}

}  // namespace tarnel
