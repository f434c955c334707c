// Entropy coding of one scan, sequential or progressive, with restart markers. Used by the
// builder; the symbol sink lets the same walk count symbols (for table choice) and emit bits.
#pragma once

#include <cstdint>
#include <vector>

#include "fdct.h"

namespace tarnel::testing {

struct ScanJob {
  struct Component {
    const std::vector<Block>* blocks = nullptr;  // padded grid, row-major
    int grid_width = 0;                          // padded blocks across (row stride)
    int width_blocks = 0, height_blocks = 0;     // real blocks (non-interleaved scans)
    int h = 1, v = 1;
    int dc_slot = 0, ac_slot = 0;
  };
  std::vector<Component> components;
  bool interleaved = false;  // more than one component: MCUs of h x v blocks per component
  int mcus_across = 0, mcus_down = 0;  // of the interleaved scan
  bool progressive = false;
  int Ss = 0, Se = 63, Ah = 0, Al = 0;
  int restart_interval = 0;
};

class SymbolSink {
 public:
  virtual ~SymbolSink() = default;
  virtual void symbol(int table_class, int slot, int value) = 0;  // class 0 DC, 1 AC
  virtual void bits(uint32_t value, int count) = 0;
  virtual void restart(int n) = 0;  // pad, then RSTn (n = 0..7)
  virtual void finish() = 0;        // pad at the end of the scan
};

// Walks the scan's MCUs and blocks in order and codes them into the sink. Throws
// std::invalid_argument for a value whose magnitude category does not fit the coding.
void code_scan(const ScanJob& job, SymbolSink& sink);

}  // namespace tarnel::testing
