// Small helpers shared by the quantizer tests: owned sample rows and a quantizer set-up.
#pragma once

#include <string>
#include <vector>

#include "core/decompressor.h"
#include "core/modules.h"
#include "testing.h"

namespace tarnel::testing {

// A block of rows owned by the test, usable as a SampleArray.
struct Rows {
  Rows(int count, size_t width) : data(count, std::vector<Sample>(width)), pointers(count) {
    for (int i = 0; i < count; ++i) pointers[i] = data[i].data();
  }
  explicit Rows(std::vector<std::vector<Sample>> rows) : data(std::move(rows)) {
    for (auto& r : data) pointers.push_back(r.data());
  }
  SampleArray get() { return pointers.data(); }
  std::vector<Sample>& operator[](int i) { return data[i]; }

  std::vector<std::vector<Sample>> data;
  std::vector<SampleRow> pointers;
};

// Output settings as master control leaves them before creating a quantizer.
inline void set_output(TestDecoder& t, ColorSpace space, int components, int width, int target,
                       DitherMode dither) {
  t.d.output_color_space = space;
  t.d.output_color_components = static_cast<int16_t>(components);
  t.d.scaled_width = static_cast<Dimension>(width);
  t.d.color_target = static_cast<int16_t>(target);
  t.d.dither = dither;
  t.d.quantize = true;
  build_range_limit(t.d);
}

// Runs one pass of the current quantizer over `input`, returning the index rows.
inline std::vector<std::vector<Sample>> run_pass(TestDecoder& t, Rows& input) {
  Rows out(static_cast<int>(input.data.size()), t.d.scaled_width);
  t.d.color_quantizer->begin_pass(t.d, false);
  t.d.color_quantizer->quantize_rows(t.d, input.get(), out.get(),
                                     static_cast<int>(input.data.size()));
  t.d.color_quantizer->end_pass(t.d);
  return out.data;
}

}  // namespace tarnel::testing
