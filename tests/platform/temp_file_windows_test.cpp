// What only Windows can show of its temporary files: the handle is not inherited, the access list
// names the owner alone and takes nothing from the directory, and the name exists while the file
// is open (deleted on close rather than at once).
#include <gtest/gtest.h>

#define WIN32_LEAN_AND_MEAN
#include <aclapi.h>
#include <windows.h>

#include <filesystem>
#include <optional>
#include <random>
#include <string>

#include "memory/backing_store.h"
#include "platform/temp_file.h"

namespace tarnel {
namespace {

TEST(TempFileWindows, OwnerOnlyNotInheritedDeletedOnClose) {
  // Suites at several vector levels run at once in one directory: a name no other holds.
  std::filesystem::path dir;
  std::random_device random;
  do {
    dir = std::filesystem::current_path() / ("temp-file-test-" + std::to_string(random()));
  } while (!std::filesystem::create_directory(dir));
  std::filesystem::path path = dir / "JPG001.TMP";
  intptr_t handle = -1;
  ASSERT_EQ(temp_file_create(path.string().c_str(), &handle), TempFileOpen::Created);
  HANDLE file = reinterpret_cast<HANDLE>(handle);

  DWORD flags = 0;
  ASSERT_TRUE(GetHandleInformation(file, &flags));
  EXPECT_EQ(flags & HANDLE_FLAG_INHERIT, 0u);

  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  ASSERT_EQ(GetSecurityInfo(file, SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr,
                            &dacl, nullptr, &descriptor),
            static_cast<DWORD>(ERROR_SUCCESS));
  ASSERT_NE(dacl, nullptr);
  HANDLE token = nullptr;
  ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token));
  unsigned char user[sizeof(TOKEN_USER) + SECURITY_MAX_SID_SIZE];
  DWORD size = 0;
  ASSERT_TRUE(GetTokenInformation(token, TokenUser, user, sizeof user, &size));
  CloseHandle(token);
  PSID owner = reinterpret_cast<TOKEN_USER*>(user)->User.Sid;
  // Windows shows the list as it was given: the owner alone. Wine keeps file access in POSIX
  // permissions and shows them with the system account beside the owner; a file made without
  // the list shows Everyone too.
  int owner_entries = 0;
  for (DWORD k = 0; k < dacl->AceCount; ++k) {
    void* ace = nullptr;
    ASSERT_TRUE(GetAce(dacl, k, &ace));
    auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(ace);
    ASSERT_EQ(allowed->Header.AceType, ACCESS_ALLOWED_ACE_TYPE);
    PSID sid = &allowed->SidStart;
    if (EqualSid(sid, owner)) {
      ++owner_entries;
    } else {
      EXPECT_TRUE(IsWellKnownSid(sid, WinLocalSystemSid)) << "access for another account";
    }
  }
  EXPECT_EQ(owner_entries, 1);
  LocalFree(descriptor);

  EXPECT_TRUE(std::filesystem::exists(path));
  temp_file_close(handle);
  EXPECT_FALSE(std::filesystem::exists(path));
  std::filesystem::remove_all(dir);
}

// Sets (or, given null, removes) a variable of the process's wide environment for one scope.
class ScopedVariable {
 public:
  ScopedVariable(const wchar_t* name, const wchar_t* value) : name_(name) {
    wchar_t old[1024];
    DWORD length = GetEnvironmentVariableW(name, old, 1024);
    if (length > 0 && length < 1024) old_ = std::wstring(old, length);
    if (length == 0 && GetLastError() != ERROR_ENVVAR_NOT_FOUND) old_ = std::wstring();
    SetEnvironmentVariableW(name, value);
  }
  ~ScopedVariable() { SetEnvironmentVariableW(name_, old_ ? old_->c_str() : nullptr); }

 private:
  const wchar_t* name_;
  std::optional<std::wstring> old_;
};

TEST(TempFileWindows, NamesJoinTheDirectoryWithABackslash) {
  const struct {
    const wchar_t* tmp;
    const wchar_t* temp;
    const char* name;  // UTF-8
  } cases[] = {
      {L"C:\\TEMP", nullptr, "C:\\TEMP\\JPG001.TMP"},
      {L"C:\\TEMP\\", nullptr, "C:\\TEMP\\JPG001.TMP"},
      {L"C:/TEMP/", nullptr, "C:/TEMP/JPG001.TMP"},
      {L"C:", nullptr, "C:JPG001.TMP"},  // the current directory of drive C
      {nullptr, L"D:\\x", "D:\\x\\JPG001.TMP"},
      {L"", L"D:\\x", ".\\JPG001.TMP"},  // TMP set but empty: the current directory
      {nullptr, nullptr, ".\\JPG001.TMP"},
      {L"C:\\Users\\Jos\u00e9", nullptr, "C:\\Users\\Jos\xc3\xa9\\JPG001.TMP"},
  };
  for (const auto& c : cases) {
    ScopedVariable tmp(L"TMP", c.tmp);
    ScopedVariable temp(L"TEMP", c.temp);
    reset_temp_counter();
    char name[256];
    ASSERT_TRUE(make_temp_name(name, sizeof name));
    EXPECT_EQ(std::string(name), c.name);
  }
}

}  // namespace
}  // namespace tarnel
