#include "memory/backing_store.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "e2e/run_tarnel.h"
#include "memory/memory_manager.h"
#include "memory/simulated_drivers.h"
#include "testing.h"

namespace tarnel {
namespace {

using testing::FatalError;
using testing::TestDecoder;

// Sets or clears an environment variable for one scope and puts the old value back after.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    // The old value is copied into a string before the change below, because setenv or unsetenv
    // may invalidate the pointer getenv returned.
    if (const char* old = std::getenv(name)) old_ = old;
    if (value != nullptr) {
      setenv(name, value, 1);
    } else {
      // A null value means unset, which is a different case from an empty string: the naming rules
      // treat an empty TMP as present.
      unsetenv(name);
    }
  }
  ~ScopedEnv() {
    if (old_) {
      setenv(name_, old_->c_str(), 1);
    } else {
      unsetenv(name_);
    }
  }

 private:
  // Only the pointer is kept, so the name must outlive this object; the callers here pass string
  // literals.
  const char* name_;
  // Empty when the variable was not set at all, so the destructor can tell that apart from a
  // variable set to an empty string.
  std::optional<std::string> old_;
};

// Uses lstat, which does not follow links, so a dangling symbolic link counts as existing and a
// link's target is not what is tested.
bool exists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

// A file that cannot be opened gives an empty string, the same result as an empty file.
std::string contents(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void put_file(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

// A fresh directory named by TMP, removed (with what is in it) afterwards; no drivers installed.
class BackingStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = scratch.str();
    tmp.emplace("TMP", dir.c_str());
    temp.emplace("TEMP", nullptr);
    t.set_trace_level(1);
    store = std::make_unique<BackingStore>();
  }
  void TearDown() override {
    destroy_decompressor(t.d);
    remove_simulated_xms();
    remove_simulated_ems();
  }

  std::string path(const std::string& name) const { return dir + "/" + name; }
  std::string last_message() const { return t.messages.empty() ? "" : t.messages.back(); }

  testing::ScratchDir scratch;  // first: removed last, with what is in it
  TestDecoder t;
  std::string dir;
  std::optional<ScopedEnv> tmp, temp;
  std::unique_ptr<BackingStore> store;
};

TEST_F(BackingStoreTest, TemporaryNamesFollowTmpThenTemp) {
  struct Case {
    const char* tmp;
    const char* temp;
    const char* name;
  };
  const Case cases[] = {
      {"/var/tmp", nullptr, "/var/tmp/JPG001.TMP"},
      {"/var/tmp/", nullptr, "/var/tmp/JPG001.TMP"},
      {"C:\\TEMP\\", nullptr, "C:\\TEMP\\JPG001.TMP"},
      {nullptr, "/scratch", "/scratch/JPG001.TMP"},
      {"/first", "/second", "/first/JPG001.TMP"},
      {nullptr, nullptr, "./JPG001.TMP"},
      {"", "/second", "./JPG001.TMP"},  // TMP set but empty: the current directory
      {nullptr, "", "./JPG001.TMP"},
  };
  for (const Case& c : cases) {
    ScopedEnv tmp_value("TMP", c.tmp), temp_value("TEMP", c.temp);
    reset_temp_counter();
    std::vector<char> name(temp_name_capacity());
    ASSERT_TRUE(make_temp_name(name.data(), name.size()));
    EXPECT_STREQ(name.data(), c.name)
        << (c.tmp ? c.tmp : "(unset)") << " " << (c.temp ? c.temp : "");
  }
  // The counter keeps counting; from 1000 on the number has four digits.
  ScopedEnv tmp_value("TMP", "d");
  std::vector<char> name(temp_name_capacity());
  ASSERT_TRUE(make_temp_name(name.data(), name.size()));
  EXPECT_STREQ(name.data(), "d/JPG002.TMP");
  for (int k = 3; k < 1000; ++k) make_temp_name(name.data(), name.size());
  ASSERT_TRUE(make_temp_name(name.data(), name.size()));
  EXPECT_STREQ(name.data(), "d/JPG1000.TMP");
  // A name that does not fit is refused, not cut.
  EXPECT_FALSE(make_temp_name(name.data(), 12));
}

TEST_F(BackingStoreTest, FileStoreRoundTripsAndLeavesNothingBehind) {
  sys_open_backing_store(t.d, store.get(), 200000);
  EXPECT_EQ(last_message(), "Opened temporary file " + path("JPG001.TMP"));
  // The name is gone as soon as the file exists: nothing can be left behind, whatever ends the
  // process. The open file is the owner's only and is not handed to child processes.
  EXPECT_FALSE(exists(path("JPG001.TMP")));
  struct stat st;
  ASSERT_EQ(fstat(static_cast<int>(store->file), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(st.st_nlink, 0u);
  EXPECT_NE(fcntl(static_cast<int>(store->file), F_GETFD) & FD_CLOEXEC, 0);

  // A file store takes a whole chunk at once, far more than the 65535 bytes of a driver's move.
  EXPECT_EQ(store->largest_transfer, LARGEST_FILE_TRANSFER);
  std::vector<char> out(150000), in(150000);
  for (size_t k = 0; k < out.size(); ++k) out[k] = static_cast<char>(k * 7);
  store->write(t.d, store.get(), out.data(), 100000, 150000);
  store->write(t.d, store.get(), out.data(), 0, 3);
  store->read(t.d, store.get(), in.data(), 100000, 150000);
  EXPECT_EQ(in, out);
  store->read(t.d, store.get(), in.data(), 1, 2);
  EXPECT_EQ(std::memcmp(in.data(), out.data() + 1, 2), 0);
  // Offsets past 2^31, for a paged array larger than 2 GB, are not cut (a sparse file here).
  store->write(t.d, store.get(), out.data() + 5, 3000000000LL, 9);
  store->read(t.d, store.get(), in.data(), 3000000000LL, 9);
  EXPECT_EQ(std::memcmp(in.data(), out.data() + 5, 9), 0);

  store->close(t.d, store.get());
  EXPECT_EQ(last_message(), "Closed temporary file " + path("JPG001.TMP"));
  EXPECT_FALSE(exists(path("JPG001.TMP")));
}

TEST_F(BackingStoreTest, FileStoreTransferFailures) {
  sys_open_backing_store(t.d, store.get(), 1000);
  char buffer[70000] = {};
  store->write(t.d, store.get(), buffer, 0, 100);
  EXPECT_FATAL_TEXT(store->read(t.d, store.get(), buffer, 50, 100), Msg::TempFileRead,
                    "Read failed on temporary file");  // only 50 bytes are there
  EXPECT_FATAL_TEXT(store->read(t.d, store.get(), buffer, -1, 10), Msg::TempFileSeek,
                    "Seek failed on temporary file");
  EXPECT_FATAL(store->write(t.d, store.get(), buffer, -1, 10), Msg::TempFileSeek);
  // More than a chunk can hold means the chunk limit is broken; the check comes before any I/O.
  EXPECT_FATAL_TEXT(store->write(t.d, store.get(), buffer, 0, LARGEST_FILE_TRANSFER + 1),
                    Msg::BadAllocChunk, "MAX_ALLOC_CHUNK is wrong, please fix");
  EXPECT_FATAL(store->read(t.d, store.get(), buffer, 0, LARGEST_FILE_TRANSFER + 1),
               Msg::BadAllocChunk);

  // A descriptor that has no positions (a pipe) fails as a seek, in both directions.
  int pipe_ends[2];
  ASSERT_EQ(pipe(pipe_ends), 0);
  int kept = dup(store->file);
  dup2(pipe_ends[0], store->file);
  EXPECT_FATAL(store->read(t.d, store.get(), buffer, 0, 10), Msg::TempFileSeek);
  dup2(pipe_ends[1], store->file);
  EXPECT_FATAL(store->write(t.d, store.get(), buffer, 0, 10), Msg::TempFileSeek);
  dup2(kept, store->file);
  close(kept);
  close(pipe_ends[0]);
  close(pipe_ends[1]);

  // A full disk: the descriptor now writes to a device that has no room.
  int full = open("/dev/full", O_WRONLY);
  ASSERT_GE(full, 0);
  int saved = dup(store->file);
  dup2(full, store->file);
  close(full);
  EXPECT_FATAL_TEXT(store->write(t.d, store.get(), buffer, 0, 10), Msg::TempFileWrite,
                    "Write failed on temporary file --- out of disk space?");
  dup2(saved, store->file);
  close(saved);
  store->close(t.d, store.get());
}

TEST_F(BackingStoreTest, ExistingNamesAreSkippedAndLeftUntouched) {
  put_file(path("JPG001.TMP"), "keep me");
  put_file(path("victim"), "precious");
  // Opening this name through the link would overwrite the existing target.
  ASSERT_EQ(symlink(path("victim").c_str(), path("JPG002.TMP").c_str()), 0);
  // A check that followed links would find nothing here and take the name as free; creating it
  // would then create the target.
  ASSERT_EQ(symlink(path("nowhere").c_str(), path("JPG003.TMP").c_str()), 0);  // dangling
  sys_open_backing_store(t.d, store.get(), 1000);
  // Three names are taken, so the counter has moved on to the fourth.
  EXPECT_STREQ(store->temp_path, path("JPG004.TMP").c_str());
  store->write(t.d, store.get(), const_cast<char*>("data"), 0, 4);
  EXPECT_EQ(contents(path("JPG001.TMP")), "keep me");
  EXPECT_EQ(contents(path("victim")), "precious");
  EXPECT_FALSE(exists(path("nowhere")));
  store->close(t.d, store.get());
  EXPECT_TRUE(exists(path("JPG001.TMP")));
  EXPECT_TRUE(exists(path("JPG002.TMP")));
}

TEST_F(BackingStoreTest, UncreatableFilesStopWithMessage63) {
  // A regular file standing where a directory is needed, so no name can be created below it.
  put_file(path("plain"), "");
  const std::string long_dir = dir + "/" + std::string(5000, 'x');
  struct Case {
    std::string tmp;
    std::string text;
  };
  const Case cases[] = {
      {path("missing"), "Failed to create temporary file " + path("missing") + "/JPG001.TMP"},
      {path("plain"), "Failed to create temporary file " + path("plain") + "/JPG001.TMP"},
      {"/proc", "Failed to create temporary file /proc/JPG001.TMP"},  // unwritable, even for root
      // Too long for any path: refused whole; the message shows its first 80 characters.
      {long_dir, "Failed to create temporary file " + long_dir.substr(0, 80)},
  };
  for (const Case& c : cases) {
    ScopedEnv tmp_value("TMP", c.tmp.c_str());
    // Starts the numbering over, so that each expected message can end in JPG001.TMP.
    reset_temp_counter();
    EXPECT_FATAL_TEXT(sys_open_backing_store(t.d, store.get(), 1000), Msg::TempFileCreate, c.text);
  }
}

TEST_F(BackingStoreTest, LongDirectoriesWork) {
  // Well past the old 64-character name and the 80-character message parameter.
  std::string deep = dir;
  for (int k = 0; k < 3; ++k) {
    deep += "/" + std::string(100, static_cast<char>('a' + k));
    ASSERT_EQ(mkdir(deep.c_str(), 0700), 0);
  }
  ScopedEnv tmp_value("TMP", deep.c_str());
  sys_open_backing_store(t.d, store.get(), 1000);
  const std::string name = deep + "/JPG001.TMP";
  EXPECT_STREQ(store->temp_path, name.c_str());
  EXPECT_EQ(last_message(), "Opened temporary file " + name.substr(0, 80));
  char data[5] = "data", back[5] = {};
  store->write(t.d, store.get(), data, 0, 4);
  store->read(t.d, store.get(), back, 0, 4);
  EXPECT_STREQ(back, "data");
  store->close(t.d, store.get());
  EXPECT_EQ(last_message(), "Closed temporary file " + name.substr(0, 80));
  EXPECT_EQ(store->temp_path, nullptr);
}

// The record of a virtual array holds no room for a name: a hundred of them fit the image
// pool's first block, so requesting them takes nothing more from the memory budget.
TEST_F(BackingStoreTest, StoreRecordsLeaveTheNameOutOfTheBudget) {
  MemoryManager& m = *t.d.memory;
  m.request_virtual_samples(t.d, POOL_IMAGE, false, 50, 100, 10);
  int32_t first = m.bytes_obtained;
  for (int k = 1; k < 100; ++k) m.request_virtual_blocks(t.d, POOL_IMAGE, false, 4, 30, 3);
  EXPECT_EQ(m.bytes_obtained, first);
}

// ---- Simulated extended memory ---------------------------------------------------------------

TEST_F(BackingStoreTest, XmsStoreUsesWholeKilobytes) {
  SimulatedDriver& xms = install_simulated_xms();
  sys_open_backing_store(t.d, store.get(), 40000);
  // 40000 bytes are a little over 39 kilobytes, which rounds up to 40 units.
  EXPECT_EQ(xms.last_allocated_units, 40u);
  EXPECT_EQ(last_message(), "Obtained XMS handle 1");
  // A store that is not a file holds no descriptor.
  EXPECT_EQ(store->file, -1);

  // An odd write: the even part in one move, then the word holding the last byte is read,
  // patched and written back, so the byte after it keeps its value.
  uint8_t word[2] = {0x11, 0x22};
  // Puts 0x11 in byte 13, the neighbour that the odd write below must preserve. Two bytes are an
  // even length, so no patching is involved yet.
  store->write(t.d, store.get(), word, 13, 2);
  xms.move_count = 0;
  uint8_t three[3] = {1, 2, 3};
  // Covers bytes 10 to 12: bytes 10 and 11 go in the first move, then the word at 12 is read, its
  // first byte replaced, and the word written back.
  store->write(t.d, store.get(), three, 10, 3);
  ASSERT_EQ(xms.move_count, 3);
  const SimulatedMove expected_write[] = {{2, true, 1, 10}, {2, false, 1, 12}, {2, true, 1, 12}};
  for (int k = 0; k < 3; ++k) {
    EXPECT_EQ(xms.moves[k].length, expected_write[k].length) << k;
    EXPECT_EQ(xms.moves[k].into_store, expected_write[k].into_store) << k;
    EXPECT_EQ(xms.moves[k].offset, expected_write[k].offset) << k;
  }
  xms.move_count = 0;
  uint8_t back[4] = {};
  store->read(t.d, store.get(), back, 10, 3);
  // Reading needs no write-back: one move for the even part and one for the word whose first byte
  // is the last one wanted.
  EXPECT_EQ(xms.move_count, 2);
  EXPECT_EQ(back[0], 1);
  EXPECT_EQ(back[1], 2);
  EXPECT_EQ(back[2], 3);
  EXPECT_EQ(back[3], 0);  // nothing written past the request
  store->read(t.d, store.get(), back, 13, 1);
  EXPECT_EQ(back[0], 0x11);  // byte 13, the other half of the patched word

  store->close(t.d, store.get());
  EXPECT_EQ(last_message(), "Freed XMS handle 1");
  EXPECT_EQ(xms.open_blocks, 0);
}

TEST_F(BackingStoreTest, XmsOddTransferAtTheEndOfAWholeKilobyteStore) {
  SimulatedDriver& xms = install_simulated_xms();
  sys_open_backing_store(t.d, store.get(), 2048);
  // 2048 bytes would fit exactly in 2 units, so the third exists only for the extra byte an odd
  // transfer can touch.
  EXPECT_EQ(xms.last_allocated_units, 3u);  // room for the word that reaches past the end
  uint8_t tail[3] = {7, 8, 9}, back[3] = {};
  // The even part fills bytes 2045 and 2046; the last byte, 2047, then travels in a word that also
  // covers byte 2048, one past the requested size.
  store->write(t.d, store.get(), tail, 2045, 3);
  store->read(t.d, store.get(), back, 2045, 3);
  EXPECT_EQ(std::memcmp(tail, back, 3), 0);
  store->close(t.d, store.get());
}

TEST_F(BackingStoreTest, XmsFailuresStopWithTheirMessages) {
  SimulatedDriver& xms = install_simulated_xms();
  sys_open_backing_store(t.d, store.get(), 4000);
  uint8_t buffer[4] = {};
  xms.fail_writes = true;
  EXPECT_FATAL_TEXT(store->write(t.d, store.get(), buffer, 0, 4), Msg::XmsWrite,
                    "Write to XMS failed");
  xms.fail_writes = false;
  xms.fail_reads = true;
  EXPECT_FATAL_TEXT(store->read(t.d, store.get(), buffer, 0, 4), Msg::XmsRead,
                    "Read from XMS failed");
  // Writes work again here, so the two even bytes go out; the third needs its word read first, and
  // that read is what fails.
  EXPECT_FATAL(store->write(t.d, store.get(), buffer, 0, 3), Msg::XmsRead);  // the patch read
  xms.fail_reads = false;
  // 4000 bytes were rounded up to a block of 4096, and this request would end at 4098. Reads are
  // enabled again, so the range alone causes the failure.
  EXPECT_FATAL(store->read(t.d, store.get(), buffer, 4094, 4), Msg::XmsRead);  // past the block
  store->close(t.d, store.get());
}

// ---- Simulated expanded memory ---------------------------------------------------------------

TEST_F(BackingStoreTest, EmsStoreUsesWholePages) {
  SimulatedDriver& ems = install_simulated_ems();
  sys_open_backing_store(t.d, store.get(), 40000);
  // Pages are 16384 bytes, so 40000 bytes take 3 of them.
  EXPECT_EQ(ems.last_allocated_units, 3u);
  EXPECT_EQ(last_message(), "Obtained EMS handle 1");

  uint8_t out[9] = {1, 2, 3, 4, 5, 6, 7, 8, 9}, back[9] = {};
  // Four bytes land in the first page and five in the second.
  store->write(t.d, store.get(), out, 16380, 9);  // across a page boundary, odd length
  store->read(t.d, store.get(), back, 16380, 9);
  EXPECT_EQ(std::memcmp(out, back, 9), 0);
  EXPECT_EQ(ems.moves[0].offset, 16380u);
  // The odd length goes through in a single move, unlike XMS, which splits off the last byte.
  EXPECT_EQ(ems.moves[0].length, 9u);

  ems.fail_writes = true;
  EXPECT_FATAL_TEXT(store->write(t.d, store.get(), out, 0, 9), Msg::EmsWrite,
                    "Write to EMS failed");
  ems.fail_reads = true;
  EXPECT_FATAL_TEXT(store->read(t.d, store.get(), back, 0, 9), Msg::EmsRead,
                    "Read from EMS failed");
  // Both failure flags are still set, so closing must work without any transfer.
  store->close(t.d, store.get());
  EXPECT_EQ(last_message(), "Freed EMS handle 1");
  EXPECT_EQ(ems.open_blocks, 0);
}

// XMS first, then EMS, then a temporary file; every refusal moves on silently.
TEST_F(BackingStoreTest, StoresAreTriedInOrder) {
  struct Case {
    const char* what;
    // A plain function pointer, so the lambdas in the table cannot capture anything; they change
    // only the drivers passed in.
    void (*setup)(SimulatedDriver& xms, SimulatedDriver& ems);
    const char* opened;
  };
  // The store opened for each row needs 40 kilobyte units, so a capacity of 39 is one unit short.
  const Case cases[] = {
      {"both present", [](SimulatedDriver&, SimulatedDriver&) {}, "Obtained XMS handle 1"},
      {"XMS too old", [](SimulatedDriver& x, SimulatedDriver&) { x.xms_version = 0x0199; },
       "Obtained EMS handle 1"},
      {"XMS full", [](SimulatedDriver& x, SimulatedDriver&) { x.capacity_units = 39; },
       "Obtained EMS handle 1"},
      {"XMS refuses, EMS too old",
       [](SimulatedDriver& x, SimulatedDriver& e) {
         // XMS has to refuse in the rows that test EMS, because otherwise EMS would not be asked.
         x.refuse_allocation = true;
         e.ems_version = 0x32;
       },
       "Opened temporary file"},
      {"XMS refuses, EMS status error",
       [](SimulatedDriver& x, SimulatedDriver& e) {
         x.refuse_allocation = true;
         e.ems_status_error = true;
       },
       "Opened temporary file"},
      {"XMS refuses, EMS version error",
       [](SimulatedDriver& x, SimulatedDriver& e) {
         x.refuse_allocation = true;
         e.ems_version_error = true;
       },
       "Opened temporary file"},
      {"both refuse",
       [](SimulatedDriver& x, SimulatedDriver& e) {
         x.refuse_allocation = true;
         e.refuse_allocation = true;
       },
       "Opened temporary file"},
  };
  for (const Case& c : cases) {
    SimulatedDriver& xms = install_simulated_xms();
    SimulatedDriver& ems = install_simulated_ems();
    c.setup(xms, ems);
    // Must come before the open: the count of one below then shows that the refused stores printed
    // nothing.
    t.messages.clear();
    sys_open_backing_store(t.d, store.get(), 40000);
    ASSERT_EQ(t.messages.size(), 1u) << c.what;
    // rfind with position 0 matches only at the start, so the table can leave out the file path
    // that follows.
    EXPECT_EQ(t.messages[0].rfind(c.opened, 0), 0u) << c.what << ": " << t.messages[0];
    store->close(t.d, store.get());
  }
  // No driver at all, as on this platform: a temporary file.
  remove_simulated_xms();
  remove_simulated_ems();
  t.messages.clear();
  sys_open_backing_store(t.d, store.get(), 40000);
  EXPECT_EQ(t.messages[0].rfind("Opened temporary file", 0), 0u);
  store->close(t.d, store.get());
}

}  // namespace
}  // namespace tarnel
