// Sample post-processing on rows of a 4000-pixel-wide image: each upsampling method, YCbCr to
// RGB conversion and merged upsampling, one row group per iteration (merged 2x2 also one row
// per call). The argument is the highest vector level the modules may use (0 plain, 1 SSE2,
// 2 AVX2); levels the processor lacks run at the best one it has.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "core/cpu_features.h"
#include "core/modules.h"
#include "errors/error_manager.h"
#include "memory/memory_manager.h"

namespace tarnel {
namespace {

constexpr int WIDTH = 4000;
constexpr int HEIGHT = 3000;

struct Pipeline {
  // Sets up a YCbCr image with the luminance at (h, v) and both chroma components at 1 x 1.
  Pipeline(benchmark::State& state, int h, int v, bool smooth) {
    kernel_level_override = static_cast<KernelLevel>(state.range(0));
    state.SetLabel(active_kernel_level() == KernelLevel::Avx2Bmi2 ? "avx2"
                   : active_kernel_level() == KernelLevel::Sse2   ? "sse2"
                                                                  : "scalar");
    init_error_manager(em);
    d.error_manager = &em;
    create_decompressor(d, INTERFACE_VERSION, sizeof(Decompressor));
    d.frame_width = WIDTH;
    d.frame_height = HEIGHT;
    d.component_count = 3;
    d.file_color_space = ColorSpace::YCbCr;
    d.output_color_space = ColorSpace::RGB;
    d.scale_numerator = d.scale_denominator = 1;
    d.smooth_upsampling = smooth;
    d.max_h_sampling = static_cast<int16_t>(h);
    d.max_v_sampling = static_cast<int16_t>(v);
    d.components = alloc_small_array<ComponentInfo>(d, POOL_IMAGE, 3);
    for (int ci = 0; ci < 3; ++ci) {
      ComponentInfo& c = d.components[ci];
      c.index = static_cast<int16_t>(ci);
      c.h_sampling = static_cast<int16_t>(ci == 0 ? h : 1);
      c.v_sampling = static_cast<int16_t>(ci == 0 ? v : 1);
      c.needed = true;
      c.width_blocks = static_cast<Dimension>(ceil_divide(WIDTH * c.h_sampling, h * 8));
    }
    d.api_state = STATE_READY;
    compute_output_size(d);
    build_range_limit(d);
    // One row group per component with a context row above and below.
    uint32_t seed = 1;
    for (int ci = 0; ci < 3; ++ci) {
      const ComponentInfo& c = d.components[ci];
      const int width = c.width_blocks * 8;
      const int rows = c.v_sampling;
      samples[ci].resize(static_cast<size_t>(width) * (rows + 2));
      for (auto& s : samples[ci]) {
        seed = seed * 1103515245u + 12345u;
        s = static_cast<Sample>(seed >> 16);
      }
      for (int i = 0; i < rows + 2; ++i) pointers[ci].push_back(&samples[ci][i * width]);
      input[ci] = pointers[ci].data() + 1;
    }
    output.resize(static_cast<size_t>(d.scaled_width) * 3 * v);
    for (int i = 0; i < v; ++i) output_rows.push_back(&output[i * d.scaled_width * 3]);
  }
  ~Pipeline() {
    destroy_decompressor(d);
    kernel_level_override = KernelLevel::Avx2Bmi2;
  }

  void run_group() {
    Dimension group = 0, row = 0;
    d.upsampler->begin_pass(d);
    d.upsampler->upsample_rows(d, input, &group, 1, output_rows.data(), row,
                               static_cast<Dimension>(d.max_v_sampling));
    benchmark::DoNotOptimize(output.data());
    benchmark::ClobberMemory();
  }

  // The same row group one output row per call, as the program asks for its rows.
  void run_group_by_rows() {
    Dimension group = 0, row = 0;
    d.upsampler->begin_pass(d);
    for (int i = 0; i < d.max_v_sampling; ++i) {
      d.upsampler->upsample_rows(d, input, &group, 1, output_rows.data(), row,
                                 static_cast<Dimension>(row + 1));
    }
    benchmark::DoNotOptimize(output.data());
    benchmark::ClobberMemory();
  }

  Decompressor d{};
  ErrorManager em{};
  std::vector<Sample> samples[3];
  std::vector<SampleRow> pointers[3];
  SampleArray input[3];
  std::vector<Sample> output;
  std::vector<SampleRow> output_rows;
};

void no_conversion(Decompressor&, SampleImage input, Dimension, SampleArray, int) {
  benchmark::DoNotOptimize(input[1][0][0]);
}

// The upsampler alone: the colour converter is replaced by one that does nothing.
void upsample(benchmark::State& state, int h, int v, bool smooth) {
  Pipeline p(state, h, v, smooth);
  ColorConverter none{nullptr, no_conversion};
  p.d.color_converter = &none;
  create_upsampler(p.d);
  for (auto _ : state) p.run_group();
  // Output samples made by the two chroma upsamplings.
  state.SetItemsProcessed(state.iterations() * 2 * p.d.scaled_width * v);
}

void BM_UpsamplePlain2x1(benchmark::State& s) {
  upsample(s, 2, 1, false);
}
void BM_UpsamplePlain2x2(benchmark::State& s) {
  upsample(s, 2, 2, false);
}
void BM_UpsampleSmooth2x1(benchmark::State& s) {
  upsample(s, 2, 1, true);
}
void BM_UpsampleSmooth2x2(benchmark::State& s) {
  upsample(s, 2, 2, true);
}

// YCbCr to RGB of one 4:4:4 row: the upsampler passes every component through.
void BM_YccToRgb(benchmark::State& state) {
  Pipeline p(state, 1, 1, false);
  create_color_converter(p.d);
  create_upsampler(p.d);
  for (auto _ : state) p.run_group();
  state.SetItemsProcessed(state.iterations() * p.d.scaled_width);
}

void merged(benchmark::State& state, int v) {
  Pipeline p(state, 2, v, false);
  create_merged_upsampler(p.d);
  for (auto _ : state) p.run_group();
  state.SetItemsProcessed(state.iterations() * p.d.scaled_width * v);
}
void BM_Merged2x1(benchmark::State& s) {
  merged(s, 1);
}
void BM_Merged2x2(benchmark::State& s) {
  merged(s, 2);
}
void BM_Merged2x2OneRowPerCall(benchmark::State& state) {
  Pipeline p(state, 2, 2, false);
  create_merged_upsampler(p.d);
  for (auto _ : state) p.run_group_by_rows();
  state.SetItemsProcessed(state.iterations() * p.d.scaled_width * 2);
}

BENCHMARK(BM_UpsamplePlain2x1)->DenseRange(0, 2);
BENCHMARK(BM_UpsamplePlain2x2)->DenseRange(0, 2);
BENCHMARK(BM_UpsampleSmooth2x1)->DenseRange(0, 2);
BENCHMARK(BM_UpsampleSmooth2x2)->DenseRange(0, 2);
BENCHMARK(BM_YccToRgb)->DenseRange(0, 2);
BENCHMARK(BM_Merged2x1)->DenseRange(0, 2);
BENCHMARK(BM_Merged2x2)->DenseRange(0, 2);
BENCHMARK(BM_Merged2x2OneRowPerCall)->DenseRange(0, 2);

}  // namespace
}  // namespace tarnel
