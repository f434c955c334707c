// Backing stores for virtual arrays that do not fit the memory budget: extended memory through
// an XMS driver, expanded memory through an EMS driver, or a temporary file, in that order.
#include "memory/backing_store.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "errors/error_manager.h"
#include "platform/system_text.h"
#include "platform/temp_file.h"

namespace tarnel {

namespace {

int temp_counter = 0;  // number used for the last temporary-file name
const XmsDriver* installed_xms = nullptr;
const EmsDriver* installed_ems = nullptr;
const XmsDriver* xms_entry = nullptr;  // the driver found when an XMS store was last tried

// Room for "JPG%03d.TMP" with any counter, its terminator included.
constexpr size_t TEMP_FILE_NAME_ROOM = 32;

// TMP, else TEMP, else the current directory (also when the value is empty).
const char* temp_directory() {
  const char* directory = environment_value("TMP");
  if (directory == nullptr) directory = environment_value("TEMP");
  if (directory == nullptr || directory[0] == '\0') directory = ".";
  return directory;
}

// ---- Extended memory (XMS) ------------------------------------------------------------------
// The driver moves whole words only. An odd count moves its even part, then the word holding the
// last byte: a read of 3 bytes at 10 moves 10..11 into the buffer, then reads 12..13 and keeps
// byte 12; a write moves 10..11, reads 12..13, replaces byte 12 and writes the word back.

void backing_store_xms_read(Decompressor& d, BackingStore* store, void* buffer, int64_t offset,
                            int32_t byte_count) {
  XmsMove move{};
  move.length = static_cast<uint32_t>(byte_count) & ~1u;
  move.source_handle = store->handle;
  move.source_offset = static_cast<uint32_t>(offset);
  move.dest_handle = 0;
  move.dest_address = buffer;
  if (xms_entry == nullptr || !xms_entry->move(move)) fatal(d, Msg::XmsRead);
  if (byte_count & 1) {
    uint8_t word[2];
    backing_store_xms_read(d, store, word, offset + byte_count - 1, 2);
    static_cast<uint8_t*>(buffer)[byte_count - 1] = word[0];
  }
}

void backing_store_xms_write(Decompressor& d, BackingStore* store, void* buffer, int64_t offset,
                             int32_t byte_count) {
  XmsMove move{};
  move.length = static_cast<uint32_t>(byte_count) & ~1u;
  move.source_handle = 0;
  move.source_address = buffer;
  move.dest_handle = store->handle;
  move.dest_offset = static_cast<uint32_t>(offset);
  if (xms_entry == nullptr || !xms_entry->move(move)) fatal(d, Msg::XmsWrite);
  if (byte_count & 1) {
    uint8_t word[2];
    backing_store_xms_read(d, store, word, offset + byte_count - 1, 2);
    word[0] = static_cast<uint8_t*>(buffer)[byte_count - 1];
    backing_store_xms_write(d, store, word, offset + byte_count - 1, 2);
  }
}

void backing_store_xms_close(Decompressor& d, BackingStore* store) {
  if (xms_entry != nullptr) xms_entry->free_block(store->handle);
  trace(d, 1, Msg::FreedXmsHandle, store->handle);
}

bool try_xms(Decompressor& d, BackingStore* store, int64_t total_bytes) {
  const XmsDriver* driver = find_xms_driver();
  if (driver == nullptr) return false;
  xms_entry = driver;
  if (driver->get_version() < MIN_XMS_VERSION) return false;
  // One byte more than the store holds: an odd transfer ending at the very end of the store
  // patches the word that reaches one byte past it. 40000 bytes take 40 kilobytes, exactly
  // 2048 bytes take 3.
  int64_t kilobytes = (total_bytes + 1 + XMS_UNIT_BYTES - 1) / XMS_UNIT_BYTES;
  if (kilobytes > UINT16_MAX) return false;  // the driver takes the size as a 16-bit count
  uint16_t handle = 0;
  if (!driver->allocate(static_cast<uint16_t>(kilobytes), &handle)) return false;
  store->handle = handle;
  store->largest_transfer = MAX_STORE_TRANSFER;
  store->read = backing_store_xms_read;
  store->write = backing_store_xms_write;
  store->close = backing_store_xms_close;
  trace(d, 1, Msg::ObtainedXmsHandle, handle);
  return true;
}

// ---- Expanded memory (EMS) ------------------------------------------------------------------
// Expanded memory is addressed by logical page and offset in the page: byte 40000 of a store is
// page 2, offset 7232.

EmsRegionEnd expanded_end(const BackingStore* store, int64_t offset) {
  EmsRegionEnd end{};
  end.expanded = true;
  end.handle = store->handle;
  end.page_offset = static_cast<uint16_t>(static_cast<uint32_t>(offset) % EMS_PAGE_BYTES);
  end.logical_page = static_cast<uint16_t>(static_cast<uint32_t>(offset) / EMS_PAGE_BYTES);
  return end;
}

EmsRegionEnd conventional_end(void* buffer) {
  EmsRegionEnd end{};
  end.expanded = false;
  end.handle = 0;
  end.address = buffer;
  return end;
}

void backing_store_ems_read(Decompressor& d, BackingStore* store, void* buffer, int64_t offset,
                            int32_t byte_count) {
  const EmsDriver* driver = find_ems_driver();
  EmsMove move{static_cast<uint32_t>(byte_count), expanded_end(store, offset),
               conventional_end(buffer)};
  if (driver == nullptr || !driver->move_region(move)) fatal(d, Msg::EmsRead);
}

void backing_store_ems_write(Decompressor& d, BackingStore* store, void* buffer, int64_t offset,
                             int32_t byte_count) {
  const EmsDriver* driver = find_ems_driver();
  EmsMove move{static_cast<uint32_t>(byte_count), conventional_end(buffer),
               expanded_end(store, offset)};
  if (driver == nullptr || !driver->move_region(move)) fatal(d, Msg::EmsWrite);
}

void backing_store_ems_close(Decompressor& d, BackingStore* store) {
  if (const EmsDriver* driver = find_ems_driver()) driver->deallocate_pages(store->handle);
  trace(d, 1, Msg::FreedEmsHandle, store->handle);
}

bool try_ems(Decompressor& d, BackingStore* store, int64_t total_bytes) {
  const EmsDriver* driver = find_ems_driver();
  if (driver == nullptr) return false;
  if (!driver->get_status()) return false;
  uint8_t version = 0;
  if (!driver->get_version(&version) || version < MIN_EMS_VERSION) return false;
  // 40000 bytes take 3 pages.
  int64_t pages = (total_bytes + EMS_PAGE_BYTES - 1) / EMS_PAGE_BYTES;
  if (pages > UINT16_MAX) return false;  // the driver takes the count as a 16-bit number
  uint16_t handle = 0;
  if (!driver->allocate_pages(static_cast<uint16_t>(pages), &handle)) return false;
  store->handle = handle;
  store->largest_transfer = MAX_STORE_TRANSFER;
  store->read = backing_store_ems_read;
  store->write = backing_store_ems_write;
  store->close = backing_store_ems_close;
  trace(d, 1, Msg::ObtainedEmsHandle, handle);
  return true;
}

// ---- Temporary files ------------------------------------------------------------------------

// Each transfer is one positioned read or write, with no separate seek, of up to a whole chunk:
// a count above that means the chunk limit is broken (message 3). A position the file cannot
// take is reported as the seek failure it would have been: offset -1 gives message 65.
void check_file_transfer(Decompressor& d, int64_t offset, int32_t byte_count) {
  if (offset < 0) fatal(d, Msg::TempFileSeek);
  if (byte_count > LARGEST_FILE_TRANSFER) fatal(d, Msg::BadAllocChunk);
}

void backing_store_file_read(Decompressor& d, BackingStore* store, void* buffer, int64_t offset,
                             int32_t byte_count) {
  check_file_transfer(d, offset, byte_count);
  TempFileIo result = temp_file_read(store->file, buffer, offset, byte_count);
  if (result == TempFileIo::PositionRefused) fatal(d, Msg::TempFileSeek);
  if (result != TempFileIo::Done) fatal(d, Msg::TempFileRead);
}

void backing_store_file_write(Decompressor& d, BackingStore* store, void* buffer, int64_t offset,
                              int32_t byte_count) {
  check_file_transfer(d, offset, byte_count);
  TempFileIo result = temp_file_write(store->file, buffer, offset, byte_count);
  if (result == TempFileIo::PositionRefused) fatal(d, Msg::TempFileSeek);
  if (result != TempFileIo::Done) fatal(d, Msg::TempFileWrite);
}

void backing_store_file_close(Decompressor& d, BackingStore* store) {
  temp_file_close(store->file);
  store->file = -1;
  trace_string(d, 1, Msg::ClosedTempFile, store->temp_path);
  std::free(store->temp_path);
  store->temp_path = nullptr;
}

// Message 63 with the name, which is freed first: the store never owned it.
[[noreturn]] void refuse_temp_file(Decompressor& d, char* name) {
  detail::set_string_param(*d.error_manager, Msg::TempFileCreate, name);
  std::free(name);
  d.error_manager->fatal_error(d);
  std::abort();
}

// Creates the file under the next free name, exclusively and for the owner only: a name already
// taken (by any kind of file, a link included) is left alone and the next number is tried, so
// with JPG001.TMP present the store is JPG002.TMP. The file has no name once it is created; the
// store keeps the name for its trace lines only. The name lives on the heap, outside the memory
// budget, so its length has no fixed limit and the budget sees the store record alone.
void try_temp_file(Decompressor& d, BackingStore* store) {
  size_t capacity = temp_name_capacity();
  char* name = static_cast<char*>(std::malloc(capacity));
  if (name == nullptr) fatal(d, Msg::OutOfMemory, 5);
  intptr_t file = -1;
  for (;;) {
    if (!make_temp_name(name, capacity)) refuse_temp_file(d, name);
    TempFileOpen result = temp_file_create(name, &file);
    if (result == TempFileOpen::Created) break;
    if (result == TempFileOpen::Failed) refuse_temp_file(d, name);
  }
  store->file = file;
  store->temp_path = name;
  store->handle = static_cast<uint16_t>(file);
  store->largest_transfer = LARGEST_FILE_TRANSFER;
  store->read = backing_store_file_read;
  store->write = backing_store_file_write;
  store->close = backing_store_file_close;
  trace_string(d, 1, Msg::OpenedTempFile, name);
}

}  // namespace

void reset_temp_counter() {
  temp_counter = 0;
}

size_t temp_name_capacity() {
  return std::strlen(temp_directory()) + 1 + TEMP_FILE_NAME_ROOM;
}

bool make_temp_name(char* name, size_t capacity) {
  const char* directory = temp_directory();
  const char separator[2] = {ends_in_separator(directory) ? '\0' : path_separator(), '\0'};
  ++temp_counter;
  char file_name[TEMP_FILE_NAME_ROOM];
  std::snprintf(file_name, sizeof file_name, "JPG%03d.TMP", temp_counter);
  int written = std::snprintf(name, capacity, "%s%s%s", directory, separator, file_name);
  return written >= 0 && static_cast<size_t>(written) < capacity;
}

void sys_open_backing_store(Decompressor& d, BackingStore* store, int64_t total_bytes) {
  store->file = -1;
  store->temp_path = nullptr;
  if (try_xms(d, store, total_bytes)) return;
  if (try_ems(d, store, total_bytes)) return;
  try_temp_file(d, store);
}

const XmsDriver* find_xms_driver() {
  return installed_xms;
}

const EmsDriver* find_ems_driver() {
  return installed_ems;
}

void install_xms_driver(const XmsDriver* driver) {
  installed_xms = driver;
}

void install_ems_driver(const EmsDriver* driver) {
  installed_ems = driver;
}

}  // namespace tarnel
