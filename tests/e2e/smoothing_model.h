// A whole-plane model of block smoothing, for checking the output of progressive files whose
// low-frequency AC coefficients are incomplete. It works on the coefficients a decoder holds
// (real-size grids, as from expected_coefficients_after) and the record of which bits arrived,
// and hands the smoothed copies to reference_output, so the pixels come from the same
// independent IDCT, upsampling and colour model as every other whole-program check.
//
// The rule, per block of a component whose low-frequency coefficients are incomplete: the DC
// values of the block and its eight neighbours (neighbours beyond the component's edges replaced
// by the block's own row or column) give estimates for AC01, AC10, AC20, AC11 and AC02; an
// estimate replaces a coefficient only while it is still zero and has not arrived complete.
// Example: quantization values 16 at positions 0 and 1, left DC 10, right DC 2, AC01 not sent:
// num = 36 x 16 x (10 - 2) = 4608 and AC01 = (16 x 128 + 4608) / (16 x 256) = 1.
#pragma once

#include <algorithm>
#include <array>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <vector>

#include "e2e/reference_pipeline.h"
#include "jpeg_builder.h"

namespace tarnel::testing {
namespace progressive_e2e {

// Per component (frame order) and zigzag position: the Al of the last scan that carried the
// coefficient, -1 when none has. Kept as the decoder keeps it: each scan that starts overwrites
// the entries of its band, in order or not.
using Progress = std::vector<std::array<int, 64>>;

inline Progress progress_after(const JpegPlan& plan, const std::vector<ScanPlan>& scans) {
  Progress p(plan.components.size());
  for (auto& row : p) row.fill(-1);
  for (const ScanPlan& s : scans) {
    int last = s.Ss == 0 ? 0 : s.Se;
    for (int c : s.components) {
      for (int k = s.Ss; k <= last && k < 64; ++k) p.at(static_cast<size_t>(c))[k] = s.Al;
    }
  }
  return p;
}

// The five smoothed coefficients: zigzag position k = 1..5 is natural position
// kSmoothedNatural[k].
inline constexpr int kSmoothedNatural[6] = {0, 1, 8, 16, 9, 2};
// Natural positions of the quantization values the estimates use (Q00 first).
inline constexpr int kSmoothingQuantPositions[6] = {0, 1, 8, 16, 9, 2};

// Whether an output pass over a file in this state is smoothed: a progressive frame, every
// component with DC data and non-zero quantization values at the six positions, and some
// component with one of AC01..AC02 not yet complete.
inline bool smoothing_applies(const JpegPlan& plan, const Progress& progress) {
  if (!plan.progressive()) return false;
  bool incomplete = false;
  for (size_t c = 0; c < plan.components.size(); ++c) {
    auto q = quant_table_for(plan, plan.components[c].quant_slot).values;
    for (int pos : kSmoothingQuantPositions) {
      if (q[pos] == 0) return false;
    }
    if (progress[c][0] < 0) return false;
    for (int k = 1; k <= 5; ++k) {
      if (progress[c][k] != 0) incomplete = true;
    }
  }
  return incomplete;
}

// The estimate num / (256 x q) rounded to the nearest integer, halves away from zero; when only
// the high bits have arrived (al > 0) its magnitude stays below 2^al. With al = 1 an estimate
// of 5 becomes 1; with al = -1 it stays 5.
inline int16_t smoothing_estimate(int64_t num, int64_t q, int al) {
  int64_t magnitude = (q * 128 + std::llabs(num)) / (q * 256);
  if (al > 0 && magnitude >= (int64_t{1} << al)) magnitude = (int64_t{1} << al) - 1;
  if (magnitude * q * 256 > INT32_MAX) throw std::logic_error("estimate beyond 32 bits");
  return static_cast<int16_t>(num < 0 ? -magnitude : magnitude);
}

// The blocks an output pass transforms: a copy of `held` with the estimates filled in where the
// rule allows. Applies the rule unconditionally (callers ask smoothing_applies first); a
// coefficient whose divisor is 0 is left alone.
inline Coefficients smoothed_coefficients(const JpegPlan& plan, const Coefficients& held,
                                          const Progress& progress) {
  Coefficients out = held;
  for (size_t c = 0; c < plan.components.size(); ++c) {
    ComponentGeometry g = component_geometry(plan, static_cast<int>(c));
    auto q = quant_table_for(plan, plan.components[c].quant_slot).values;
    const std::vector<Block>& in = held[c];
    auto dc = [&](int x, int y) -> int16_t {
      x = std::clamp(x, 0, g.width_blocks - 1);
      y = std::clamp(y, 0, g.height_blocks - 1);
      return in[static_cast<size_t>(y) * g.width_blocks + x][0];
    };
    for (int y = 0; y < g.height_blocks; ++y) {
      for (int x = 0; x < g.width_blocks; ++x) {
        // The neighbourhood, named by keypad position: 1 2 3 above, 4 5 6 here, 7 8 9 below.
        int d1 = dc(x - 1, y - 1), d2 = dc(x, y - 1), d3 = dc(x + 1, y - 1);
        int d4 = dc(x - 1, y), d5 = dc(x, y), d6 = dc(x + 1, y);
        int d7 = dc(x - 1, y + 1), d8 = dc(x, y + 1), d9 = dc(x + 1, y + 1);
        // Weight and 16-bit DC combination of each estimate, by zigzag position 1..5.
        const int weight[6] = {0, 36, 36, 9, 5, 9};
        const int16_t combination[6] = {
            0,
            static_cast<int16_t>(d4 - d6),
            static_cast<int16_t>(d2 - d8),
            static_cast<int16_t>(d2 + d8 - 2 * d5),
            static_cast<int16_t>(d1 - d3 - d7 + d9),
            static_cast<int16_t>(d4 + d6 - 2 * d5),
        };
        Block& b = out[c][static_cast<size_t>(y) * g.width_blocks + x];
        for (int k = 1; k <= 5; ++k) {
          int al = progress[c][k];
          int pos = kSmoothedNatural[k];
          if (al == 0 || b[pos] != 0 || q[pos] == 0) continue;
          int64_t num = int64_t{weight[k]} * q[0] * combination[k];
          b[pos] = smoothing_estimate(num, q[pos], al);
        }
      }
    }
  }
  return out;
}

// The decoder's full-size output for a file whose scans left `held` and `progress`.
inline Picture expected_output(const JpegPlan& plan, const Coefficients& held,
                               const Progress& progress,
                               const e2e::ReferenceOptions& options = {}) {
  if (!smoothing_applies(plan, progress)) return e2e::reference_output(plan, held, options);
  return e2e::reference_output(plan, smoothed_coefficients(plan, held, progress), options);
}

}  // namespace progressive_e2e
}  // namespace tarnel::testing
