// Simulated XMS and EMS drivers: blocks of ordinary memory behind the driver interfaces.
#include "memory/simulated_drivers.h"

#include <cstdlib>
#include <cstring>

namespace tarnel {
namespace {

// Blocks of one simulated driver. Handles are slot numbers + 1; fresh blocks hold 0xA5 bytes,
// as stale memory would, so that a store never relies on zeros it did not write.
struct SimulatedMemory {
  SimulatedDriver state;
  uint32_t unit_bytes;
  uint8_t* blocks[SIMULATED_BLOCKS];
  uint32_t block_bytes[SIMULATED_BLOCKS];
  uint32_t units_in_use;

  void reset(uint32_t unit) {
    release_all();
    state = SimulatedDriver{};
    unit_bytes = unit;
  }

  void release_all() {
    for (int k = 0; k < SIMULATED_BLOCKS; ++k) {
      std::free(blocks[k]);
      blocks[k] = nullptr;
      block_bytes[k] = 0;
    }
    units_in_use = 0;
    state.open_blocks = 0;
  }

  bool allocate(uint16_t units, uint16_t* handle) {
    if (state.refuse_allocation || units_in_use + units > state.capacity_units) return false;
    for (int k = 0; k < SIMULATED_BLOCKS; ++k) {
      if (blocks[k] != nullptr) continue;
      uint32_t bytes = static_cast<uint32_t>(units) * unit_bytes;
      blocks[k] = static_cast<uint8_t*>(std::malloc(bytes == 0 ? 1 : bytes));
      if (blocks[k] == nullptr) return false;
      std::memset(blocks[k], 0xA5, bytes);
      block_bytes[k] = bytes;
      units_in_use += units;
      state.last_allocated_units = units;
      state.open_blocks++;
      *handle = static_cast<uint16_t>(k + 1);
      return true;
    }
    return false;
  }

  void release(uint16_t handle) {
    int k = handle - 1;
    if (k < 0 || k >= SIMULATED_BLOCKS || blocks[k] == nullptr) return;
    std::free(blocks[k]);
    blocks[k] = nullptr;
    units_in_use -= block_bytes[k] / unit_bytes;
    block_bytes[k] = 0;
    state.open_blocks--;
  }

  // The bytes [offset, offset + length) of a block, or none when they are not all inside it.
  uint8_t* place(uint16_t handle, uint32_t offset, uint32_t length) {
    int k = handle - 1;
    if (k < 0 || k >= SIMULATED_BLOCKS || blocks[k] == nullptr) return nullptr;
    if (offset > block_bytes[k] || length > block_bytes[k] - offset) return nullptr;
    return blocks[k] + offset;
  }

  // Moves between conventional memory and one block, in either direction.
  bool move(uint32_t length, bool into_store, uint16_t handle, uint32_t offset, void* address) {
    if (state.move_count < SIMULATED_MOVE_LOG) {
      state.moves[state.move_count] = SimulatedMove{length, into_store, handle, offset};
    }
    state.move_count++;
    if (into_store ? state.fail_writes : state.fail_reads) return false;
    uint8_t* bytes = place(handle, offset, length);
    if (bytes == nullptr) return false;
    if (length == 0) return true;
    if (into_store) {
      std::memcpy(bytes, address, length);
    } else {
      std::memcpy(address, bytes, length);
    }
    return true;
  }
};

SimulatedMemory xms;
SimulatedMemory ems;

// XMS: block handle 0 is conventional memory; whole words only.
uint16_t xms_get_version() {
  return xms.state.xms_version;
}
bool xms_allocate(uint16_t kilobytes, uint16_t* handle) {
  return xms.allocate(kilobytes, handle);
}
bool xms_move(const XmsMove& m) {
  if (m.length % 2 != 0) return false;
  bool into_store = m.dest_handle != 0;
  if (into_store == (m.source_handle != 0)) return false;  // one end in conventional memory
  if (into_store) {
    return xms.move(m.length, true, m.dest_handle, m.dest_offset,
                    const_cast<void*>(m.source_address));
  }
  return xms.move(m.length, false, m.source_handle, m.source_offset, m.dest_address);
}
void xms_free(uint16_t handle) {
  xms.release(handle);
}
const XmsDriver simulated_xms_driver{xms_get_version, xms_allocate, xms_move, xms_free};

// EMS: expanded memory addressed by logical page and offset in the page.
bool ems_get_status() {
  return !ems.state.ems_status_error;
}
bool ems_get_version(uint8_t* version) {
  *version = ems.state.ems_version;
  return !ems.state.ems_version_error;
}
bool ems_allocate(uint16_t pages, uint16_t* handle) {
  return ems.allocate(pages, handle);
}
bool ems_move(const EmsMove& m) {
  if (m.source.expanded == m.dest.expanded) return false;
  const EmsRegionEnd& store_end = m.dest.expanded ? m.dest : m.source;
  if (store_end.page_offset >= EMS_PAGE_BYTES) return false;
  uint32_t offset =
      static_cast<uint32_t>(store_end.logical_page) * EMS_PAGE_BYTES + store_end.page_offset;
  bool into_store = m.dest.expanded;
  return ems.move(m.length, into_store, store_end.handle, offset,
                  into_store ? m.source.address : m.dest.address);
}
void ems_free(uint16_t handle) {
  ems.release(handle);
}
const EmsDriver simulated_ems_driver{ems_get_status, ems_get_version, ems_allocate, ems_move,
                                     ems_free};

}  // namespace

SimulatedDriver& install_simulated_xms() {
  xms.reset(XMS_UNIT_BYTES);
  install_xms_driver(&simulated_xms_driver);
  return xms.state;
}

SimulatedDriver& install_simulated_ems() {
  ems.reset(EMS_PAGE_BYTES);
  install_ems_driver(&simulated_ems_driver);
  return ems.state;
}

void remove_simulated_xms() {
  install_xms_driver(nullptr);
  xms.release_all();
}

void remove_simulated_ems() {
  install_ems_driver(nullptr);
  ems.release_all();
}

}  // namespace tarnel
