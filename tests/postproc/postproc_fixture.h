// Shared set-up for the post-processing tests: an image geometry on a test decoder, sample
// planes held by the test, and an independent reference of the smooth 2x2 filter.
#pragma once

#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <utility>
#include <vector>

#include "core/modules.h"
#include "memory/memory_manager.h"
#include "testing.h"

namespace tarnel::testing {

struct Geometry {
  int width;
  int height;
  std::vector<std::pair<int, int>> sampling;  // (h, v) per component
  ColorSpace in = ColorSpace::YCbCr;
  ColorSpace out = ColorSpace::RGB;
  int scale_denominator = 1;
  bool smooth = false;
  bool quantize = false;
};

// Fills in what header reading, the input controller and master control would have set: frame,
// components, output size, block counts and the clamping table.
inline void set_geometry(TestDecoder& t, const Geometry& g) {
  Decompressor& d = t.d;
  d.frame_width = static_cast<Dimension>(g.width);
  d.frame_height = static_cast<Dimension>(g.height);
  d.component_count = static_cast<int16_t>(g.sampling.size());
  d.file_color_space = g.in;
  d.output_color_space = g.out;
  d.scale_numerator = 1;
  d.scale_denominator = static_cast<uint16_t>(g.scale_denominator);
  d.smooth_upsampling = g.smooth;
  d.quantize = g.quantize;
  d.components = alloc_small_array<ComponentInfo>(d, POOL_IMAGE, g.sampling.size());
  d.max_h_sampling = d.max_v_sampling = 1;
  for (size_t i = 0; i < g.sampling.size(); ++i) {
    ComponentInfo& c = d.components[i];
    c.index = static_cast<int16_t>(i);
    c.h_sampling = static_cast<int16_t>(g.sampling[i].first);
    c.v_sampling = static_cast<int16_t>(g.sampling[i].second);
    c.needed = true;
    d.max_h_sampling = std::max(d.max_h_sampling, c.h_sampling);
    d.max_v_sampling = std::max(d.max_v_sampling, c.v_sampling);
  }
  for (size_t i = 0; i < g.sampling.size(); ++i) {
    ComponentInfo& c = d.components[i];
    c.width_blocks =
        static_cast<Dimension>(ceil_divide(g.width * c.h_sampling, d.max_h_sampling * 8));
    c.height_blocks =
        static_cast<Dimension>(ceil_divide(g.height * c.v_sampling, d.max_v_sampling * 8));
  }
  d.total_block_rows = static_cast<Dimension>(ceil_divide(g.height, d.max_v_sampling * 8));
  d.api_state = STATE_READY;
  compute_output_size(d);
  build_range_limit(d);
}

// A plane of rows owned by the test, with `margin` spare rows above and below whose row
// pointers are reachable at negative indexes and past the end, for context rows.
struct Plane {
  Plane(int width, int rows, int margin = 0)
      : width(width),
        rows(rows),
        data(static_cast<size_t>(width) * rows),
        pointers(static_cast<size_t>(rows) + 2 * margin),
        margin(margin) {
    for (int i = 0; i < rows; ++i) pointers[margin + i] = row(i);
  }
  Sample* row(int i) { return data.data() + static_cast<size_t>(i) * width; }
  SampleArray array() { return pointers.data() + margin; }
  int width;
  int rows;
  std::vector<Sample> data;
  std::vector<SampleRow> pointers;
  int margin;
};

// Smooth 2x upsampling of a whole plane, written pixel by pixel: output (2i + a, 2k + b) weighs
// the nearest input sample 9, its horizontal and vertical neighbours on that side 3 each and the
// diagonal one 1, rounding with 8 in even and 7 in odd columns; neighbours beyond the edges are
// the edge samples themselves.
inline std::vector<std::vector<int>> reference_smooth_2x2(const std::vector<std::vector<int>>& s) {
  const int h = static_cast<int>(s.size());
  const int w = static_cast<int>(s[0].size());
  std::vector<std::vector<int>> o(2 * h, std::vector<int>(2 * w));
  for (int y = 0; y < 2 * h; ++y) {
    const int i = y / 2;
    const int ni = std::clamp(y % 2 == 0 ? i - 1 : i + 1, 0, h - 1);
    for (int x = 0; x < 2 * w; ++x) {
      const int k = x / 2;
      const int nk = std::clamp(x % 2 == 0 ? k - 1 : k + 1, 0, w - 1);
      const int sum = 9 * s[i][k] + 3 * s[i][nk] + 3 * s[ni][k] + s[ni][nk];
      o[y][x] = (sum + (x % 2 == 0 ? 8 : 7)) >> 4;
    }
  }
  return o;
}

using Rows = std::vector<std::vector<int>>;

// A colour converter that records the upsampled planes it is given, row by row.
struct CapturingConverter {
  ColorConverter pub;
  std::vector<Rows> planes;  // per component, every converted row (empty when absent)
  std::vector<SampleArray> last_input;
  int calls = 0;
};
inline CapturingConverter* capture = nullptr;

inline void capture_rows(Decompressor& d, SampleImage input, Dimension row_offset,
                         SampleArray output, int row_total) {
  ++capture->calls;
  capture->last_input.assign(input, input + d.component_count);
  for (int r = 0; r < row_total; ++r) {
    for (int ci = 0; ci < d.component_count; ++ci) {
      std::vector<int> row;
      if (input[ci] != nullptr) {
        row.assign(input[ci][row_offset + r], input[ci][row_offset + r] + d.scaled_width);
      }
      capture->planes[ci].push_back(row);
    }
    output[r][0] = static_cast<Sample>(r);
  }
}

// A repeatable pseudo-random sample sequence.
struct SampleNoise {
  uint32_t state = 12345;
  Sample next() {
    state = state * 1103515245u + 12345u;
    return static_cast<Sample>(state >> 16);
  }
};

}  // namespace tarnel::testing
