// In-process stand-ins for the XMS and EMS drivers this platform lacks. The program never
// installs them; tests do, to exercise the extended- and expanded-memory stores: each has a
// capacity, a version, failure switches and a log of the moves it was asked for.
#pragma once

#include <cstdint>

#include "memory/backing_store.h"

namespace tarnel {

constexpr int SIMULATED_MOVE_LOG = 64;
constexpr int SIMULATED_BLOCKS = 16;

// One move as a driver saw it: the length, the direction and the place in the store.
struct SimulatedMove {
  uint32_t length;
  bool into_store;
  uint16_t handle;
  uint32_t offset;  // byte offset in the block (EMS: logical page × 16384 + offset in the page)
};

struct SimulatedDriver {
  // Settings, changeable at any time.
  uint16_t xms_version = 0x0300;  // BCD
  uint8_t ems_version = 0x40;     // BCD
  bool ems_status_error = false;
  bool ems_version_error = false;
  uint32_t capacity_units = 4096;  // kilobytes (XMS) or pages (EMS) the driver can hand out
  bool refuse_allocation = false;
  bool fail_reads = false;   // moves out of a block fail
  bool fail_writes = false;  // moves into a block fail

  // Observations.
  uint32_t last_allocated_units = 0;
  int open_blocks = 0;
  int move_count = 0;
  SimulatedMove moves[SIMULATED_MOVE_LOG] = {};
};

// Installs the simulated driver with default settings and no block; returns its state.
SimulatedDriver& install_simulated_xms();
SimulatedDriver& install_simulated_ems();
// Uninstalls the driver and frees whatever blocks are still allocated.
void remove_simulated_xms();
void remove_simulated_ems();

}  // namespace tarnel
