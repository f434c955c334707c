// Whole-program test helpers: decode a builder-made datastream with the tarnel binary, read the
// BMP, GIF or Targa file it wrote, and model the images whose decoded values are known exactly.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "e2e/image_files.h"
#include "e2e/run_tarnel.h"
#include "jpeg_builder.h"

namespace tarnel::testing {
// The helpers of the output-format suites, in a namespace of their own so that no other suite's
// helper can ever share a name with them.
namespace outputs {

using namespace gif_reading;
// The image kit's names, as this namespace had them before the kit was shared.
using testing::BmpFile;
using testing::gif_colors;
using testing::parse_bmp;
using testing::Picture;
using testing::read_gif;

// One run of the program on `jpeg` ("in.jpg") writing "out" with the given switches.
struct Decoded {
  RunResult run;
  Bytes file;  // the output file; empty when none was written
};

inline Decoded decode(const Bytes& jpeg, const std::vector<std::string>& switches,
                      const std::vector<std::pair<std::string, Bytes>>& extra_files = {}) {
  ScratchDir dir;
  write_file(dir / "in.jpg", jpeg);
  for (const auto& [name, bytes] : extra_files) write_file(dir / name, bytes);
  std::vector<std::string> args = switches;
  args.push_back("in.jpg");
  args.push_back("out");
  Decoded d;
  d.run = run_tarnel(args, dir);
  if (std::filesystem::exists(dir / "out")) d.file = read_file(dir / "out");
  return d;
}

// Largest and mean absolute difference over all samples of two pictures of one geometry.
struct Difference {
  int largest = 0;
  double mean = 0;
};
inline Difference difference(const Picture& a, const Picture& b) {
  Difference d;
  EXPECT_EQ(a.width, b.width);
  EXPECT_EQ(a.height, b.height);
  EXPECT_EQ(a.channels, b.channels);
  if (a.samples.size() != b.samples.size() || a.samples.empty()) return d;
  double sum = 0;
  for (size_t i = 0; i < a.samples.size(); ++i) {
    int e = std::abs(int{a.samples[i]} - int{b.samples[i]});
    d.largest = std::max(d.largest, e);
    sum += e;
  }
  d.mean = sum / static_cast<double>(a.samples.size());
  return d;
}

// ---- Images whose decoded samples are known exactly ----------------------------------------
//
// Every block holds only its DC coefficient, so every block decodes to a flat square: with the
// dequantized value p = DC × q, the accurate, floating-point and reduced-size routines give
// (p + 4) >> 3 + 128 ((4p + 16) >> 5 is the same number) and the fast integer routine, whose table
// entry is 4q and which adds no rounding term, gives p >> 3 + 128, both clamped to 0..255.
// q = 4, DC = -1: 128 from the first group, 127 from the fast routine.

inline int flat_sample(int dc, int q, bool fast_routine) {
  int p = dc * q;
  int v = fast_routine ? p >> 3 : (p + 4) >> 3;
  return std::clamp(v + 128, 0, 255);
}

// YCbCr to RGB in the fixed-point form of the colour converter: 16 fraction bits, one rounding
// shift, green's two terms added before it.
inline std::array<uint8_t, 3> ycc_to_rgb(int y, int cb, int cr) {
  int x_cb = cb - 128, x_cr = cr - 128;
  int red = (91881 * x_cr + 32768) >> 16;
  int blue = (116130 * x_cb + 32768) >> 16;
  int green = (-22554 * x_cb + 32768 - 46802 * x_cr) >> 16;
  auto clamp = [](int v) { return static_cast<uint8_t>(std::clamp(v, 0, 255)); };
  return {clamp(y + red), clamp(y + green), clamp(y + blue)};
}

// A DC-only datastream: every component uses one quantization table of all `q`, and block
// (bx, by) of component c holds dc(c, bx, by).
struct DcImage {
  JpegPlan spec;
  int q = 1;
  std::function<int(int, int, int)> dc;
  Bytes bytes;
};

inline DcImage make_dc_image(JpegPlan spec, int q, std::function<int(int, int, int)> dc) {
  QuantTableDef table;
  table.values.fill(static_cast<uint16_t>(q));
  for (auto& slot : spec.quant_tables) slot = table;
  Coefficients coefs;
  for (int c = 0; c < static_cast<int>(spec.components.size()); ++c) {
    ComponentGeometry g = component_geometry(spec, c);
    std::vector<Block> blocks;
    for (int by = 0; by < g.height_blocks; ++by) {
      for (int bx = 0; bx < g.width_blocks; ++bx) {
        Block b{};
        b[0] = static_cast<int16_t>(dc(c, bx, by));
        blocks.push_back(b);
      }
    }
    coefs.push_back(blocks);
  }
  DcImage img{spec, q, dc, build_jpeg(spec, coefs).bytes};
  return img;
}

// The IDCT output size of a component: the scaled block size, doubled while the component's
// lower sampling leaves room, up to 8. 4:2:0 at 1/2: luminance 4, chroma 8 (the full-size
// routine, so -dct applies to the chroma only).
inline int block_output_size(const JpegPlan& s, int c, int scale) {
  const ComponentPlan& cs = s.components[static_cast<size_t>(c)];
  const int n = 8 / scale;
  int size = n;
  while (size < 8 && cs.h * size * 2 <= s.max_h() * n && cs.v * size * 2 <= s.max_v() * n) {
    size *= 2;
  }
  return size;
}

// The decoded picture of a DC-only image at `scale` (1, 2, 4 or 8 for 1/1 .. 1/8) with replicate
// upsampling (or none needed), gray or RGB output. An output pixel at x lies in block
// x / (max_h × scaled block size / h) of a component: luminance blocks are 8 / scale pixels
// wide, chroma blocks of half horizontal sampling twice that, whatever size the IDCT made them.
inline Picture expected_dc_picture(const DcImage& img, int scale, bool fast_method, bool gray) {
  const JpegPlan& s = img.spec;
  const int n = 8 / scale;
  Picture p;
  p.width = (s.width + scale - 1) / scale;
  p.height = (s.height + scale - 1) / scale;
  p.channels = gray ? 1 : 3;
  const int H = s.max_h(), V = s.max_v();
  for (int y = 0; y < p.height; ++y) {
    for (int x = 0; x < p.width; ++x) {
      int v[3] = {128, 128, 128};
      for (int c = 0; c < (gray ? 1 : 3); ++c) {
        const ComponentPlan& cs = s.components[static_cast<size_t>(c)];
        int bx = x / (H * n / cs.h), by = y / (V * n / cs.v);
        bool fast_routine = fast_method && block_output_size(s, c, scale) == 8;
        v[c] = flat_sample(img.dc(c, bx, by), img.q, fast_routine);
      }
      if (gray) {
        p.samples.push_back(static_cast<uint8_t>(v[0]));
      } else if (s.components.size() == 1) {
        p.samples.insert(p.samples.end(), 3, static_cast<uint8_t>(v[0]));
      } else {
        auto rgb = ycc_to_rgb(v[0], v[1], v[2]);
        p.samples.insert(p.samples.end(), rgb.begin(), rgb.end());
      }
    }
  }
  return p;
}

// Reports the first few differing pixels of two pictures; true when they are equal.
inline ::testing::AssertionResult same_picture(const Picture& got, const Picture& want) {
  if (got.width != want.width || got.height != want.height || got.channels != want.channels) {
    return ::testing::AssertionFailure()
           << "geometry " << got.width << "x" << got.height << "x" << got.channels << ", expected "
           << want.width << "x" << want.height << "x" << want.channels;
  }
  int shown = 0;
  auto result = ::testing::AssertionSuccess();
  bool ok = true;
  for (int y = 0; y < got.height && shown < 5; ++y) {
    for (int x = 0; x < got.width && shown < 5; ++x) {
      const uint8_t *g = got.at(x, y), *w = want.at(x, y);
      if (!std::equal(g, g + got.channels, w)) {
        if (ok) result = ::testing::AssertionFailure();
        ok = false;
        result << "pixel (" << x << ", " << y << "):";
        for (int k = 0; k < got.channels; ++k) result << " " << int{g[k]};
        result << " expected";
        for (int k = 0; k < got.channels; ++k) result << " " << int{w[k]};
        result << "\n";
        ++shown;
      }
    }
  }
  return result;
}

}  // namespace outputs
}  // namespace tarnel::testing
