// Backing stores: where the rows of a virtual array that do not fit the memory budget live.
#pragma once

#include <cstdint>

#include "core/decompressor.h"

namespace tarnel {

// Room for a temporary file's full path; a name that would not fit is refused, never cut.
constexpr int TEMP_PATH_CAPACITY = 4096;

struct BackingStore {
  void (*read)(Decompressor&, BackingStore*, void* buffer, int32_t offset, int32_t byte_count);
  void (*write)(Decompressor&, BackingStore*, void* buffer, int32_t offset, int32_t byte_count);
  void (*close)(Decompressor&, BackingStore*);
  uint16_t handle;  // file descriptor, XMS block handle or EMS handle, by kind
  int32_t file;     // POSIX descriptor of a temporary-file store, -1 otherwise
  char temp_path[TEMP_PATH_CAPACITY];
};

// Makes `store` a store of at least `total_bytes` bytes: XMS, then EMS, then a temporary file.
void sys_open_backing_store(Decompressor& d, BackingStore* store, int32_t total_bytes);

}  // namespace tarnel

namespace tarnel {
// The process-wide temporary-file counter is reset when a memory manager starts.
void reset_temp_counter();
}  // namespace tarnel

namespace tarnel {
// Deletes every temporary file still open, using only calls that are safe in a signal handler.
void remove_temp_files_on_signal();
}  // namespace tarnel
