// Temporary files on POSIX systems: the name is removed as soon as the file exists, so the open
// descriptor is all that holds the data and whatever ends the process, the file goes with it.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/temp_file.h"

namespace tarnel {
namespace {

int descriptor_of(intptr_t handle) {
  return static_cast<int>(handle);
}

bool position_refused() {
  return errno == EINVAL || errno == ESPIPE || errno == EOVERFLOW;
}

// Moves `count` bytes through `move` (a pread or a pwrite of `size` bytes from `done` bytes in,
// at its own offset), as many times as it takes, starting over where a signal interrupted it.
// A transfer of nothing fails: for a read, the end of the file before `count`.
template <typename Move>
TempFileIo transfer(int32_t count, Move move) {
  int64_t done = 0;
  while (done < count) {
    ssize_t n = move(done, static_cast<size_t>(count - done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && position_refused()) return TempFileIo::PositionRefused;
    if (n <= 0) return TempFileIo::Failed;
    done += n;
  }
  return TempFileIo::Done;
}

// Every signal that can be held back stays pending while it is held, so a handler or a default
// action that ends the process cannot run between the creation of a name and its removal.
class AllSignalsHeld {
 public:
  AllSignalsHeld() {
    sigset_t all;
    sigfillset(&all);
    sigprocmask(SIG_BLOCK, &all, &saved_);
  }
  ~AllSignalsHeld() { sigprocmask(SIG_SETMASK, &saved_, nullptr); }
  AllSignalsHeld(const AllSignalsHeld&) = delete;
  AllSignalsHeld& operator=(const AllSignalsHeld&) = delete;

 private:
  sigset_t saved_;
};

}  // namespace

TempFileOpen temp_file_create(const char* path, intptr_t* handle) {
  AllSignalsHeld held;
  int descriptor;
  do {
    descriptor = ::open(path, O_CREAT | O_EXCL | O_RDWR | O_CLOEXEC, S_IRUSR | S_IWUSR);
  } while (descriptor < 0 && errno == EINTR);
  if (descriptor < 0) return errno == EEXIST ? TempFileOpen::NameTaken : TempFileOpen::Failed;
  if (::unlink(path) != 0) {
    // A name that cannot be removed would outlive the process: refuse the file instead.
    ::close(descriptor);
    return TempFileOpen::Failed;
  }
  *handle = descriptor;
  return TempFileOpen::Created;
}

TempFileIo temp_file_read(intptr_t handle, void* buffer, int64_t offset, int32_t count) {
  auto* bytes = static_cast<char*>(buffer);
  return transfer(count, [&](int64_t done, size_t size) {
    return ::pread(descriptor_of(handle), bytes + done, size, static_cast<off_t>(offset + done));
  });
}

TempFileIo temp_file_write(intptr_t handle, const void* buffer, int64_t offset, int32_t count) {
  const auto* bytes = static_cast<const char*>(buffer);
  return transfer(count, [&](int64_t done, size_t size) {
    return ::pwrite(descriptor_of(handle), bytes + done, size, static_cast<off_t>(offset + done));
  });
}

void temp_file_close(intptr_t handle) {
  ::close(descriptor_of(handle));
}

bool ends_in_separator(const char* directory) {
  size_t length = std::strlen(directory);
  if (length == 0) return false;
  char last = directory[length - 1];
  return last == '/' || last == '\\';
}

char path_separator() {
  return '/';
}

}  // namespace tarnel
