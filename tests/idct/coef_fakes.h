// Test doubles around the coefficient controller: frame and scan geometry as the input side
// computes it, an entropy decoder that writes tagged blocks and can suspend, an input controller
// that counts its calls, and an IDCT routine that records where each block went.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <tuple>
#include <vector>

#include "core/modules.h"
#include "entropy/huffman.h"
#include "idct/coef_controller_private.h"
#include "memory/memory_manager.h"
#include "testing.h"

namespace tarnel::testing {

// One recorded IDCT call: component index, the block's tag (its DC coefficient), the output row
// and column of its top-left sample, and the block as given.
struct IdctCall {
  int component;
  int tag;
  int row;
  int column;
  std::vector<Coef> block;
  bool operator<(const IdctCall& o) const {
    return std::tie(component, row, column, tag) < std::tie(o.component, o.row, o.column, o.tag);
  }
};

class CoefFixture {
 public:
  // Sets up the frame: one (h, v) sampling pair per component, every component needed, output
  // block size 8, and the fakes installed.
  void frame(int width, int height, const std::vector<std::pair<int, int>>& sampling,
             bool progressive) {
    Decompressor& d = t.d;
    d.frame_width = static_cast<Dimension>(width);
    d.frame_height = static_cast<Dimension>(height);
    d.component_count = static_cast<int16_t>(sampling.size());
    d.progressive = progressive;
    d.components = alloc_small_array<ComponentInfo>(d, POOL_IMAGE, sampling.size());
    int max_h = 1, max_v = 1;
    for (auto [h, v] : sampling) {
      max_h = std::max(max_h, h);
      max_v = std::max(max_v, v);
    }
    d.max_h_sampling = static_cast<int16_t>(max_h);
    d.max_v_sampling = static_cast<int16_t>(max_v);
    d.total_block_rows = static_cast<Dimension>(ceil_divide(height, 8 * max_v));
    for (size_t ci = 0; ci < sampling.size(); ++ci) {
      ComponentInfo& c = d.components[ci];
      c.index = static_cast<int16_t>(ci);
      c.h_sampling = static_cast<int16_t>(sampling[ci].first);
      c.v_sampling = static_cast<int16_t>(sampling[ci].second);
      c.width_blocks = static_cast<Dimension>(ceil_divide(width * c.h_sampling, 8 * max_h));
      c.height_blocks = static_cast<Dimension>(ceil_divide(height * c.v_sampling, 8 * max_v));
      c.block_output_size = 8;
      c.needed = true;
    }
    build_range_limit(d);
    inverse_dct.begin_pass = [](Decompressor&) {};
    for (auto& r : inverse_dct.idct_for_component) r = record_idct;
    d.inverse_dct = &inverse_dct;
    entropy.pub.read_mcu = fake_read_mcu;
    entropy.pub.read_mcus = read_mcus_one_by_one;
    d.entropy_decoder = &entropy.pub;
    input.pub.absorb_input = fake_absorb_input;
    input.pub.end_input_pass = fake_end_input_pass;
    d.input_controller = &input.pub;
    current = this;
    // Output buffers: v x 8 rows per component, one spare block column either side of the
    // widest use so stray writes would show.
    output_rows.resize(sampling.size());
    storage.resize(sampling.size());
    for (size_t ci = 0; ci < sampling.size(); ++ci) {
      const ComponentInfo& c = d.components[ci];
      int rows = c.v_sampling * 8;
      storage[ci].assign(static_cast<size_t>(rows), std::vector<Sample>(8 * (c.width_blocks + 4)));
      for (auto& row : storage[ci]) output_rows[ci].push_back(row.data());
      arrays.push_back(output_rows[ci].data());
    }
  }

  // The MCU geometry of a scan over the given components, as the input controller sets it.
  void scan(const std::vector<int>& members) {
    Decompressor& d = t.d;
    d.scan_component_count = static_cast<int16_t>(members.size());
    d.blocks_per_mcu = 0;
    for (size_t k = 0; k < members.size(); ++k) {
      ComponentInfo& c = d.components[members[k]];
      d.scan_components[k] = &c;
      if (members.size() == 1) {
        d.mcus_per_row = c.width_blocks;
        c.mcu_width = c.mcu_height = c.mcu_blocks = 1;
        c.edge_mcu_width = 1;
        int rem = c.height_blocks % c.v_sampling;
        c.edge_mcu_height = static_cast<int16_t>(rem == 0 ? c.v_sampling : rem);
      } else {
        d.mcus_per_row = static_cast<Dimension>(ceil_divide(d.frame_width, 8 * d.max_h_sampling));
        c.mcu_width = c.h_sampling;
        c.mcu_height = c.v_sampling;
        c.mcu_blocks = static_cast<int16_t>(c.mcu_width * c.mcu_height);
        int wrem = c.width_blocks % c.mcu_width, hrem = c.height_blocks % c.mcu_height;
        c.edge_mcu_width = static_cast<int16_t>(wrem == 0 ? c.mcu_width : wrem);
        c.edge_mcu_height = static_cast<int16_t>(hrem == 0 ? c.mcu_height : hrem);
      }
      c.mcu_sample_width = static_cast<int16_t>(c.mcu_width * c.block_output_size);
      d.blocks_per_mcu = static_cast<int16_t>(d.blocks_per_mcu + c.mcu_blocks);
    }
  }

  CoefControllerState& state() { return coef_state(t.d); }
  SampleImage output() { return arrays.data(); }

  // Finds which component's output row a recorded pointer is.
  std::pair<int, int> locate(SampleRow row) const {
    for (size_t ci = 0; ci < output_rows.size(); ++ci) {
      for (size_t r = 0; r < output_rows[ci].size(); ++r) {
        if (output_rows[ci][r] == row) return {static_cast<int>(ci), static_cast<int>(r)};
      }
    }
    return {-1, -1};
  }

  TestDecoder t;
  InverseDct inverse_dct{};
  std::vector<IdctCall> calls;

  // Entropy decoder: every successfully decoded MCU n (from 0) gives block b the tag
  // 16 x (n + 1) + b in its DC position. `suspend_at` makes call number k (from 0) return false
  // once.
  struct Entropy {
    EntropyDecoder pub;
    int decoded;
    int calls;
    int suspend_at;
    bool zeroed_on_entry;  // every block handed over was zero when read_mcu was called
  } entropy{{}, 0, 0, -1, true};

  struct Input {
    InputController pub;
    int absorb_calls;
    int end_calls;
    int (*on_absorb)(Decompressor&);  // what absorb_input does; default: consume one row
  } input{{}, 0, 0, nullptr};

  static inline CoefFixture* current = nullptr;

 private:
  static void record_idct(Decompressor&, ComponentInfo& component, const CoefBlock& block,
                          SampleArray rows, Dimension column) {
    auto [ci, row] = current->locate(rows[0]);
    EXPECT_EQ(ci, component.index) << "output rows of another component";
    current->calls.push_back(
        IdctCall{component.index, block[0], row, column, std::vector<Coef>(block, block + 64)});
  }
  static bool fake_read_mcu(Decompressor& d, CoefBlock** blocks) {
    Entropy& e = current->entropy;
    int call = e.calls++;
    if (call == e.suspend_at) {
      for (int b = 0; b < d.blocks_per_mcu; ++b) {  // partly written, up to the block's end
        (*blocks[b])[3] = 77;
        (*blocks[b])[63] = 77;
      }
      return false;
    }
    for (int b = 0; b < d.blocks_per_mcu; ++b) {
      for (int i = 0; i < 64; ++i) {
        if ((*blocks[b])[i] != 0) e.zeroed_on_entry = false;
      }
      (*blocks[b])[0] = static_cast<Coef>(16 * (e.decoded + 1) + b);
      (*blocks[b])[5] = 1;  // a mark away from DC
    }
    ++e.decoded;
    return true;
  }
  static int fake_absorb_input(Decompressor& d) {
    ++current->input.absorb_calls;
    if (current->input.on_absorb != nullptr) return current->input.on_absorb(d);
    return d.coef_controller->absorb_data(d);
  }
  static void fake_end_input_pass(Decompressor&) { ++current->input.end_calls; }

  std::vector<std::vector<std::vector<Sample>>> storage;
  std::vector<std::vector<SampleRow>> output_rows;
  std::vector<SampleArray> arrays;
};

}  // namespace tarnel::testing
