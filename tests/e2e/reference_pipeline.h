// An independent, whole-plane model of the decoder's output for full-size images: the accurate
// integer inverse DCT, upsampling (smooth triangle filters for 2:1, replication otherwise) and
// colour conversion, written from the formulas rather than the row-by-row machinery, so that it
// checks the buffering (row groups, context rows, image edges) of the real pipeline.
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

#include "e2e/image_files.h"
#include "jpeg_builder.h"

namespace tarnel::testing {
// Each test suite keeps its helpers in a namespace of its own, so that two suites can never
// link different definitions under one name.
namespace e2e {

// The kit's picture and BMP reader under the names this namespace had (the samples are in
// `samples`).
using ReferenceImage = Picture;
using testing::read_bmp_pixels;

struct ReferenceOptions {
  bool smooth = true;
  bool grayscale = false;
  bool rgb_file = false;  // the file's components are R, G, B (no colour transform)
};

inline int clamp255(int v) {
  return v < 0 ? 0 : (v > 255 ? 255 : v);
}

// The IDCT's clamping: v + 128 clamped for v in -512..511; values beyond wrap modulo 1024.
inline int idct_clamp(int32_t v) {
  int x = static_cast<int>(v & 1023);
  if (x < 128) return x + 128;
  if (x < 512) return 255;
  if (x < 896) return 0;
  return x - 896;
}

// The accurate integer IDCT of one block, from its fixed-point definition.
inline void reference_accurate_idct(const Block& coef, const std::array<uint16_t, 64>& quant,
                                    uint8_t* out, int stride) {
  auto butterfly = [](const int32_t x[8], int32_t y[8]) {
    int32_t z1 = (x[2] + x[6]) * 4433;
    int32_t e2 = z1 + x[6] * -15137, e3 = z1 + x[2] * 6270;
    int32_t e0 = (x[0] + x[4]) * 8192, e1 = (x[0] - x[4]) * 8192;
    int32_t s10 = e0 + e3, s13 = e0 - e3, s11 = e1 + e2, s12 = e1 - e2;
    int32_t o0 = x[7], o1 = x[5], o2 = x[3], o3 = x[1];
    int32_t a = o0 + o3, b = o1 + o2, c = o0 + o2, d = o1 + o3;
    int32_t z5 = (c + d) * 9633;
    o0 *= 2446, o1 *= 16819, o2 *= 25172, o3 *= 12299;
    a *= -7373, b *= -20995, c *= -16069, d *= -3196;
    c += z5, d += z5;
    o0 += a + c, o1 += b + d, o2 += b + c, o3 += a + d;
    y[0] = s10 + o3, y[7] = s10 - o3, y[1] = s11 + o2, y[6] = s11 - o2;
    y[2] = s12 + o1, y[5] = s12 - o1, y[3] = s13 + o0, y[4] = s13 - o0;
  };
  int32_t work[64];
  for (int c = 0; c < 8; ++c) {
    int32_t x[8], y[8];
    for (int k = 0; k < 8; ++k) x[k] = static_cast<int16_t>(coef[k * 8 + c] * quant[k * 8 + c]);
    butterfly(x, y);
    for (int k = 0; k < 8; ++k) work[k * 8 + c] = static_cast<int16_t>((y[k] + 1024) >> 11);
  }
  for (int r = 0; r < 8; ++r) {
    int32_t x[8], y[8];
    for (int k = 0; k < 8; ++k) x[k] = work[r * 8 + k];
    butterfly(x, y);
    for (int k = 0; k < 8; ++k)
      out[r * stride + k] = static_cast<uint8_t>(idct_clamp((y[k] + 131072) >> 18));
  }
}

struct Plane {
  int width = 0, height = 0;  // allocated size
  std::vector<uint8_t> s;
  uint8_t at(int x, int y) const { return s[static_cast<size_t>(y) * width + x]; }
};

inline Plane upsample_plane(const Plane& in, int sampled_w, int sampled_h, int hr, int vr,
                            bool smooth, int out_w, int out_h) {
  Plane out;
  out.width = out_w;
  out.height = out_h;
  out.s.assign(static_cast<size_t>(out_w) * out_h, 0);
  auto set = [&](int x, int y, int v) {
    if (x < out_w && y < out_h) out.s[static_cast<size_t>(y) * out_w + x] = static_cast<uint8_t>(v);
  };
  int w = sampled_w;
  auto row_clamp = [&](int y) { return std::clamp(y, 0, sampled_h - 1); };
  if (hr == 2 && vr == 1 && smooth && w > 2) {
    for (int y = 0; y < out_h; ++y) {
      auto s = [&](int k) { return static_cast<int>(in.at(k, y)); };
      set(0, y, s(0));
      set(1, y, (3 * s(0) + s(1) + 2) >> 2);
      for (int k = 1; k <= w - 2; ++k) {
        set(2 * k, y, (3 * s(k) + s(k - 1) + 1) >> 2);
        set(2 * k + 1, y, (3 * s(k) + s(k + 1) + 2) >> 2);
      }
      set(2 * w - 2, y, (3 * s(w - 1) + s(w - 2) + 1) >> 2);
      set(2 * w - 1, y, s(w - 1));
    }
  } else if (hr == 2 && vr == 2 && smooth && w > 2) {
    for (int i = 0; 2 * i < out_h; ++i) {
      for (int half = 0; half < 2; ++half) {
        int far = row_clamp(half == 0 ? i - 1 : i + 1);
        auto c = [&](int k) { return 3 * in.at(k, i) + in.at(k, far); };
        int y = 2 * i + half;
        set(0, y, (4 * c(0) + 8) >> 4);
        set(1, y, (3 * c(0) + c(1) + 7) >> 4);
        for (int k = 1; k <= w - 2; ++k) {
          set(2 * k, y, (3 * c(k) + c(k - 1) + 8) >> 4);
          set(2 * k + 1, y, (3 * c(k) + c(k + 1) + 7) >> 4);
        }
        set(2 * w - 2, y, (3 * c(w - 1) + c(w - 2) + 8) >> 4);
        set(2 * w - 1, y, (4 * c(w - 1) + 7) >> 4);
      }
    }
  } else {
    for (int y = 0; y < out_h; ++y) {
      for (int x = 0; x < out_w; ++x) set(x, y, in.at(x / hr, y / vr));
    }
  }
  return out;
}

// Full-size output of a decoder that received `coefficients` (real-size grids, already reduced
// to what the scans carried) for the frame `plan`.
inline Picture reference_output(const JpegPlan& plan, const Coefficients& coefficients,
                                const ReferenceOptions& options) {
  const int n = static_cast<int>(plan.components.size());
  const int hmax = plan.max_h(), vmax = plan.max_v();
  std::vector<Plane> full(static_cast<size_t>(n));
  int used = options.grayscale ? 1 : n;
  for (int ci = 0; ci < used; ++ci) {
    const auto& comp = plan.components[ci];
    ComponentGeometry g = component_geometry(plan, ci);
    Plane p;
    p.width = g.width_blocks * 8;
    p.height = g.height_blocks * 8;
    p.s.assign(static_cast<size_t>(p.width) * p.height, 0);
    auto quant = quant_table_for(plan, comp.quant_slot).values;
    const auto& blocks = coefficients[ci];
    for (int by = 0; by < g.height_blocks; ++by) {
      for (int bx = 0; bx < g.width_blocks; ++bx) {
        const Block& b = blocks[static_cast<size_t>(by) * g.width_blocks + bx];
        reference_accurate_idct(b, quant, &p.s[static_cast<size_t>(by) * 8 * p.width + bx * 8],
                                p.width);
      }
    }
    full[ci] = upsample_plane(p, g.width_samples, g.height_samples, hmax / comp.h, vmax / comp.v,
                              options.smooth, plan.width, plan.height);
  }
  Picture img;
  img.width = plan.width;
  img.height = plan.height;
  img.channels = (options.grayscale || n == 1) ? 1 : 3;
  img.samples.resize(static_cast<size_t>(img.width) * img.height * img.channels);
  for (int y = 0; y < img.height; ++y) {
    for (int x = 0; x < img.width; ++x) {
      size_t o = (static_cast<size_t>(y) * img.width + x) * img.channels;
      size_t k = static_cast<size_t>(y) * img.width + x;
      if (img.channels == 1) {
        img.samples[o] = full[0].s[k];
      } else if (options.rgb_file) {
        for (int c = 0; c < 3; ++c) img.samples[o + c] = full[c].s[k];
      } else {
        int Y = full[0].s[k], cb = full[1].s[k] - 128, cr = full[2].s[k] - 128;
        int r = (91881 * cr + 32768) >> 16;
        int b = (116130 * cb + 32768) >> 16;
        int g = (-22554 * cb + 32768 + -46802 * cr) >> 16;
        img.samples[o] = static_cast<uint8_t>(clamp255(Y + r));
        img.samples[o + 1] = static_cast<uint8_t>(clamp255(Y + g));
        img.samples[o + 2] = static_cast<uint8_t>(clamp255(Y + b));
      }
    }
  }
  return img;
}

}  // namespace e2e
}  // namespace tarnel::testing
