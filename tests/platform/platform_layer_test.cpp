// The platform layer's promises, through its interface alone, so that the same tests hold the
// POSIX build and the Windows one (run under Wine) to them.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>

#include "platform/file_identity.h"
#include "platform/system_text.h"
#include "platform/temp_file.h"

namespace tarnel {
namespace {

namespace fs = std::filesystem;

// A name with characters outside ASCII, as UTF-8 for the platform layer and as a path for the
// standard library.
constexpr char8_t NON_ASCII[] = u8"caf\u00e9-\u0436";

std::string utf8(const fs::path& path) {
  std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

std::string contents(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// A fresh directory under the current one, removed with what is in it afterwards. Suites at
// several vector levels run at once in one directory, so each picks a name no other holds.
class PlatformLayerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::random_device random;
    do {
      dir = fs::current_path() / ("platform-test-" + std::to_string(random()));
    } while (!fs::create_directory(dir));
  }
  void TearDown() override { fs::remove_all(dir); }

  fs::path dir;
};

TEST_F(PlatformLayerTest, TempFileTransfersByPositionAndIsGoneAfterClose) {
  fs::path path = dir / "JPG001.TMP";
  intptr_t handle = -1;
  ASSERT_EQ(temp_file_create(utf8(path).c_str(), &handle), TempFileOpen::Created);
  // Out of order and past a gap, as a store's windows go.
  EXPECT_EQ(temp_file_write(handle, "later", 70000, 5), TempFileIo::Done);
  EXPECT_EQ(temp_file_write(handle, "first", 0, 5), TempFileIo::Done);
  EXPECT_EQ(temp_file_write(handle, "FI", 1, 2), TempFileIo::Done);
  char buffer[8] = {};
  EXPECT_EQ(temp_file_read(handle, buffer, 70000, 5), TempFileIo::Done);
  EXPECT_EQ(std::string(buffer, 5), "later");
  EXPECT_EQ(temp_file_read(handle, buffer, 0, 5), TempFileIo::Done);
  EXPECT_EQ(std::string(buffer, 5), "fFIst");
  EXPECT_EQ(temp_file_read(handle, buffer, 100, 3), TempFileIo::Done);  // the gap reads as zeros
  EXPECT_EQ(std::string(buffer, 3), std::string(3, '\0'));
  // Fewer bytes than asked for is a failure, never a short success.
  EXPECT_EQ(temp_file_read(handle, buffer, 70002, 5), TempFileIo::Failed);
  EXPECT_EQ(temp_file_read(handle, buffer, -1, 1), TempFileIo::PositionRefused);
  EXPECT_EQ(temp_file_write(handle, buffer, -1, 1), TempFileIo::PositionRefused);
  temp_file_close(handle);
  EXPECT_TRUE(fs::is_empty(dir));
}

TEST_F(PlatformLayerTest, TempFileNameTakenByAnyKindOfFileIsLeftAlone) {
  std::ofstream(dir / "JPG001.TMP", std::ios::binary) << "keep";
  fs::create_directory(dir / "JPG002.TMP");
  intptr_t handle = -1;
  EXPECT_EQ(temp_file_create(utf8(dir / "JPG001.TMP").c_str(), &handle), TempFileOpen::NameTaken);
  EXPECT_EQ(temp_file_create(utf8(dir / "JPG002.TMP").c_str(), &handle), TempFileOpen::NameTaken);
  EXPECT_EQ(contents(dir / "JPG001.TMP"), "keep");
  EXPECT_TRUE(fs::is_directory(dir / "JPG002.TMP"));
  EXPECT_EQ(temp_file_create(utf8(dir / "missing" / "JPG003.TMP").c_str(), &handle),
            TempFileOpen::Failed);
}

TEST_F(PlatformLayerTest, TempFileInADirectoryWithANonAsciiName) {
  fs::path sub = dir / NON_ASCII;
  fs::create_directory(sub);
  intptr_t handle = -1;
  ASSERT_EQ(temp_file_create(utf8(sub / "JPG001.TMP").c_str(), &handle), TempFileOpen::Created);
  EXPECT_EQ(temp_file_write(handle, "x", 0, 1), TempFileIo::Done);
  temp_file_close(handle);
  EXPECT_TRUE(fs::is_empty(sub));
}

TEST(PlatformLayer, DirectoryEndsInSeparator) {
  const bool windows = path_separator() == '\\';
  const struct {
    const char* directory;
    bool ends;
  } cases[] = {{"dir/", true}, {"dir\\", true}, {"dir", false},  {"", false},
               {"/", true},    {"C:", windows}, {"dir:x", false}};
  for (const auto& c : cases) {
    EXPECT_EQ(ends_in_separator(c.directory), c.ends) << '"' << c.directory << '"';
  }
}

TEST_F(PlatformLayerTest, OpenFileTakesUtf8Names) {
  fs::path path = dir / (std::u8string(NON_ASCII) + u8".bin");
  std::FILE* f = open_file(utf8(path).c_str(), "wb");
  ASSERT_NE(f, nullptr);
  std::fputs("\n", f);  // binary: no line-end translation
  std::fclose(f);
  EXPECT_EQ(contents(path), "\n");
  EXPECT_EQ(open_file(utf8(dir / "missing.jpg").c_str(), "rb"), nullptr);
}

TEST_F(PlatformLayerTest, SameFileByIdentityNotByName) {
  fs::path input_path = dir / NON_ASCII;
  std::ofstream(input_path, std::ios::binary) << "in";
  std::ofstream(dir / "other", std::ios::binary) << "in";
  std::FILE* input = open_file(utf8(input_path).c_str(), "rb");
  ASSERT_NE(input, nullptr);
  EXPECT_TRUE(same_file(input, utf8(input_path).c_str()));
  EXPECT_TRUE(same_file(input, utf8(dir / "." / NON_ASCII).c_str()));
  EXPECT_FALSE(same_file(input, utf8(dir / "other").c_str()));
  EXPECT_FALSE(same_file(input, utf8(dir / "missing").c_str()));
  EXPECT_FALSE(same_file(input, utf8(dir).c_str()));
  std::fclose(input);
}

}  // namespace
}  // namespace tarnel
