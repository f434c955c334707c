// The vector row kernels against the plain ones, at every level this processor runs, and the
// modules built at each level against the plain modules.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/cpu_features.h"
#include "postproc/row_kernels.h"
#include "postproc_fixture.h"

namespace tarnel {
namespace {

struct ForceLevel {
  explicit ForceLevel(KernelLevel level) : saved(kernel_level_override) {
    kernel_level_override = level;
  }
  ~ForceLevel() { kernel_level_override = saved; }
  KernelLevel saved;
};

// The vector levels this processor runs (none on other architectures).
std::vector<KernelLevel> vector_levels() {
  std::vector<KernelLevel> levels;
  for (KernelLevel l : {KernelLevel::Sse2, KernelLevel::Avx2Bmi2}) {
    if (l <= detected_kernel_level()) levels.push_back(l);
  }
  return levels;
}

const char* level_name(KernelLevel l) {
  return l == KernelLevel::Avx2Bmi2 ? "avx2" : l == KernelLevel::Sse2 ? "sse2" : "scalar";
}

TEST(CpuFeatures, OverrideCapsTheDetectedLevel) {
  EXPECT_EQ(active_kernel_level(), std::min(kernel_level_override, detected_kernel_level()));
  ForceLevel scalar(KernelLevel::Scalar);
  EXPECT_EQ(active_kernel_level(), KernelLevel::Scalar);
  kernel_level_override = KernelLevel::Avx2Bmi2;
  EXPECT_EQ(active_kernel_level(), detected_kernel_level());
#if defined(__x86_64__)
  EXPECT_GE(detected_kernel_level(), KernelLevel::Sse2);
#endif
}

// Rows of every shape that matters for the kernels: random, both extremes, alternating
// extremes (the largest neighbour differences) and a ramp.
enum class Pattern { Random, Zero, Full, Alternating, Ramp };
constexpr Pattern patterns[] = {Pattern::Random, Pattern::Zero, Pattern::Full, Pattern::Alternating,
                                Pattern::Ramp};

std::vector<Sample> make_row(Pattern p, int width, uint32_t seed) {
  std::vector<Sample> row(static_cast<size_t>(width));
  testing::SampleNoise noise{seed};
  for (int j = 0; j < width; ++j) {
    switch (p) {
      case Pattern::Random:
        row[j] = noise.next();
        break;
      case Pattern::Zero:
        row[j] = 0;
        break;
      case Pattern::Full:
        row[j] = 255;
        break;
      case Pattern::Alternating:
        row[j] = (j + seed) % 2 ? 255 : 0;
        break;
      case Pattern::Ramp:
        row[j] = static_cast<Sample>(j * 7 + seed);
        break;
    }
  }
  return row;
}

// Widths through every tail length of every vector step, and a long odd one.
std::vector<int> widths() {
  std::vector<int> w;
  for (int i = 1; i <= 70; ++i) w.push_back(i);
  w.push_back(4001);
  return w;
}

std::string case_name(KernelLevel level, Pattern p, int width) {
  return std::string(level_name(level)) + " pattern " + std::to_string(static_cast<int>(p)) +
         " width " + std::to_string(width);
}

constexpr Sample UNTOUCHED = 0xA5;
constexpr int GUARD = 64;  // bytes after the output that no kernel may write

// Output buffer of `size` bytes plus the guard, all UNTOUCHED.
std::vector<Sample> output(int size) {
  return std::vector<Sample>(static_cast<size_t>(size) + GUARD, UNTOUCHED);
}

// The inputs are vectors of exactly their width, so that a read past the end shows under the
// address sanitizer; the outputs are compared whole, guard included.
TEST(SimdKernels, UpsamplingRowsMatchThePlainCode) {
  const RowKernels& plain = row_kernels_for(KernelLevel::Scalar);
  for (KernelLevel level : vector_levels()) {
    const RowKernels& k = row_kernels_for(level);
    for (Pattern p : patterns) {
      for (int w : widths()) {
        SCOPED_TRACE(case_name(level, p, w));
        // Plain doubling of `w` output samples reads (w + 1) / 2 inputs.
        const auto in = make_row(p, (w + 1) / 2, 7);
        auto want = output(w + 1), got = output(w + 1);
        plain.double_row(in.data(), want.data(), w);
        k.double_row(in.data(), got.data(), w);
        EXPECT_EQ(got, want) << "double_row";
        if (w < 2) continue;  // the smooth methods are used only from 3 samples on
        const auto s = make_row(p, w, 1);
        const auto n = make_row(p == Pattern::Random ? p : Pattern::Alternating, w, 2);
        want = output(2 * w), got = output(2 * w);
        plain.smooth_2x1_row(s.data(), want.data(), w);
        k.smooth_2x1_row(s.data(), got.data(), w);
        EXPECT_EQ(got, want) << "smooth_2x1_row";
        want = output(2 * w), got = output(2 * w);
        plain.smooth_2x2_row(s.data(), n.data(), want.data(), w);
        k.smooth_2x2_row(s.data(), n.data(), got.data(), w);
        EXPECT_EQ(got, want) << "smooth_2x2_row";
      }
    }
  }
}

// Clamp tables and YCbCr tables as master control and the converters build them.
struct Tables {
  Tables() {
    testing::set_geometry(t, {16, 16, {{1, 1}, {1, 1}, {1, 1}}});
    build_ycc_tables(t.d, tables);
  }
  YccContext context() const { return {&tables, t.d.range_limit}; }
  testing::TestDecoder t;
  YccTables tables{};
};

// The input rows of the colour kernels for a pattern and a width: two luminance rows, chroma at
// full width and at half width (for the merged methods). Cb = 0 with Cr = 255 and the reverse
// reach both clamps.
struct ColourRows {
  std::vector<Sample> y0, y1, cb, cr, hcb, hcr;
};

ColourRows colour_rows(Pattern p, int w) {
  const Pattern q = p == Pattern::Zero ? Pattern::Full : p;
  const int half = (w + 1) / 2;
  return {make_row(p, w, 3),    make_row(Pattern::Random, w, 4),
          make_row(p, w, 5),    make_row(q, w, 6),
          make_row(p, half, 5), make_row(q, half, 6)};
}

TEST(SimdKernels, ColourRowsMatchThePlainCode) {
  Tables tables;
  const YccContext c = tables.context();
  const RowKernels& plain = row_kernels_for(KernelLevel::Scalar);
  for (KernelLevel level : vector_levels()) {
    const RowKernels& k = row_kernels_for(level);
    for (Pattern p : patterns) {
      for (int w : widths()) {
        SCOPED_TRACE(case_name(level, p, w));
        const auto& [y0, y1, cb, cr, hcb, hcr] = colour_rows(p, w);
        auto want = output(3 * w), got = output(3 * w);
        plain.ycc_rgb_row(c, y0.data(), cb.data(), cr.data(), want.data(), w);
        k.ycc_rgb_row(c, y0.data(), cb.data(), cr.data(), got.data(), w);
        EXPECT_EQ(got, want) << "ycc_rgb_row";

        want = output(3 * w), got = output(3 * w);
        plain.merged_2x1_row(c, y0.data(), hcb.data(), hcr.data(), want.data(), w);
        k.merged_2x1_row(c, y0.data(), hcb.data(), hcr.data(), got.data(), w);
        EXPECT_EQ(got, want) << "merged_2x1_row";

        auto want1 = output(3 * w), got1 = output(3 * w);
        want = output(3 * w), got = output(3 * w);
        plain.merged_2x2_row(c, y0.data(), y1.data(), hcb.data(), hcr.data(), want.data(),
                             want1.data(), w);
        k.merged_2x2_row(c, y0.data(), y1.data(), hcb.data(), hcr.data(), got.data(), got1.data(),
                         w);
        EXPECT_EQ(got, want) << "merged_2x2_row, first row";
        EXPECT_EQ(got1, want1) << "merged_2x2_row, second row";

        // The pair one row at a time, through a held buffer of exactly 3 x w bytes.
        std::vector<Sample> held(3 * static_cast<size_t>(w));
        got = output(3 * w), got1 = output(3 * w);
        k.merged_2x2_first(c, y0.data(), hcb.data(), hcr.data(), got.data(), held.data(), w);
        k.merged_2x2_second(c, y1.data(), hcb.data(), hcr.data(), held.data(), got1.data(), w);
        EXPECT_EQ(got, want) << "merged_2x2_first";
        EXPECT_EQ(got1, want1) << "merged_2x2_second";
      }
    }
  }
}

// Pixels of three samples with the first and the third exchanged.
std::vector<Sample> reversed_pixels(std::vector<Sample> v) {
  for (size_t i = 0; i + 2 < v.size(); i += 3) std::swap(v[i], v[i + 2]);
  return v;
}

// At every level, plain included, each blue-green-red row gives the bytes of its red-green-blue
// twin with every pixel reversed, and writes nothing more.
TEST(SimdKernels, BgrRowsAreTheRgbRowsReversed) {
  Tables tables;
  const YccContext c = tables.context();
  std::vector<KernelLevel> levels = vector_levels();
  levels.insert(levels.begin(), KernelLevel::Scalar);
  for (KernelLevel level : levels) {
    const RowKernels& k = row_kernels_for(level);
    for (Pattern p : patterns) {
      for (int w : widths()) {
        SCOPED_TRACE(case_name(level, p, w));
        const auto& [y0, y1, cb, cr, hcb, hcr] = colour_rows(p, w);
        auto rgb = output(3 * w), bgr = output(3 * w), rgb1 = output(3 * w), bgr1 = output(3 * w);
        std::vector<Sample> held(3 * static_cast<size_t>(w));

        k.ycc_rgb_row(c, y0.data(), cb.data(), cr.data(), rgb.data(), w);
        k.ycc_bgr_row(c, y0.data(), cb.data(), cr.data(), bgr.data(), w);
        EXPECT_EQ(bgr, reversed_pixels(rgb)) << "ycc_bgr_row";

        k.merged_2x1_row(c, y0.data(), hcb.data(), hcr.data(), rgb.data(), w);
        k.merged_2x1_bgr_row(c, y0.data(), hcb.data(), hcr.data(), bgr.data(), w);
        EXPECT_EQ(bgr, reversed_pixels(rgb)) << "merged_2x1_bgr_row";

        k.merged_2x2_row(c, y0.data(), y1.data(), hcb.data(), hcr.data(), rgb.data(), rgb1.data(),
                         w);
        k.merged_2x2_bgr_row(c, y0.data(), y1.data(), hcb.data(), hcr.data(), bgr.data(),
                             bgr1.data(), w);
        EXPECT_EQ(bgr, reversed_pixels(rgb)) << "merged_2x2_bgr_row, first row";
        EXPECT_EQ(bgr1, reversed_pixels(rgb1)) << "merged_2x2_bgr_row, second row";

        bgr = output(3 * w), bgr1 = output(3 * w);
        k.merged_2x2_bgr_first(c, y0.data(), hcb.data(), hcr.data(), bgr.data(), held.data(), w);
        k.merged_2x2_bgr_second(c, y1.data(), hcb.data(), hcr.data(), held.data(), bgr1.data(), w);
        EXPECT_EQ(bgr, reversed_pixels(rgb)) << "merged_2x2_bgr_first";
        EXPECT_EQ(bgr1, reversed_pixels(rgb1)) << "merged_2x2_bgr_second";
      }
    }
  }
}

// R = clamp(y + ((91881 x + 32768) >> 16)) and so on, written out with x = c - 128 and
// arithmetic shifts (floor division by 65536).
struct Formula {
  Formula() {
    for (int c = 0; c < 256; ++c) {
      const int64_t x = c - 128;
      red[c] = static_cast<int>(floor_shift(91881 * x + 32768));
      blue[c] = static_cast<int>(floor_shift(116130 * x + 32768));
      for (int r = 0; r < 256; ++r) {
        green[c][r] = static_cast<int>(floor_shift(-22554 * x + 32768 - 46802 * (r - 128)));
      }
    }
    for (int v = -512; v < 512; ++v) clamped[v + 512] = static_cast<Sample>(std::clamp(v, 0, 255));
  }
  static int64_t floor_shift(int64_t v) { return v >= 0 ? v / 65536 : -((-v + 65535) / 65536); }
  void pixel(int y, int cb, int cr, Sample* out) const {
    out[0] = clamped[512 + y + red[cr]];
    out[1] = clamped[512 + y + green[cb][cr]];
    out[2] = clamped[512 + y + blue[cb]];
  }
  int red[256], blue[256], green[256][256];
  Sample clamped[1024];
};

// Every (y, cb, cr) once: in row (a, b), pixel j has y = j, cb = j + a, cr = j + b (mod 256),
// so that neighbouring lanes differ in all three.
TEST(SimdKernels, YccToRgbEqualsTheFormulaForAllInputs) {
  Tables tables;
  const YccContext c = tables.context();
  static const Formula f;
  std::vector<KernelLevel> levels = vector_levels();
  levels.insert(levels.begin(), KernelLevel::Scalar);
  std::vector<Sample> y(256), cb(256), cr(256), want(768), got(768);
  for (int j = 0; j < 256; ++j) y[j] = static_cast<Sample>(j);
  int failures = 0;
  for (int a = 0; a < 256 && failures < 5; ++a) {
    for (int b = 0; b < 256 && failures < 5; ++b) {
      for (int j = 0; j < 256; ++j) {
        cb[j] = static_cast<Sample>(j + a);
        cr[j] = static_cast<Sample>(j + b);
        f.pixel(j, cb[j], cr[j], &want[3 * j]);
      }
      for (KernelLevel level : levels) {
        row_kernels_for(level).ycc_rgb_row(c, y.data(), cb.data(), cr.data(), got.data(), 256);
        if (std::memcmp(got.data(), want.data(), want.size()) != 0) {
          ADD_FAILURE() << level_name(level) << " differs in row a = " << a << ", b = " << b;
          ++failures;
        }
      }
    }
  }
}

// The same for the merged rows: pixel j has y = j and shares chroma pair p = j / 2, which is
// (p + a, p + b); the second row of 2x2 has y = j + 128. Each row meets every (y, cb, cr) once.
// The 2x2 pair is checked both at once and one row at a time.
TEST(SimdKernels, MergedRowsEqualTheFormulaForAllInputs) {
  Tables tables;
  const YccContext c = tables.context();
  static const Formula f;
  std::vector<KernelLevel> levels = vector_levels();
  levels.insert(levels.begin(), KernelLevel::Scalar);
  constexpr int W = 256;
  std::vector<Sample> y0(W), y1(W), cb(W / 2), cr(W / 2);
  std::vector<Sample> want0(3 * W), want1(3 * W), got0(3 * W), got1(3 * W), held(3 * W);
  for (int j = 0; j < W; ++j) {
    y0[j] = static_cast<Sample>(j);
    y1[j] = static_cast<Sample>(j + 128);
  }
  int failures = 0;
  for (int a = 0; a < 256 && failures < 5; ++a) {
    for (int b = 0; b < 256 && failures < 5; ++b) {
      for (int p = 0; p < W / 2; ++p) {
        cb[p] = static_cast<Sample>(p + a);
        cr[p] = static_cast<Sample>(p + b);
      }
      for (int j = 0; j < W; ++j) {
        f.pixel(y0[j], cb[j / 2], cr[j / 2], &want0[3 * j]);
        f.pixel(y1[j], cb[j / 2], cr[j / 2], &want1[3 * j]);
      }
      for (KernelLevel level : levels) {
        const RowKernels& k = row_kernels_for(level);
        k.merged_2x1_row(c, y0.data(), cb.data(), cr.data(), got0.data(), W);
        bool same = std::memcmp(got0.data(), want0.data(), want0.size()) == 0;
        k.merged_2x2_row(c, y0.data(), y1.data(), cb.data(), cr.data(), got0.data(), got1.data(),
                         W);
        same = same && std::memcmp(got0.data(), want0.data(), want0.size()) == 0 &&
               std::memcmp(got1.data(), want1.data(), want1.size()) == 0;
        std::fill(got0.begin(), got0.end(), 0);
        std::fill(got1.begin(), got1.end(), 0);
        k.merged_2x2_first(c, y0.data(), cb.data(), cr.data(), got0.data(), held.data(), W);
        k.merged_2x2_second(c, y1.data(), cb.data(), cr.data(), held.data(), got1.data(), W);
        same = same && std::memcmp(got0.data(), want0.data(), want0.size()) == 0 &&
               std::memcmp(got1.data(), want1.data(), want1.size()) == 0;
        if (!same) {
          ADD_FAILURE() << level_name(level) << " differs in row a = " << a << ", b = " << b;
          ++failures;
        }
      }
    }
  }
}

// A whole small image through the modules created at `level`: random planes, upsampler and
// colour converter (or the merged upsampler), two rows offered per call.
std::vector<Sample> run_modules(KernelLevel level, const testing::Geometry& g, bool merged,
                                bool bgr = false) {
  ForceLevel force(level);
  testing::TestDecoder t;
  testing::set_geometry(t, g);
  Decompressor& d = t.d;
  d.bgr_order = bgr;
  if (merged) {
    create_merged_upsampler(d);
  } else {
    create_color_converter(d);
    create_upsampler(d);
    d.color_converter->begin_pass(d);
  }
  d.upsampler->begin_pass(d);
  const int groups = ceil_divide(d.scaled_height, d.max_v_sampling);
  testing::SampleNoise noise;
  std::vector<testing::Plane> planes;
  std::vector<SampleArray> input;
  for (int ci = 0; ci < d.component_count; ++ci) {
    const ComponentInfo& c = d.components[ci];
    planes.emplace_back(c.width_blocks * c.block_output_size, groups * c.v_sampling, 1);
    for (auto& s : planes.back().data) s = noise.next();
    testing::Plane& p = planes.back();
    p.pointers[0] = p.row(0);  // context rows repeat the edge rows
    p.pointers[p.rows + 1] = p.row(p.rows - 1);
  }
  const int row_samples = d.scaled_width * 3;
  std::vector<Sample> pixels((d.scaled_height + 2) * row_samples, UNTOUCHED);
  std::vector<SampleRow> rows;
  for (int i = 0; i < d.scaled_height + 2; ++i) rows.push_back(&pixels[i * row_samples]);
  for (auto& p : planes) input.push_back(p.array());
  Dimension out = 0;
  Dimension group = 0;
  for (int calls = 0; out < d.scaled_height && calls < 1000; ++calls) {
    d.upsampler->upsample_rows(d, input.data(), &group, static_cast<Dimension>(groups), rows.data(),
                               out, static_cast<Dimension>(out + 2));
  }
  EXPECT_EQ(out, d.scaled_height);
  return pixels;
}

// The modules at every level give the plain modules' image, and with bgr_order set the same
// image with every pixel reversed.
TEST(SimdKernels, ModulesGiveTheSameImageAtEveryLevel) {
  struct Case {
    const char* name;
    testing::Geometry g;
    bool merged;
  };
  auto smooth = [](testing::Geometry g) {
    g.smooth = true;
    return g;
  };
  const Case cases[] = {
      {"4:2:0 smooth", smooth({203, 16, {{2, 2}, {1, 1}, {1, 1}}}), false},
      {"4:2:2 smooth", smooth({203, 8, {{2, 1}, {1, 1}, {1, 1}}}), false},
      {"4:2:0 plain", {203, 16, {{2, 2}, {1, 1}, {1, 1}}}, false},
      {"4:2:2 plain", {203, 8, {{2, 1}, {1, 1}, {1, 1}}}, false},
      {"4:4:4", {203, 8, {{1, 1}, {1, 1}, {1, 1}}}, false},
      {"4:2:0 merged", {203, 16, {{2, 2}, {1, 1}, {1, 1}}}, true},
      {"4:2:2 merged", {204, 8, {{2, 1}, {1, 1}, {1, 1}}}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto want = run_modules(KernelLevel::Scalar, c.g, c.merged);
    const auto want_bgr = reversed_pixels(want);
    EXPECT_EQ(run_modules(KernelLevel::Scalar, c.g, c.merged, true), want_bgr) << "bgr";
    for (KernelLevel level : vector_levels()) {
      EXPECT_EQ(run_modules(level, c.g, c.merged), want) << level_name(level);
      EXPECT_EQ(run_modules(level, c.g, c.merged, true), want_bgr) << level_name(level) << " bgr";
    }
  }
}

}  // namespace
}  // namespace tarnel
