// Temporary files on Windows: opened delete-on-close, so the system removes the file when its
// last handle goes, whether the program closes it, exits or is ended from outside.
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <cstring>

#include "platform/temp_file.h"
#include "platform/wide_text.h"

namespace tarnel {
namespace {

HANDLE handle_of(intptr_t handle) {
  return reinterpret_cast<HANDLE>(handle);
}

// A discretionary access list that lets only the process's own user reach the file, taking no
// entries from the directory's list. Built once; false when the system refuses any step, and the
// file is then not created.
class OwnerOnlyAccess {
 public:
  bool build() {
    if (built_) return true;
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return false;
    DWORD size = 0;
    bool got = GetTokenInformation(token, TokenUser, user_, sizeof user_, &size) != 0;
    CloseHandle(token);
    if (!got) return false;
    PSID user = reinterpret_cast<TOKEN_USER*>(user_)->User.Sid;
    if (!InitializeAcl(reinterpret_cast<ACL*>(acl_), sizeof acl_, ACL_REVISION)) return false;
    if (!AddAccessAllowedAce(reinterpret_cast<ACL*>(acl_), ACL_REVISION,
                             FILE_GENERIC_READ | FILE_GENERIC_WRITE | DELETE, user)) {
      return false;
    }
    if (!InitializeSecurityDescriptor(&descriptor_, SECURITY_DESCRIPTOR_REVISION)) return false;
    if (!SetSecurityDescriptorDacl(&descriptor_, TRUE, reinterpret_cast<ACL*>(acl_), FALSE)) {
      return false;
    }
    if (!SetSecurityDescriptorControl(&descriptor_, SE_DACL_PROTECTED, SE_DACL_PROTECTED)) {
      return false;
    }
    built_ = true;
    return true;
  }
  SECURITY_DESCRIPTOR* descriptor() { return &descriptor_; }

 private:
  bool built_ = false;
  alignas(8) unsigned char user_[sizeof(TOKEN_USER) + SECURITY_MAX_SID_SIZE];
  alignas(8) unsigned char acl_[sizeof(ACL) + sizeof(ACCESS_ALLOWED_ACE) + SECURITY_MAX_SID_SIZE];
  SECURITY_DESCRIPTOR descriptor_;
};

OwnerOnlyAccess owner_only;

// Whether `path` names something that exists (a file, a directory or a link), for a creation
// that was refused without saying that the name is taken.
bool name_exists(const wchar_t* path) {
  if (GetFileAttributesW(path) != INVALID_FILE_ATTRIBUTES) return true;
  DWORD error = GetLastError();
  // A file whose deletion is pending still holds its name until its last handle closes.
  return error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND &&
         error != ERROR_INVALID_NAME && error != ERROR_BAD_NETPATH;
}

OVERLAPPED at(int64_t offset) {
  OVERLAPPED position{};
  position.Offset = static_cast<DWORD>(static_cast<uint64_t>(offset) & 0xFFFFFFFFu);
  position.OffsetHigh = static_cast<DWORD>(static_cast<uint64_t>(offset) >> 32);
  return position;
}

bool position_refused(DWORD error) {
  return error == ERROR_INVALID_PARAMETER || error == ERROR_NEGATIVE_SEEK || error == ERROR_SEEK;
}

// Moves `count` bytes at `offset` through `move` (a ReadFile or a WriteFile from `done` bytes
// in), as many times as it takes. Each transfer names its offset; the handle's own position is
// never relied on. A transfer of nothing fails: for a read, the end of the file before `count`.
template <typename Move>
TempFileIo transfer(int64_t offset, int32_t count, Move move) {
  if (offset < 0 || count < 0) return TempFileIo::PositionRefused;
  int32_t done = 0;
  while (done < count) {
    OVERLAPPED position = at(offset + done);
    DWORD n = 0;
    if (!move(done, static_cast<DWORD>(count - done), &n, &position)) {
      return position_refused(GetLastError()) ? TempFileIo::PositionRefused : TempFileIo::Failed;
    }
    if (n == 0) return TempFileIo::Failed;
    done += static_cast<int32_t>(n);
  }
  return TempFileIo::Done;
}

}  // namespace

TempFileOpen temp_file_create(const char* path, intptr_t* handle) {
  WideText wide_path(path);
  if (!wide_path.valid()) return TempFileOpen::Failed;
  if (!owner_only.build()) return TempFileOpen::Failed;
  SECURITY_ATTRIBUTES attributes{};
  attributes.nLength = sizeof attributes;
  attributes.lpSecurityDescriptor = owner_only.descriptor();
  attributes.bInheritHandle = FALSE;
  // No sharing: nobody else opens the file while it lives. A link of that name is taken as it
  // stands, never followed.
  HANDLE file = CreateFileW(
      wide_path.text(), GENERIC_READ | GENERIC_WRITE, 0, &attributes, CREATE_NEW,
      FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    DWORD error = GetLastError();
    if (error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS) {
      return TempFileOpen::NameTaken;
    }
    if (error == ERROR_ACCESS_DENIED && name_exists(wide_path.text())) {
      return TempFileOpen::NameTaken;
    }
    return TempFileOpen::Failed;
  }
  *handle = reinterpret_cast<intptr_t>(file);
  return TempFileOpen::Created;
}

TempFileIo temp_file_read(intptr_t handle, void* buffer, int64_t offset, int32_t count) {
  auto* bytes = static_cast<char*>(buffer);
  return transfer(offset, count, [&](int32_t done, DWORD size, DWORD* n, OVERLAPPED* position) {
    return ReadFile(handle_of(handle), bytes + done, size, n, position) != 0;
  });
}

TempFileIo temp_file_write(intptr_t handle, const void* buffer, int64_t offset, int32_t count) {
  const auto* bytes = static_cast<const char*>(buffer);
  return transfer(offset, count, [&](int32_t done, DWORD size, DWORD* n, OVERLAPPED* position) {
    return WriteFile(handle_of(handle), bytes + done, size, n, position) != 0;
  });
}

void temp_file_close(intptr_t handle) {
  CloseHandle(handle_of(handle));
}

bool ends_in_separator(const char* directory) {
  size_t length = std::strlen(directory);
  if (length == 0) return false;
  char last = directory[length - 1];
  return last == '\\' || last == '/' || last == ':';
}

char path_separator() {
  return '\\';
}

}  // namespace tarnel
