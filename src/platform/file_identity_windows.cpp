// Whether two names reach one file on Windows: the volume serial number and the file index.
#define WIN32_LEAN_AND_MEAN
#include <io.h>
#include <windows.h>

#include <cstdint>

#include "platform/file_identity.h"
#include "platform/wide_text.h"

namespace tarnel {

bool same_file(std::FILE* input, const char* output_name) {
  intptr_t os_handle = _get_osfhandle(_fileno(input));
  if (os_handle == -1) return false;
  BY_HANDLE_FILE_INFORMATION in{};
  if (!GetFileInformationByHandle(reinterpret_cast<HANDLE>(os_handle), &in)) return false;
  WideText name(output_name);
  if (!name.valid()) return false;
  // No access asked for: only the file's identity is read. Directories open too.
  HANDLE out_handle =
      CreateFileW(name.text(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                  OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (out_handle == INVALID_HANDLE_VALUE) return false;
  BY_HANDLE_FILE_INFORMATION out{};
  bool got = GetFileInformationByHandle(out_handle, &out) != 0;
  CloseHandle(out_handle);
  return got && in.dwVolumeSerialNumber == out.dwVolumeSerialNumber &&
         in.nFileIndexHigh == out.nFileIndexHigh && in.nFileIndexLow == out.nFileIndexLow;
}

}  // namespace tarnel
