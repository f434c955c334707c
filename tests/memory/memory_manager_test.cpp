#include "memory/memory_manager.h"

#include <dirent.h>
#include <stdlib.h>
#include <unistd.h>

#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "e2e/run_tarnel.h"
#include "memory/platform.h"
#include "memory/simulated_drivers.h"
#include "testing.h"

namespace tarnel {
namespace {

using testing::FatalError;
using testing::TestDecoder;

// Every system request the allocator makes, with the size it asks for; requests above the
// current limit are refused.
std::vector<size_t> small_requests;
std::vector<size_t> large_requests;
size_t small_limit = SIZE_MAX;
size_t large_limit = SIZE_MAX;

bool record_small(size_t size) {
  small_requests.push_back(size);
  return size <= small_limit;
}
bool record_large(size_t size) {
  large_requests.push_back(size);
  return size <= large_limit;
}

// A memory manager of its own on a bare record (so nothing else has touched its pools), with the
// system requests recorded.
class MemoryManagerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    bare.error_manager = &t.em;
    bare.user_data = &t;
    create_memory_manager(bare);
    m = bare.memory;
    small_requests.clear();
    large_requests.clear();
    small_limit = large_limit = SIZE_MAX;
    platform_hooks.allow_small = record_small;
    platform_hooks.allow_large = record_large;
  }
  void TearDown() override {
    platform_hooks = PlatformHooks{};
    if (bare.memory != nullptr) bare.memory->destroy_all(bare);
  }

  TestDecoder t;
  Decompressor bare{};
  MemoryManager* m = nullptr;
};

TEST_F(MemoryManagerTest, SmallBlocksCarryTheirPoolsSpare) {
  m->get_small(bare, POOL_IMAGE, 96);
  m->get_small(bare, POOL_IMAGE, 15900);  // still fits the first block's spare
  m->get_small(bare, POOL_IMAGE, 20000);  // a second block
  m->get_small(bare, POOL_IMAGE, 65000);  // a 64 KB object is nothing special: the full spare
  m->get_small(bare, POOL_IMAGE, 999999992 - 1000);  // spare cut to what the largest block leaves
  m->get_small(bare, POOL_PERMANENT, 10);            // first permanent block
  m->get_small(bare, POOL_PERMANENT, 3000);
  EXPECT_EQ(small_requests, (std::vector<size_t>{96 + 8 + 16000, 20000 + 8 + 5000, 65000 + 8 + 5000,
                                                 1000000000, 16 + 8 + 1600, 3000 + 8}));
}

TEST_F(MemoryManagerTest, ObjectSizesRoundToEightAndStopAtTheLargestObject) {
  auto* a = static_cast<uint8_t*>(m->get_small(bare, POOL_IMAGE, 1));
  auto* b = static_cast<uint8_t*>(m->get_small(bare, POOL_IMAGE, 1));
  EXPECT_EQ(b - a, 8);
  // The largest object is the largest block, 1,000,000,000 bytes, less its 8-byte header. (The
  // system hands these out untouched, so they cost address space, not memory.)
  EXPECT_NE(m->get_small(bare, POOL_IMAGE, 999999992), nullptr);
  EXPECT_EQ(small_requests.back(), 1000000000u);
  size_t requests = small_requests.size();
  EXPECT_FATAL_TEXT(m->get_small(bare, POOL_IMAGE, 999999993), Msg::OutOfMemory,
                    "Insufficient memory (case 1)");
  EXPECT_EQ(small_requests.size(), requests);  // refused before the system is asked
  EXPECT_NE(m->get_large(bare, POOL_IMAGE, 999999992), nullptr);
  EXPECT_EQ(large_requests.back(), 1000000000u);
  EXPECT_FATAL_TEXT(m->get_large(bare, POOL_IMAGE, 999999993), Msg::OutOfMemory,
                    "Insufficient memory (case 3)");
  // Far beyond the limit: no size wraps around into an acceptable one.
  EXPECT_FATAL(m->get_small(bare, POOL_IMAGE, SIZE_MAX - 3), Msg::OutOfMemory);
  EXPECT_FATAL(m->get_large(bare, POOL_IMAGE, SIZE_MAX - 3), Msg::OutOfMemory);
  large_limit = 0;
  EXPECT_FATAL_TEXT(m->get_large(bare, POOL_IMAGE, 8), Msg::OutOfMemory,
                    "Insufficient memory (case 4)");
}

TEST_F(MemoryManagerTest, RefusedBlocksHalveTheSpareDownToFifty) {
  small_limit = 2104;
  m->get_small(bare, POOL_IMAGE, 96);
  EXPECT_EQ(small_requests, (std::vector<size_t>{16104, 8104, 4104, 2104}));

  small_requests.clear();
  small_limit = 0;
  EXPECT_FATAL_TEXT(m->get_small(bare, POOL_PERMANENT, 16), Msg::OutOfMemory,
                    "Insufficient memory (case 2)");
  // Spare 1600, 800, ..., 100, and 50 is still tried; halved once more it is 25, below 50.
  EXPECT_EQ(small_requests, (std::vector<size_t>{1624, 824, 424, 224, 124, 74}));
}

TEST_F(MemoryManagerTest, RefusedManagerRecordIsCaseZero) {
  Decompressor other{};
  other.error_manager = &t.em;
  other.user_data = &t;
  small_limit = 0;
  EXPECT_FATAL_TEXT(create_memory_manager(other), Msg::OutOfMemory, "Insufficient memory (case 0)");
  EXPECT_EQ(other.memory, nullptr);
  destroy_decompressor(other);  // nothing to release
}

TEST_F(MemoryManagerTest, BadPoolCodesAreRefused) {
  EXPECT_FATAL_TEXT(m->get_small(bare, 2, 8), Msg::BadPoolCode, "Invalid memory pool code 2");
  EXPECT_FATAL_TEXT(m->get_large(bare, -1, 8), Msg::BadPoolCode, "Invalid memory pool code -1");
  EXPECT_FATAL(m->release_pool(bare, 5), Msg::BadPoolCode);
  EXPECT_FATAL_TEXT(m->request_virtual_samples(bare, POOL_PERMANENT, false, 10, 10, 1),
                    Msg::BadPoolCode, "Invalid memory pool code 0");
  EXPECT_FATAL(m->request_virtual_blocks(bare, 3, false, 10, 10, 1), Msg::BadPoolCode);
}

TEST_F(MemoryManagerTest, ReleasingAPoolReturnsEverythingItObtained) {
  int64_t start = m->bytes_obtained;
  EXPECT_EQ(start, static_cast<int64_t>(sizeof(MemoryManager)));
  m->get_small(bare, POOL_IMAGE, 96);
  m->get_large(bare, POOL_IMAGE, 1001);          // 1008 and its header
  m->alloc_block_array(bare, POOL_IMAGE, 3, 7);  // one chunk; the row list fits the small block
  EXPECT_EQ(m->bytes_obtained, start + 16104 + 1016 + 3 * 7 * 128 + 8);
  m->release_pool(bare, POOL_IMAGE);
  EXPECT_EQ(m->bytes_obtained, start);
}

TEST_F(MemoryManagerTest, SampleArraysAreBuiltFromChunksOfWholeRows) {
  // 3000 rows of 1000 samples and a row table of 24000 bytes: one chunk, one small block.
  SampleArray rows = m->alloc_sample_array(bare, POOL_IMAGE, 1000, 3000);
  EXPECT_EQ(m->latest_chunk_rows, 3000);
  EXPECT_EQ(large_requests, (std::vector<size_t>{3000 * 1000 + 8}));
  EXPECT_EQ(small_requests, (std::vector<size_t>{3000 * 8 + 8 + 16000}));
  EXPECT_EQ(rows[2999] - rows[0], 2999 * 1000);
  rows[2999][999] = 7;  // the last row is whole

  // Block rows of 65535 blocks (8,388,480 bytes): 119 rows fill a chunk, 200 rows take two.
  large_requests.clear();
  BlockArray blocks = m->alloc_block_array(bare, POOL_IMAGE, 65535, 200);
  EXPECT_EQ(m->latest_chunk_rows, 119);
  EXPECT_EQ(large_requests, (std::vector<size_t>{119 * 8388480u + 8, 81 * 8388480u + 8}));
  EXPECT_EQ(blocks[118] - blocks[0], 118 * 65535);  // one chunk is contiguous
  blocks[199][65534][63] = -1;                      // the last row is whole

  // The widest rows a Dimension can describe are far below the largest object.
  rows = m->alloc_sample_array(bare, POOL_IMAGE, 65535, 2);
  EXPECT_EQ(m->latest_chunk_rows, 2);
  rows[1][65534] = 1;
}

// The largest budget, filled by the windows of a 65500 x 65500 array: the windows take all but
// less than one row of it, and their row table and block headers then pass 2^31 - 1 bytes.
TEST_F(MemoryManagerTest, BytesObtainedCountsPastTheLargestBudget) {
  auto* a = m->request_virtual_samples(bare, POOL_IMAGE, false, 65500, 65500, 1);
  m->max_memory = INT32_MAX;
  const int64_t before = m->bytes_obtained;
  m->realize_arrays(bare);
  const int64_t rows = (INT32_MAX - before) / 65500;
  EXPECT_EQ(a->window_rows, rows);
  EXPECT_EQ(a->chunk_rows, 999999992 / 65500);
  EXPECT_GT(m->bytes_obtained, int64_t{INT32_MAX});
  EXPECT_GE(m->bytes_obtained, before + rows * 65500 + rows * 8);
  m->release_pool(bare, POOL_IMAGE);
  EXPECT_EQ(m->bytes_obtained, static_cast<int64_t>(sizeof(MemoryManager)));
}

// JPEGMEM: thousands of bytes, or millions with "m"; a budget beyond 32 bits clamps.
TEST(MemoryBudget, JpegmemSetsTheBudget) {
  struct Case {
    const char* value;
    int32_t budget;
  };
  const Case cases[] = {{"2m", 2000000},      {"2M", 2000000},           {"500", 500000},
                        {"500k", 500000},     {"garbage", 300000},       {"", 300000},
                        {"5000m", INT32_MAX}, {"99999999999", INT32_MAX}};
  for (const Case& c : cases) {
    setenv("JPEGMEM", c.value, 1);
    TestDecoder t;
    EXPECT_EQ(t.d.memory->max_memory, c.budget) << "JPEGMEM=" << c.value;
  }
  unsetenv("JPEGMEM");
  TestDecoder t;
  EXPECT_EQ(t.d.memory->max_memory, 300000);
}

// ---- Virtual arrays ------------------------------------------------------------------------

// A virtual array paged through a simulated XMS driver, whose move log shows every transfer.
// An array of 8 rows of 600 blocks (76800 bytes a row), accessed 2 rows at a time, with room
// for one window of 2 rows: the whole window is one chunk of 153600 bytes.
VirtualBlockArray* realize_wide_blocks(TestDecoder& t) {
  MemoryManager& m = *t.d.memory;
  auto* a = m.request_virtual_blocks(t.d, POOL_IMAGE, false, 600, 8, 2);
  m.max_memory = m.bytes_obtained + 2 * 76800 + 100;
  m.realize_arrays(t.d);
  return a;
}

// Writes every row of a wide array, then reads each back: one block value per row and block.
void write_wide_blocks(TestDecoder& t, VirtualBlockArray* a) {
  for (Dimension first = 0; first < 8; first += 2) {
    BlockArray rows = t.d.memory->access_virtual_blocks(t.d, a, first, 2, true);
    for (int r = 0; r < 2; ++r) {
      for (int b = 0; b < 600; ++b) rows[r][b][(first + r + b) % 64] = static_cast<Coef>(b + 1);
    }
  }
}

void expect_wide_blocks(TestDecoder& t, VirtualBlockArray* a) {
  for (Dimension first = 0; first < 8; first += 2) {
    BlockArray rows = t.d.memory->access_virtual_blocks(t.d, a, first, 2, false);
    for (int r = 0; r < 2; ++r) {
      for (int b = 0; b < 600; ++b) {
        ASSERT_EQ(rows[r][b][(first + r + b) % 64], b + 1) << "row " << first + r << " block " << b;
      }
    }
  }
}

class VirtualArrayTest : public ::testing::Test {
 protected:
  void SetUp() override { xms = &install_simulated_xms(); }
  void TearDown() override {
    destroy_decompressor(t.d);
    EXPECT_EQ(xms->open_blocks, 0);  // closing the image freed every block
    remove_simulated_xms();
  }

  // 100 rows of 50 samples, accessed 10 rows at a time, with room for `units` windows of 10.
  VirtualSampleArray* paged_samples(bool zero_fill, int32_t units = 2) {
    MemoryManager& m = *t.d.memory;
    auto* a = m.request_virtual_samples(t.d, POOL_IMAGE, zero_fill, 50, 100, 10);
    m.max_memory = m.bytes_obtained + units * 500 + 100;
    m.realize_arrays(t.d);
    return a;
  }
  void write_rows(VirtualSampleArray* a, Dimension first) {
    SampleArray rows = t.d.memory->access_virtual_samples(t.d, a, first, 10, true);
    for (int r = 0; r < 10; ++r) std::memset(rows[r], first + r, 50);
  }
  // Checks that rows first..first+9 hold their own row numbers.
  void expect_rows(VirtualSampleArray* a, Dimension first) {
    SampleArray rows = t.d.memory->access_virtual_samples(t.d, a, first, 10, false);
    for (int r = 0; r < 10; ++r) {
      for (int c = 0; c < 50; ++c) ASSERT_EQ(rows[r][c], first + r) << "row " << first + r;
    }
  }
  int moves(bool into_store) const {
    int n = 0;
    for (int k = 0; k < xms->move_count; ++k) n += xms->moves[k].into_store == into_store;
    return n;
  }

  TestDecoder t;
  SimulatedDriver* xms = nullptr;
};

TEST_F(VirtualArrayTest, ArraysThatFitStayInMemory) {
  MemoryManager& m = *t.d.memory;
  auto* a = m.request_virtual_samples(t.d, POOL_IMAGE, false, 50, 100, 10);
  auto* b = m.request_virtual_blocks(t.d, POOL_IMAGE, true, 4, 30, 3);
  m.realize_arrays(t.d);
  EXPECT_EQ(a->window_rows, 100);
  EXPECT_EQ(b->window_rows, 30);
  EXPECT_FALSE(a->has_store || b->has_store);
  EXPECT_EQ(xms->open_blocks, 0);
  BlockArray blocks = m.access_virtual_blocks(t.d, b, 27, 3, false);  // zero-filled on reading
  EXPECT_EQ(blocks[2][3][63], 0);
}

TEST_F(VirtualArrayTest, WindowMovesForwardAndBackwardThroughTheStore) {
  VirtualSampleArray* a = paged_samples(false);
  ASSERT_TRUE(a->has_store);
  EXPECT_EQ(a->window_rows, 20);
  EXPECT_EQ(xms->last_allocated_units, 5u);  // 5000 bytes and the spare byte: 5 kilobytes
  for (Dimension first = 0; first < 100; first += 10) write_rows(a, first);
  EXPECT_EQ(a->window_start, 80);  // moved forward to each first row that left the window
  EXPECT_EQ(a->defined_rows, 100);
  for (Dimension first = 0; first < 100; first += 10) expect_rows(a, first);
  for (int first = 80; first >= 0; first -= 10) expect_rows(a, static_cast<Dimension>(first));
  EXPECT_EQ(a->window_start, 0);
  int written = moves(true);

  // Backward, the window ends at the requested stop row.
  expect_rows(a, 60);
  EXPECT_EQ(a->window_start, 60);
  expect_rows(a, 40);
  EXPECT_EQ(a->window_start, 30);
  EXPECT_EQ(moves(true), written);  // windows only read are never written back
}

TEST_F(VirtualArrayTest, RowsNeverWrittenAreNeverTransferred) {
  VirtualSampleArray* a = paged_samples(true);
  write_rows(a, 0);
  xms->move_count = 0;
  SampleArray rows = t.d.memory->access_virtual_samples(t.d, a, 50, 10, false);
  // The changed window goes out (10 defined rows of 50 bytes); nothing comes back in.
  ASSERT_EQ(xms->move_count, 1);
  EXPECT_TRUE(xms->moves[0].into_store);
  EXPECT_EQ(xms->moves[0].length, 500u);
  for (int r = 0; r < 10; ++r) EXPECT_EQ(rows[r][49], 0) << r;  // zero fill
  EXPECT_EQ(a->defined_rows, 10);                               // reading defines nothing
  expect_rows(a, 0);
}

TEST_F(VirtualArrayTest, BadAccessesAreRefused) {
  MemoryManager& m = *t.d.memory;
  auto* early = m.request_virtual_samples(t.d, POOL_IMAGE, false, 50, 100, 10);
  EXPECT_FATAL_TEXT(m.access_virtual_samples(t.d, early, 0, 1, false), Msg::BadVirtualAccess,
                    "Bogus virtual array access");  // not realized yet
  VirtualSampleArray* a = paged_samples(false);
  write_rows(a, 0);
  EXPECT_FATAL(m.access_virtual_samples(t.d, a, 95, 10, true), Msg::BadVirtualAccess);
  EXPECT_FATAL(m.access_virtual_samples(t.d, a, 0, 11, true), Msg::BadVirtualAccess);
  EXPECT_FATAL(m.access_virtual_samples(t.d, a, 11, 10, true), Msg::BadVirtualAccess);  // gap
  EXPECT_FATAL(m.access_virtual_samples(t.d, a, 5, 10, false), Msg::BadVirtualAccess);
  EXPECT_EQ(a->defined_rows, 10);

  a->has_store = false;  // a window that must move with nowhere to go
  EXPECT_FATAL_TEXT(m.access_virtual_samples(t.d, a, 60, 10, false), Msg::VirtualArrayBug,
                    "Virtual array controller messed up");
  a->has_store = true;
}

TEST_F(VirtualArrayTest, BlockArraysPageWholeBlocks) {
  MemoryManager& m = *t.d.memory;
  auto* a = m.request_virtual_blocks(t.d, POOL_IMAGE, false, 2, 12, 3);
  m.max_memory = m.bytes_obtained + 2 * 3 * 256;  // two units of 3 rows
  m.realize_arrays(t.d);
  ASSERT_TRUE(a->has_store);
  EXPECT_EQ(a->window_rows, 6);
  for (Dimension first = 0; first < 12; first += 3) {
    BlockArray rows = m.access_virtual_blocks(t.d, a, first, 3, true);
    for (int r = 0; r < 3; ++r) rows[r][1][63] = static_cast<Coef>(-1000 - first - r);
  }
  for (Dimension first = 0; first < 12; first += 3) {
    BlockArray rows = m.access_virtual_blocks(t.d, a, first, 3, false);
    for (int r = 0; r < 3; ++r) EXPECT_EQ(rows[r][1][63], -1000 - first - r);
  }
  EXPECT_EQ(xms->moves[0].length, 6 * 256u);
}

// A chunk of the window may be far larger than one store transfer: it goes in pieces of at most
// 65528 bytes, in order, and comes back the same way.
TEST_F(VirtualArrayTest, WideWindowsReachTheStoreInPieces) {
  VirtualBlockArray* a = realize_wide_blocks(t);
  ASSERT_TRUE(a->has_store);
  ASSERT_EQ(a->window_rows, 2);
  EXPECT_EQ(a->chunk_rows, 2);  // the whole window is one chunk of 153600 bytes
  write_wide_blocks(t, a);
  // Three windows went out when the window moved on: 65528 + 65528 + 22544 bytes each.
  ASSERT_EQ(xms->move_count, 9);
  for (int k = 0; k < 9; ++k) {
    const SimulatedMove& move = xms->moves[k];
    EXPECT_TRUE(move.into_store);
    EXPECT_EQ(move.length, k % 3 == 2 ? 22544u : 65528u) << k;
    EXPECT_EQ(move.offset, (k / 3) * 153600u + (k % 3) * 65528u) << k;
  }
  expect_wide_blocks(t, a);
}

// Without a driver the store is a temporary file, which closing the image pool removes.
TEST(VirtualArrayFile, ReleasingTheImageRemovesTheTemporaryFile) {
  testing::ScratchDir scratch;
  const std::string dir = scratch.str();
  setenv("TMP", dir.c_str(), 1);
  {
    TestDecoder t;
    MemoryManager& m = *t.d.memory;
    auto* a = m.request_virtual_samples(t.d, POOL_IMAGE, false, 1000, 200, 20);
    m.max_memory = 0;  // over budget already: one unit each
    m.realize_arrays(t.d);
    EXPECT_EQ(a->window_rows, 20);
    for (Dimension first = 0; first < 200; first += 20) {
      SampleArray rows = m.access_virtual_samples(t.d, a, first, 20, true);
      for (int r = 0; r < 20; ++r) rows[r][r] = static_cast<Sample>(first + r);
    }
    SampleArray rows = m.access_virtual_samples(t.d, a, 40, 20, false);
    EXPECT_EQ(rows[5][5], 45);
    // The store's file lost its name when it was created; the data lives on in it.
    EXPECT_NE(access((std::string(dir) + "/JPG001.TMP").c_str(), F_OK), 0);
    release_image(t.d);
    EXPECT_NE(access((std::string(dir) + "/JPG001.TMP").c_str(), F_OK), 0);
  }
  unsetenv("TMP");
  EXPECT_TRUE(std::filesystem::is_empty(scratch.path()));  // nothing left behind
}

// A temporary file takes each window chunk in one transfer, however wide: 153600-byte windows go
// out and come back whole.
TEST(VirtualArrayFile, WideWindowsGoToAFileWhole) {
  testing::ScratchDir scratch;
  setenv("TMP", scratch.str().c_str(), 1);
  {
    TestDecoder t;
    VirtualBlockArray* a = realize_wide_blocks(t);
    ASSERT_TRUE(a->has_store);
    ASSERT_EQ(a->window_rows, 2);
    EXPECT_EQ(a->store.largest_transfer, LARGEST_FILE_TRANSFER);
    write_wide_blocks(t, a);
    expect_wide_blocks(t, a);
    release_image(t.d);
  }
  unsetenv("TMP");
}

}  // namespace
}  // namespace tarnel
