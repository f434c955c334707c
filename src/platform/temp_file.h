// The temporary files under the backing stores, one implementation per operating system.
#pragma once

#include <cstdint>

namespace tarnel {

enum class TempFileOpen : uint8_t { Created, NameTaken, Failed };

// Creates the file `path` exclusively (a name that exists, as any kind of file or link, gives
// NameTaken), binary, readable and writable by the owner only, not inherited by child processes.
// Once it returns Created, no ending of the process can leave the file behind: POSIX unlinks the
// name at once (the descriptor keeps the data); Windows opens it delete-on-close.
TempFileOpen temp_file_create(const char* path, intptr_t* handle);

enum class TempFileIo : uint8_t { Done, PositionRefused, Failed };

// One positioned transfer of exactly `count` bytes, no shared file position.
TempFileIo temp_file_read(intptr_t handle, void* buffer, int64_t offset, int32_t count);
TempFileIo temp_file_write(intptr_t handle, const void* buffer, int64_t offset, int32_t count);

void temp_file_close(intptr_t handle);  // the file is gone afterwards

// The directory rule of temporary-file names: whether `directory` already ends in a separator
// (POSIX: '/' or '\\'; Windows: '\\', '/' or ':'), and the separator to add when it does not
// (POSIX '/', Windows '\\').
bool ends_in_separator(const char* directory);
char path_separator();

}  // namespace tarnel
