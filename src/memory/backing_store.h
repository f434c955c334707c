// Backing stores: where the rows of a virtual array that do not fit the memory budget live.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/decompressor.h"

namespace tarnel {

struct BackingStore {
  void (*read)(Decompressor&, BackingStore*, void* buffer, int64_t offset, int32_t byte_count);
  void (*write)(Decompressor&, BackingStore*, void* buffer, int64_t offset, int32_t byte_count);
  void (*close)(Decompressor&, BackingStore*);
  uint16_t handle;           // file handle, XMS block handle or EMS handle, by kind
  int32_t largest_transfer;  // the most bytes one read or write takes; a window chunk goes in
                             // pieces of at most this many
  intptr_t file;  // the temporary file of a file store (platform/temp_file.h), -1 otherwise
  // The temporary file's name, for its trace lines; a file store only. It is allocated from the
  // heap outside the memory budget, whatever its length, and freed when the store is closed.
  char* temp_path;
};

// The XMS and EMS stores take at most 65528 bytes per move (even, so that only the last piece of
// a chunk can be odd). A temporary file takes a whole chunk: a positioned transfer here has no
// 16-bit count, and each piece would cost a system call.
constexpr int32_t MAX_STORE_TRANSFER = 65528;
constexpr int32_t LARGEST_FILE_TRANSFER = 1000000000;  // a whole chunk (MAX_ALLOC_CHUNK)

constexpr uint32_t XMS_UNIT_BYTES = 1024;
constexpr uint32_t EMS_PAGE_BYTES = 16384;
constexpr uint16_t MIN_XMS_VERSION = 0x0200;  // 2.00, BCD
constexpr uint8_t MIN_EMS_VERSION = 0x40;     // 4.0, BCD

// Makes `store` a store of at least `total_bytes` bytes: XMS, then EMS, then a temporary file.
void sys_open_backing_store(Decompressor& d, BackingStore* store, int64_t total_bytes);

// The process-wide temporary-file counter is reset when a memory manager starts.
void reset_temp_counter();

// Builds the next temporary-file name into `name`: the directory from TMP, else TEMP, else "."
// (also when the value is empty), the system's separator unless the directory already ends in
// one, then JPG%03d.TMP with the counter advanced by one. TMP=/var/tmp gives
// /var/tmp/JPG001.TMP. Returns false, leaving as much of the name as fits, when the whole name
// does not fit `capacity` bytes.
bool make_temp_name(char* name, size_t capacity);

// The bytes that any name `make_temp_name` builds from the present TMP and TEMP can take, the
// terminator included.
size_t temp_name_capacity();

// ---- Extended (XMS) and expanded (EMS) memory drivers --------------------------------------
// This platform has neither; tests install simulated ones (memory/simulated_drivers.h).

// A move of the XMS driver. Handle 0 names conventional memory at the given address; any other
// handle a block, at a byte offset into it. Only even lengths can be moved.
struct XmsMove {
  uint32_t length;
  uint16_t source_handle;
  uint32_t source_offset;
  const void* source_address;
  uint16_t dest_handle;
  uint32_t dest_offset;
  void* dest_address;
};

struct XmsDriver {
  uint16_t (*get_version)();  // BCD: 0x0200 is version 2.00
  bool (*allocate)(uint16_t kilobytes, uint16_t* handle);
  bool (*move)(const XmsMove& move);
  void (*free_block)(uint16_t handle);
};

// One end of an EMS region move: expanded memory (handle, logical page, offset in the page) or
// conventional memory at an address.
struct EmsRegionEnd {
  bool expanded;
  uint16_t handle;
  uint16_t page_offset;
  uint16_t logical_page;
  void* address;
};

struct EmsMove {
  uint32_t length;
  EmsRegionEnd source;
  EmsRegionEnd dest;
};

struct EmsDriver {
  bool (*get_status)();                       // true when the driver works
  bool (*get_version)(uint8_t* bcd_version);  // false on an error; 0x40 is version 4.0
  bool (*allocate_pages)(uint16_t pages, uint16_t* handle);
  bool (*move_region)(const EmsMove& move);
  void (*deallocate_pages)(uint16_t handle);
};

// Driver detection: the installed driver, or none.
const XmsDriver* find_xms_driver();
const EmsDriver* find_ems_driver();
// Installs a driver for detection to find (none removes it).
void install_xms_driver(const XmsDriver* driver);
void install_ems_driver(const EmsDriver* driver);

}  // namespace tarnel
