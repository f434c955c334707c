/*
 * Hands out memory from two pools that are released as a whole, and keeps virtual arrays whose
 * rows may partly live in a backing store. Callers reach it through the function table in
 * MemoryManager, which create_memory_manager fills in. A virtual array is first requested, which
 * only records its shape; realizing then divides the remaining budget among the pending arrays and
 * gives each a window, plus a store if it does not fit. Each access moves the window if needed and
 * returns row pointers into it. Releasing the image pool closes the stores before it frees the
 * memory.
 */
#include "memory/memory_manager.h"

#include <climits>
#include <cstdlib>

#include "errors/error_manager.h"
#include "memory/platform.h"

namespace tarnel {

// The byte counts hold any size up to the largest block.
struct SmallBlockHeader {
  SmallBlockHeader* next;
  // Also the offset of the next object from the end of the header; used plus free stays constant
  // for the life of the block.
  uint32_t used_bytes;
  uint32_t free_bytes;
};

// Heads a block that holds exactly one object, so free_bytes stays 0; the field still takes part
// in the size computed at release.
struct LargeBlockHeader {
  LargeBlockHeader* next;
  uint32_t used_bytes;
  uint32_t free_bytes;
};

static_assert(MAX_ALLOC_CHUNK <= UINT32_MAX && MAX_ALLOC_CHUNK <= INT32_MAX,
              "block sizes are counted in 32 bits");

static_assert(LARGEST_FILE_TRANSFER == MAX_ALLOC_CHUNK, "a file store takes a whole chunk");
static_assert(sizeof(BackingStore) == 48,
              "the largest transfer sits in the padding after the handle");
// Objects start 16 bytes into a block, while requests add only 8 for the header. A larger header
// would push the last object past the end of the allocation.
static_assert(sizeof(SmallBlockHeader) == 16 && sizeof(LargeBlockHeader) == 16,
              "the platform layer adds 8 bytes to the accounted 8-byte header");

namespace {

MemoryManager& mem(Decompressor& d) {
  return *d.memory;
}

// Rounds up to a multiple of 8, so 13 becomes 16 and 16 stays 16. Since every small object has
// such a size, the next one in the block starts aligned too.
size_t round_up(size_t size) {
  return (size + ALIGN_TYPE - 1) / ALIGN_TYPE * ALIGN_TYPE;
}

// Must run before `pool` indexes the chains or the spare tables.
void check_pool(Decompressor& d, int pool) {
  if (pool < 0 || pool >= POOL_COUNT) fatal(d, Msg::BadPoolCode, pool);
}

uint8_t* usable_area(SmallBlockHeader* h) {
  return reinterpret_cast<uint8_t*>(h + 1);
}

// Carves the object from the first block in the pool's chain with enough room, or appends a new
// block. Objects are not freed singly, and their bytes are not cleared.
void* memory_manager_get_small(Decompressor& d, int pool, size_t size) {
  MemoryManager& m = mem(d);
  // The number passed with OutOfMemory tells the failing place: 0 the manager record, 1 and 3 an
  // oversized small or large request, 2 and 4 a refusal by the system.
  if (size > MAX_OBJECT_SIZE) fatal(d, Msg::OutOfMemory, 1);
  // Cannot pass the limit just checked, because MAX_OBJECT_SIZE is itself a multiple of 8.
  size = round_up(size);
  check_pool(d, pool);

  SmallBlockHeader* previous = nullptr;
  SmallBlockHeader* block = m.small_chains[pool];
  while (block != nullptr && block->free_bytes < size) {
    previous = block;
    block = block->next;
  }
  // Here `previous` is the last block of the chain, or null if the pool has none yet; that picks
  // the spare size and the place to link the new block.
  if (block == nullptr) {
    size_t needed = size + BLOCK_HEADER_SIZE;
    size_t spare = previous == nullptr ? FIRST_BLOCK_SPARE[pool] : NEXT_BLOCK_SPARE[pool];
    // Keeps the whole request within MAX_ALLOC_CHUNK; `needed` is at most that, so the subtraction
    // cannot wrap.
    if (MAX_ALLOC_CHUNK - needed < spare) spare = MAX_ALLOC_CHUNK - needed;
    for (;;) {
      block = static_cast<SmallBlockHeader*>(sys_get_small(d, needed + spare));
      if (block != nullptr) break;
      // A refused request is retried with half the spare. From 16000 it goes down to 125 and 62,
      // then gives up at 31, below MIN_SPARE. A spare of 0 gets a single try.
      spare /= 2;
      if (spare < MIN_SPARE) fatal(d, Msg::OutOfMemory, 2);
    }
    m.bytes_obtained += static_cast<int64_t>(needed + spare);
    block->next = nullptr;
    block->used_bytes = 0;
    // A first image request of 100 bytes rounds to 104 and asks for 16112; the block starts with
    // 16104 free and has 16000 left once the object is taken.
    block->free_bytes = static_cast<uint32_t>(size + spare);
    if (previous == nullptr) {
      m.small_chains[pool] = block;
    } else {
      previous->next = block;
    }
  }
  void* object = usable_area(block) + block->used_bytes;
  block->used_bytes = static_cast<uint32_t>(block->used_bytes + size);
  block->free_bytes = static_cast<uint32_t>(block->free_bytes - size);
  return object;
}

// Gives every object a system block of its own, linked at the head of the chain since no later
// request searches it for room.
void* memory_manager_get_large(Decompressor& d, int pool, size_t size) {
  MemoryManager& m = mem(d);
  if (size > MAX_OBJECT_SIZE) fatal(d, Msg::OutOfMemory, 3);
  size = round_up(size);
  check_pool(d, pool);
  auto* block = static_cast<LargeBlockHeader*>(sys_get_large(d, size + BLOCK_HEADER_SIZE));
  if (block == nullptr) fatal(d, Msg::OutOfMemory, 4);
  m.bytes_obtained += static_cast<int64_t>(size + BLOCK_HEADER_SIZE);
  block->next = m.large_chains[pool];
  block->used_bytes = static_cast<uint32_t>(size);
  block->free_bytes = 0;
  m.large_chains[pool] = block;
  return block + 1;
}

// Rows of one chunk are contiguous; a chunk never exceeds the largest object.
template <typename Row>
Row* alloc_rows(Decompressor& d, int pool, size_t row_bytes, Dimension row_count) {
  MemoryManager& m = mem(d);
  // Whole rows per chunk: rows of 3000 bytes give 333333. Empty rows divide by 1 instead of 0, and
  // a row larger than an object gives 0, which is refused below.
  int32_t limit = static_cast<int32_t>(MAX_OBJECT_SIZE / (row_bytes == 0 ? 1 : row_bytes));
  if (row_bytes > MAX_OBJECT_SIZE || limit <= 0) fatal(d, Msg::ImageTooWide);
  Dimension chunk_rows = static_cast<Dimension>(limit < row_count ? limit : row_count);
  // Left for realize_chain, which needs the chunk size to know which window rows are contiguous.
  m.latest_chunk_rows = chunk_rows;
  // The table of row pointers comes from small storage, the rows themselves from large storage.
  auto* result = static_cast<Row*>(memory_manager_get_small(d, pool, sizeof(Row) * row_count));
  Dimension done = 0;
  while (done < row_count) {
    Dimension n = static_cast<Dimension>(row_count - done);
    if (n > chunk_rows) n = chunk_rows;
    auto* chunk = static_cast<uint8_t*>(memory_manager_get_large(d, pool, n * row_bytes));
    for (Dimension k = 0; k < n; ++k) {
      result[done++] = reinterpret_cast<Row>(chunk + static_cast<size_t>(k) * row_bytes);
    }
  }
  return result;
}

SampleArray memory_manager_alloc_sample_array(Decompressor& d, int pool, Dimension row_samples,
                                              Dimension row_count) {
  return alloc_rows<SampleRow>(d, pool, row_samples, row_count);
}

BlockArray memory_manager_alloc_block_array(Decompressor& d, int pool, Dimension row_blocks,
                                            Dimension row_count) {
  return alloc_rows<BlockRow>(d, pool, static_cast<size_t>(row_blocks) * COEF_BLOCK_BYTES,
                              row_count);
}

// Records the array and links it at the head of `chain`; no rows are allocated until realization.
// The record comes uncleared from the pool, so the fields read before a store is opened are set
// here.
template <typename Array>
Array* request_virtual(Decompressor& d, int pool, bool zero_fill, Dimension units_per_row,
                       Dimension row_count, Dimension access_limit, Array*& chain) {
  // Stores are closed only when the image pool is released, so a virtual array cannot belong to
  // another pool.
  if (pool != POOL_IMAGE) fatal(d, Msg::BadPoolCode, pool);
  auto* a = static_cast<Array*>(memory_manager_get_small(d, pool, sizeof(Array)));
  a->window = nullptr;
  a->total_rows = row_count;
  a->units_per_row = units_per_row;
  a->access_limit = access_limit;
  a->window_rows = 0;
  a->chunk_rows = 0;
  a->window_start = 0;
  a->defined_rows = 0;
  a->zero_fill = zero_fill;
  a->window_changed = false;
  a->has_store = false;
  a->store.file = -1;
  a->store.temp_path = nullptr;
  a->next = chain;
  chain = a;
  return a;
}

VirtualSampleArray* memory_manager_request_virtual_samples(Decompressor& d, int pool,
                                                           bool zero_fill, Dimension row_samples,
                                                           Dimension row_count,
                                                           Dimension access_limit) {
  return request_virtual(d, pool, zero_fill, row_samples, row_count, access_limit,
                         mem(d).sample_array_chain);
}

VirtualBlockArray* memory_manager_request_virtual_blocks(Decompressor& d, int pool, bool zero_fill,
                                                         Dimension row_blocks, Dimension row_count,
                                                         Dimension access_limit) {
  return request_virtual(d, pool, zero_fill, row_blocks, row_count, access_limit,
                         mem(d).block_array_chain);
}

// A sample takes one byte, so the sample count is the byte count.
int64_t row_bytes_of(const VirtualSampleArray* a) {
  return a->units_per_row;
}
int64_t row_bytes_of(const VirtualBlockArray* a) {
  // Widened before multiplying, so that wide rows do not overflow 32 bits.
  return static_cast<int64_t>(a->units_per_row) * COEF_BLOCK_BYTES;
}

int32_t clamp32(int64_t v) {
  if (v > INT32_MAX) return INT32_MAX;
  if (v < INT32_MIN) return INT32_MIN;
  return static_cast<int32_t>(v);
}

// Adds up, for arrays without a window, the bytes of one access each (the least that works) and of
// all rows. An array of 1000 rows of 500 bytes with access limit 8 adds 4000 and 500000.
template <typename Array>
void sum_unrealized(Array* chain, int64_t& unit_bytes, int64_t& full_bytes) {
  for (Array* a = chain; a != nullptr; a = a->next) {
    if (a->window != nullptr) continue;
    unit_bytes += static_cast<int64_t>(a->access_limit) * row_bytes_of(a);
    full_bytes += static_cast<int64_t>(a->total_rows) * row_bytes_of(a);
  }
}

// Gives each pending array a window of at most `units_affordable` times its access limit. Short
// arrays can thus stay wholly in memory while longer ones in the same chain get a store.
template <typename Array>
void realize_chain(Decompressor& d, Array* chain, int32_t units_affordable) {
  for (Array* a = chain; a != nullptr; a = a->next) {
    if (a->window != nullptr) continue;
    // Accesses needed to cover all rows, rounded up: 1000 rows at 8 per access give 999 / 8 + 1 =
    // 125.
    int32_t units_needed = a->access_limit == 0 ? 1 : (a->total_rows - 1) / a->access_limit + 1;
    if (units_needed <= units_affordable) {
      a->window_rows = a->total_rows;
    } else {
      // Smaller than total_rows, as fewer units are affordable than needed. With 75 units of 8
      // rows the window has 600.
      a->window_rows = static_cast<Dimension>(units_affordable * a->access_limit);
      sys_open_backing_store(d, &a->store, static_cast<int64_t>(a->total_rows) * row_bytes_of(a));
      // Set only after the open call returns, so close_stores does not close a store whose opening
      // did not finish, but does close this one if the window allocation below fails.
      a->has_store = true;
    }
    if constexpr (std::is_same_v<Array, VirtualSampleArray>) {
      a->window =
          memory_manager_alloc_sample_array(d, POOL_IMAGE, a->units_per_row, a->window_rows);
    } else {
      a->window = memory_manager_alloc_block_array(d, POOL_IMAGE, a->units_per_row, a->window_rows);
    }
    // Read at once, since the next array allocation overwrites it.
    a->chunk_rows = mem(d).latest_chunk_rows;
    a->window_start = 0;
    a->defined_rows = 0;
    a->window_changed = false;
  }
}

void memory_manager_realize_arrays(Decompressor& d) {
  MemoryManager& m = mem(d);
  // Sums are kept wide so that a huge image cannot wrap them into "everything fits".
  int64_t unit_bytes = 0, full_bytes = 0;
  sum_unrealized(m.sample_array_chain, unit_bytes, full_bytes);
  sum_unrealized(m.block_array_chain, unit_bytes, full_bytes);
  // Also ends a repeated call when no new arrays were requested.
  if (unit_bytes <= 0) return;
  int32_t budget_left =
      sys_available(d, clamp32(unit_bytes), clamp32(full_bytes), clamp32(m.bytes_obtained));
  int32_t units_affordable;
  // The budget is a 32-bit value and the sum a 64-bit one, so arrays totalling more than INT32_MAX
  // bytes do not pass this test.
  if (budget_left >= full_bytes) {
    units_affordable = 1000000000;
  } else {
    // With 300000 bytes left and 4000 per unit, 75 units. An exhausted or negative budget still
    // gives 1, because a window must hold at least one full access.
    int64_t units = budget_left / unit_bytes;
    units_affordable = units <= 0 ? 1 : clamp32(units);
  }
  realize_chain(d, m.sample_array_chain, units_affordable);
  realize_chain(d, m.block_array_chain, units_affordable);
}

// Moves the window's defined rows to or from the store: each chunk's rows are contiguous, and
// go in pieces that a store can take in one read or write.
template <typename Array>
void transfer(Decompressor& d, Array* a, bool writing) {
  int64_t row_bytes = row_bytes_of(a);
  // The store mirrors the whole array, row 0 at offset 0, so the position follows from
  // window_start alone.
  int64_t offset = static_cast<int64_t>(a->window_start) * row_bytes;
  for (int32_t i = 0; i < a->window_rows; i += a->chunk_rows) {
    int32_t n = a->chunk_rows;
    if (n > a->window_rows - i) n = a->window_rows - i;
    int32_t r = a->window_start + i;
    // Rows past defined_rows have no content to move, and a window near the end may reach past
    // total_rows. For a window of 600 at row 600 of 1000 defined rows of 500 bytes, 400 rows move:
    // 200000 bytes at offset 300000, which takes 4 pieces at 65528 each.
    if (n > a->defined_rows - r) n = a->defined_rows - r;
    if (n > a->total_rows - r) n = a->total_rows - r;
    if (n <= 0) break;
    auto* bytes = reinterpret_cast<uint8_t*>(a->window[i]);
    int64_t left = n * row_bytes;  // at most one chunk, so within 32 bits
    while (left > 0) {
      const int32_t most = a->store.largest_transfer;
      int32_t piece = left < most ? static_cast<int32_t>(left) : most;
      if (writing) {
        a->store.write(d, &a->store, bytes, offset, piece);
      } else {
        a->store.read(d, &a->store, bytes, offset, piece);
      }
      bytes += piece;
      offset += piece;
      left -= piece;
    }
  }
}

// Returns pointers to the requested rows, moving the window first if they lie outside it. They
// hold those rows only until a later access to the same array moves the window again.
template <typename Array>
auto access_virtual(Decompressor& d, Array* a, Dimension first_row, Dimension row_count,
                    bool for_writing) -> decltype(a->window) {
  int32_t stop_row = first_row + row_count;
  if (stop_row > a->total_rows || row_count > a->access_limit || a->window == nullptr) {
    fatal(d, Msg::BadVirtualAccess);
  }
  if (first_row < a->window_start || stop_row > a->window_start + a->window_rows) {
    if (!a->has_store) fatal(d, Msg::VirtualArrayBug);
    // Write back before window_start changes, because transfer derives the store offset from it. A
    // window that was only read is simply overwritten.
    if (a->window_changed) {
      transfer(d, a, true);
      a->window_changed = false;
    }
    // Going forward, the window starts at the requested row, leaving room for the rows after it.
    // Going backward, it ends at the last requested row: with 600 rows, a request for 592 to 599
    // from a window at 600 moves it to 0.
    if (first_row > a->window_start) {
      a->window_start = first_row;
    } else {
      int32_t start = stop_row - a->window_rows;
      a->window_start = static_cast<Dimension>(start < 0 ? 0 : start);
    }
    // Must precede the update of defined_rows below, so that rows not yet written are not fetched
    // from the store.
    transfer(d, a, false);
  }
  // defined_rows is a high-water mark: the rows below it have been handed out for writing. With 16
  // defined, writing rows 16 to 23 raises it to 24 and, with zero_fill, clears just those 8.
  if (a->defined_rows < stop_row) {
    int32_t undefined_start;
    if (a->defined_rows < first_row) {
      if (for_writing) fatal(d, Msg::BadVirtualAccess);  // would leave a gap of unwritten rows
      undefined_start = first_row;
    } else {
      undefined_start = a->defined_rows;
    }
    // A read does not raise the mark, so a zero-filled row that is only read is cleared again at
    // the next read.
    if (for_writing) a->defined_rows = static_cast<Dimension>(stop_row);
    if (a->zero_fill) {
      size_t row_bytes = static_cast<size_t>(row_bytes_of(a));
      for (int32_t r = undefined_start; r < stop_row; ++r) {
        clear_bytes(a->window[r - a->window_start], row_bytes);
      }
    } else if (!for_writing) {
      fatal(d, Msg::BadVirtualAccess);  // reading rows that were never written
    }
  }
  if (for_writing) a->window_changed = true;
  return a->window + (first_row - a->window_start);
}

SampleArray memory_manager_access_virtual_samples(Decompressor& d, VirtualSampleArray* a,
                                                  Dimension first_row, Dimension row_count,
                                                  bool for_writing) {
  return access_virtual(d, a, first_row, row_count, for_writing);
}

BlockArray memory_manager_access_virtual_blocks(Decompressor& d, VirtualBlockArray* a,
                                                Dimension first_row, Dimension row_count,
                                                bool for_writing) {
  return access_virtual(d, a, first_row, row_count, for_writing);
}

template <typename Array>
void close_stores(Decompressor& d, Array* chain) {
  for (Array* a = chain; a != nullptr; a = a->next) {
    if (a->has_store) {
      // Cleared before the call, so the store is not closed a second time if the pool is released
      // again.
      a->has_store = false;
      a->store.close(d, &a->store);
    }
  }
}

// Frees every block of the pool; pointers into it, virtual arrays included, are then invalid. The
// pool itself can be used again at once.
void memory_manager_release_pool(Decompressor& d, int pool) {
  MemoryManager& m = mem(d);
  check_pool(d, pool);
  // The array records lie in this pool's small blocks, so the stores are closed and the chains
  // dropped before those blocks go.
  if (pool == POOL_IMAGE) {
    close_stores(d, m.sample_array_chain);
    close_stores(d, m.block_array_chain);
    m.sample_array_chain = nullptr;
    m.block_array_chain = nullptr;
  }
  LargeBlockHeader* large = m.large_chains[pool];
  m.large_chains[pool] = nullptr;
  while (large != nullptr) {
    LargeBlockHeader* next = large->next;
    // Equals the size passed to the system at allocation, so bytes_obtained goes back by exactly
    // what the block added.
    size_t bytes = large->used_bytes + large->free_bytes + BLOCK_HEADER_SIZE;
    m.bytes_obtained -= static_cast<int64_t>(bytes);
    sys_free_large(d, large, bytes);
    large = next;
  }
  SmallBlockHeader* small = m.small_chains[pool];
  m.small_chains[pool] = nullptr;
  while (small != nullptr) {
    SmallBlockHeader* next = small->next;
    size_t bytes = small->used_bytes + small->free_bytes + BLOCK_HEADER_SIZE;
    m.bytes_obtained -= static_cast<int64_t>(bytes);
    sys_free_small(d, small, bytes);
    small = next;
  }
}

void memory_manager_destroy_all(Decompressor& d) {
  memory_manager_release_pool(d, POOL_IMAGE);
  memory_manager_release_pool(d, POOL_PERMANENT);
  // The manager's record belongs to no pool and goes last, as releasing the pools still uses it.
  sys_free_small(d, d.memory, sizeof(MemoryManager));
  d.memory = nullptr;
  sys_term(d);
}

}  // namespace

bool parse_memory_budget(const char* text, int32_t* budget) {
  const char* p = text;
  while (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r' || *p == '\f' || *p == '\v') ++p;
  bool negative = false;
  if (*p == '+' || *p == '-') negative = *p++ == '-';
  // Returns with `*budget` untouched, so the caller keeps its earlier value.
  if (*p < '0' || *p > '9') return false;
  int64_t n = 0;
  while (*p >= '0' && *p <= '9') {
    // Further digits are dropped once n is this large. Either scale then saturates the product
    // below, so the result is the same and n cannot overflow.
    if (n < INT64_MAX / 100) n = n * 10 + (*p - '0');
    ++p;
  }
  // "300" gives 300000 and "2m" gives 2000000; text after the number is otherwise ignored.
  int64_t scale = (*p == 'm' || *p == 'M') ? 1000000 : 1000;
  int64_t bytes = n > INT64_MAX / scale ? INT64_MAX : n * scale;
  *budget = clamp32(negative ? -bytes : bytes);
  return true;
}

// Builds the manager from a raw system block, since no pool exists yet, and fills in every field
// because the block comes uncleared.
void create_memory_manager(Decompressor& d) {
  d.memory = nullptr;
  int32_t max_to_use = sys_init(d);
  auto* m = static_cast<MemoryManager*>(sys_get_small(d, sizeof(MemoryManager)));
  if (m == nullptr) {
    sys_term(d);
    fatal(d, Msg::OutOfMemory, 0);
  }
  m->get_small = memory_manager_get_small;
  m->get_large = memory_manager_get_large;
  m->alloc_sample_array = memory_manager_alloc_sample_array;
  m->alloc_block_array = memory_manager_alloc_block_array;
  m->request_virtual_samples = memory_manager_request_virtual_samples;
  m->request_virtual_blocks = memory_manager_request_virtual_blocks;
  m->realize_arrays = memory_manager_realize_arrays;
  m->access_virtual_samples = memory_manager_access_virtual_samples;
  m->access_virtual_blocks = memory_manager_access_virtual_blocks;
  m->release_pool = memory_manager_release_pool;
  m->destroy_all = memory_manager_destroy_all;
  m->largest_allocation = static_cast<int32_t>(MAX_ALLOC_CHUNK);
  m->max_memory = max_to_use;
  for (int pool = 0; pool < POOL_COUNT; ++pool) {
    m->small_chains[pool] = nullptr;
    m->large_chains[pool] = nullptr;
  }
  m->sample_array_chain = nullptr;
  m->block_array_chain = nullptr;
  // The record itself counts against the budget.
  m->bytes_obtained = static_cast<int64_t>(sizeof(MemoryManager));
  m->latest_chunk_rows = 0;
  d.memory = m;

  // Overrides the default budget from sys_init; a value that does not parse leaves it in place.
  if (const char* env = std::getenv("JPEGMEM")) {
    int32_t budget;
    if (parse_memory_budget(env, &budget)) m->max_memory = budget;
  }
}

}  // namespace tarnel
