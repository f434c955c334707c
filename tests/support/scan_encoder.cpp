#include "scan_encoder.h"

#include <cstdlib>
#include <stdexcept>

#include "segment_writer.h"

namespace tarnel::testing {
namespace {

int category(int magnitude) {
  int s = 0;
  while (magnitude > 0) {
    ++s;
    magnitude >>= 1;
  }
  return s;
}

// The low `s` bits that code value x of category s: x itself when positive, x - 1 when negative.
uint32_t value_bits(int x, int s) {
  return static_cast<uint32_t>(x >= 0 ? x : x + (1 << s) - 1) & ((1u << s) - 1);
}

// AC point transform: magnitude shifted right, sign kept (division toward zero).
int ac_shift(int x, int al) {
  return x >= 0 ? x >> al : -((-x) >> al);
}

class Coder {
 public:
  Coder(const ScanJob& job, SymbolSink& sink) : job_(job), sink_(sink) {
    predictors_.assign(job.components.size(), 0);
  }

  void run() {
    long total = job_.interleaved ? static_cast<long>(job_.mcus_across) * job_.mcus_down
                                  : static_cast<long>(job_.components[0].width_blocks) *
                                        job_.components[0].height_blocks;
    int next_rst = 0;
    for (long m = 0; m < total; ++m) {
      if (job_.restart_interval > 0 && m > 0 && m % job_.restart_interval == 0) {
        flush_eobrun();
        sink_.restart(next_rst);
        next_rst = (next_rst + 1) & 7;
        predictors_.assign(job_.components.size(), 0);
      }
      if (job_.interleaved) {
        int mx = static_cast<int>(m % job_.mcus_across),
            my = static_cast<int>(m / job_.mcus_across);
        for (size_t ci = 0; ci < job_.components.size(); ++ci) {
          const auto& c = job_.components[ci];
          for (int y = 0; y < c.v; ++y) {
            for (int x = 0; x < c.h; ++x) {
              size_t index = static_cast<size_t>(my * c.v + y) * c.grid_width + (mx * c.h + x);
              code_block((*c.blocks)[index], ci);
            }
          }
        }
      } else {
        const auto& c = job_.components[0];
        int bx = static_cast<int>(m % c.width_blocks), by = static_cast<int>(m / c.width_blocks);
        code_block((*c.blocks)[static_cast<size_t>(by) * c.grid_width + bx], 0);
      }
    }
    flush_eobrun();
    sink_.finish();
  }

 private:
  void code_block(const Block& b, size_t ci) {
    const auto& c = job_.components[ci];
    if (!job_.progressive) {
      code_dc(b[0], ci);
      code_ac_sequential(b, c.ac_slot);
    } else if (job_.Ss == 0) {
      if (job_.Ah == 0) {
        code_dc(b[0] >> job_.Al, ci);  // arithmetic shift: the DC point transform
      } else {
        sink_.bits((b[0] >> job_.Al) & 1, 1);
      }
    } else if (job_.Ah == 0) {
      code_ac_first(b, c.ac_slot);
    } else {
      code_ac_refine(b, c.ac_slot);
    }
  }

  void code_dc(int value, size_t ci) {
    int diff = value - predictors_[ci];
    predictors_[ci] = value;
    int s = category(std::abs(diff));
    if (s > 15) throw std::invalid_argument("DC difference too large to code");
    sink_.symbol(0, job_.components[ci].dc_slot, s);
    sink_.bits(value_bits(diff, s), s);
  }

  void ac_symbol(int slot, int run, int x) {
    int s = category(std::abs(x));
    if (s > 15) throw std::invalid_argument("AC coefficient too large to code");
    sink_.symbol(1, slot, (run << 4) | s);
    sink_.bits(value_bits(x, s), s);
  }

  void code_ac_sequential(const Block& b, int slot) {
    int run = 0;
    for (int k = 1; k < 64; ++k) {
      int x = b[zigzag_to_natural[k]];
      if (x == 0) {
        ++run;
        continue;
      }
      while (run > 15) {
        sink_.symbol(1, slot, 0xF0);
        run -= 16;
      }
      ac_symbol(slot, run, x);
      run = 0;
    }
    if (run > 0) sink_.symbol(1, slot, 0x00);
  }

  // End-of-band runs: the pending run is coded when a block with coefficients follows, at a
  // restart and at the end of the scan, and before it would exceed 32767. In a refinement scan
  // the correction bits of the blocks in the run follow the run's symbol.
  void flush_eobrun() {
    if (eobrun_ == 0) return;
    int n = category(eobrun_) - 1;
    sink_.symbol(1, eob_slot_, n << 4);
    sink_.bits(static_cast<uint32_t>(eobrun_), n);
    eobrun_ = 0;
    for (uint8_t bit : eob_corrections_) sink_.bits(bit, 1);
    eob_corrections_.clear();
  }

  void add_to_eobrun(int slot) {
    eob_slot_ = slot;
    if (++eobrun_ == 0x7FFF) flush_eobrun();
  }

  void code_ac_first(const Block& b, int slot) {
    int run = 0;
    for (int k = job_.Ss; k <= job_.Se; ++k) {
      int x = ac_shift(b[zigzag_to_natural[k]], job_.Al);
      if (x == 0) {
        ++run;
        continue;
      }
      flush_eobrun();
      while (run > 15) {
        sink_.symbol(1, slot, 0xF0);
        run -= 16;
      }
      ac_symbol(slot, run, x);
      run = 0;
    }
    if (run > 0) add_to_eobrun(slot);
  }

  void code_ac_refine(const Block& b, int slot) {
    int magnitude[64] = {};
    int last_new = -1;  // last position that becomes non-zero in this scan
    for (int k = job_.Ss; k <= job_.Se; ++k) {
      magnitude[k] = std::abs(b[zigzag_to_natural[k]]) >> job_.Al;
      if (magnitude[k] == 1) last_new = k;
    }
    int run = 0;
    std::vector<uint8_t> corrections;  // correction bits since the last coded symbol
    for (int k = job_.Ss; k <= job_.Se; ++k) {
      int a = magnitude[k];
      if (a == 0) {
        ++run;
        continue;
      }
      // Zero runs of 16 are coded as ZRL only where a new coefficient follows; after the last
      // one they are covered by the end of band.
      while (run > 15 && k <= last_new) {
        flush_eobrun();
        sink_.symbol(1, slot, 0xF0);
        run -= 16;
        for (uint8_t bit : corrections) sink_.bits(bit, 1);
        corrections.clear();
      }
      if (a > 1) {  // already non-zero: one correction bit
        corrections.push_back(static_cast<uint8_t>(a & 1));
        continue;
      }
      flush_eobrun();
      sink_.symbol(1, slot, (run << 4) | 1);
      sink_.bits(b[zigzag_to_natural[k]] < 0 ? 0 : 1, 1);
      for (uint8_t bit : corrections) sink_.bits(bit, 1);
      corrections.clear();
      run = 0;
    }
    if (run > 0 || !corrections.empty()) {
      eob_corrections_.insert(eob_corrections_.end(), corrections.begin(), corrections.end());
      add_to_eobrun(slot);
    }
  }

  const ScanJob& job_;
  SymbolSink& sink_;
  std::vector<int> predictors_;
  int eobrun_ = 0;
  int eob_slot_ = 0;
  std::vector<uint8_t> eob_corrections_;
};

}  // namespace

void code_scan(const ScanJob& job, SymbolSink& sink) {
  if (job.components.empty()) throw std::invalid_argument("scan without components");
  if (job.progressive && (job.Al < 0 || job.Al > 15)) throw std::invalid_argument("Al above 15");
  Coder(job, sink).run();
}

}  // namespace tarnel::testing
