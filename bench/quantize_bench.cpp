// Mapping passes of the colour quantizers over a photograph-like RGB image: the one-pass
// quantizer in each dither mode and the two-pass quantizer with plain and diffused mapping
// (including the filling of its nearest-colour cache), plus the two-pass statistics pass.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "core/cpu_features.h"
#include "core/decompressor.h"
#include "core/modules.h"
#include "errors/error_manager.h"
#include "memory/memory_manager.h"

namespace tarnel {
namespace {

constexpr int WIDTH = 1920;
constexpr int HEIGHT = 1080;
constexpr int ROWS_PER_CALL = 16;

// Smooth sky-like gradients, a few soft-edged discs of saturated colour, fine texture and
// noise: many distinct colours, clustered as in natural images.
struct TestImage {
  std::vector<Sample> pixels;
  // Row pointers into pixels, in the form the quantizers take their input.
  std::vector<SampleRow> rows;
  TestImage() : pixels(static_cast<size_t>(WIDTH) * HEIGHT * 3), rows(HEIGHT) {
    struct Disc {
      double x, y, radius, r, g, b;
    };
    // Centre, radius and colour of each disc. They are blended in this order, so a later disc
    // covers an earlier one where they overlap.
    const Disc discs[] = {{400, 300, 220, 220, 60, 40},
                          {1300, 650, 320, 40, 150, 60},
                          {900, 850, 180, 240, 210, 30},
                          {1650, 250, 150, 90, 40, 160}};
    uint32_t seed = 1;
    for (int y = 0; y < HEIGHT; ++y) {
      Sample* p = &pixels[static_cast<size_t>(y) * WIDTH * 3];
      rows[y] = p;
      for (int x = 0; x < WIDTH; ++x) {
        double r = 70 + 100.0 * y / HEIGHT, g = 110 + 80.0 * y / HEIGHT, b = 200 - 60.0 * x / WIDTH;
        for (const Disc& d : discs) {
          const double dist = std::hypot(x - d.x, y - d.y);
          // The weight is 1 up to 12 pixels inside the edge and 0 from the radius outwards; 6
          // pixels inside it is 0.5.
          const double w = std::clamp((d.radius - dist) / 12.0, 0.0, 1.0);
          r += (d.r - r) * w;
          g += (d.g - g) * w;
          b += (d.b - b) * w;
        }
        const double texture = 12.0 * std::sin(x * 0.05) * std::cos(y * 0.07);
        seed = seed * 1103515245 + 12345;
        // Takes bits 16 to 19 of the generator, as its low bits repeat with short periods, and
        // centres them to -7.5 to 7.5.
        const double noise = static_cast<double>((seed >> 16) & 15) - 7.5;
        const double v[3] = {r + texture + noise, g + texture + noise * 0.5, b + noise};
        for (int c = 0; c < 3; ++c) {
          // Clamping must come before the cast, because converting an out-of-range double to an
          // integer type is undefined. Red in the third disc can reach 240 + 12 + 7.5 = 259.5.
          p[3 * x + c] = static_cast<Sample>(std::clamp(v[c], 0.0, 255.0));
        }
      }
    }
  }
};

// Builds the image on the first call and shares it afterwards, so all benchmarks map the same
// pixels.
const TestImage& image() {
  static const TestImage instance;
  return instance;
}

// Argument 0 of each benchmark caps the vector level (0 plain, 2 AVX2), as the label tells.
struct Bench {
  Bench(benchmark::State& state, DitherMode dither, bool two_pass)
      : out(static_cast<size_t>(WIDTH) * ROWS_PER_CALL) {
    // The cap is set before the label is read and the quantizer created, so that both see the
    // level asked for.
    kernel_level_override = static_cast<KernelLevel>(state.range(0));
    state.SetLabel(active_kernel_level() == KernelLevel::Avx2Bmi2 ? "avx2"
                   : active_kernel_level() == KernelLevel::Sse2   ? "sse2"
                                                                  : "scalar");
    d.error_manager = init_error_manager(em);
    create_decompressor(d, INTERFACE_VERSION, sizeof(Decompressor));
    d.output_color_space = ColorSpace::RGB;
    d.output_color_components = 3;
    d.scaled_width = WIDTH;
    d.scaled_height = HEIGHT;
    d.quantize = true;
    d.color_target = 256;
    d.dither = dither;
    d.two_pass_quant = two_pass;
    d.allow_two_pass_quant = two_pass;
    build_range_limit(d);
    for (int i = 0; i < ROWS_PER_CALL; ++i) out_rows[i] = &out[static_cast<size_t>(i) * WIDTH];
    if (two_pass) {
      create_two_pass_quantizer(d);
      // The mapping passes need a palette, so the statistics pass over the image runs once here,
      // outside the timing.
      run(true);
    } else {
      create_one_pass_quantizer(d);
    }
  }
  ~Bench() {
    destroy_decompressor(d);
    // The override is global; putting it back to the highest level keeps this benchmark's cap from
    // reaching the next one.
    kernel_level_override = KernelLevel::Avx2Bmi2;
  }

  // Takes the whole image through one pass: begin_pass, the rows in groups, then end_pass. All
  // three are timed when this is called from a benchmark loop.
  void run(bool prescan) {
    ColorQuantizer& q = *d.color_quantizer;
    q.begin_pass(d, prescan);
    // The cast only fits the parameter type. The image is shared, so a quantizer that wrote to its
    // input would change the later benchmarks.
    auto rows = const_cast<SampleArray>(image().rows.data());
    for (int y = 0; y < HEIGHT; y += ROWS_PER_CALL) {
      // The last group is short: 1080 = 67 x 16 + 8, so it has 8 rows.
      const int n = HEIGHT - y < ROWS_PER_CALL ? HEIGHT - y : ROWS_PER_CALL;
      // The statistics pass produces no pixels and gets no output rows. In a mapping pass each
      // group overwrites the same 16 rows.
      q.quantize_rows(d, rows + y, prescan ? nullptr : out_rows, n);
    }
    q.end_pass(d);
  }

  Decompressor d{};
  ErrorManager em{};
  std::vector<Sample> out;
  SampleRow out_rows[ROWS_PER_CALL];
};

void one_pass(benchmark::State& state, DitherMode dither) {
  // Builds the image before timing starts; the one-pass setup does not touch it, so the first
  // iteration would otherwise pay for it.
  image();
  Bench b(state, dither, false);
  for (auto _ : state) {
    b.run(false);
    benchmark::DoNotOptimize(b.out.data());
  }
  state.SetItemsProcessed(state.iterations() * WIDTH * HEIGHT);
}

// Each iteration discards the nearest-colour cache, so its filling is part of the pass.
void two_pass_mapping(benchmark::State& state, DitherMode dither) {
  image();
  Bench b(state, dither, true);
  for (auto _ : state) {
    // Runs inside the timed loop, while the palette chosen by the constructor's statistics pass is
    // kept.
    b.d.color_quantizer->adopt_colormap(b.d);
    b.run(false);
    benchmark::DoNotOptimize(b.out.data());
  }
  state.SetItemsProcessed(state.iterations() * WIDTH * HEIGHT);
}

void two_pass_statistics(benchmark::State& state) {
  image();
  // Setup has already done one untimed statistics pass; each iteration repeats it in full,
  // end_pass included.
  Bench b(state, DitherMode::None, true);
  for (auto _ : state) b.run(true);
  state.SetItemsProcessed(state.iterations() * WIDTH * HEIGHT);
}

// The capture passes the dither mode after the state, and Arg becomes state.range(0), the level
// cap. Only levels 0 and 2 are measured here.
BENCHMARK_CAPTURE(one_pass, none, DitherMode::None)->Arg(0)->Arg(2)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(one_pass, ordered, DitherMode::Ordered)
    ->Arg(0)
    ->Arg(2)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(one_pass, floyd_steinberg, DitherMode::FloydSteinberg)
    ->Arg(0)
    ->Arg(2)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(two_pass_mapping, plain, DitherMode::None)
    ->Arg(0)
    ->Arg(2)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(two_pass_mapping, diffused, DitherMode::FloydSteinberg)
    ->Arg(0)
    ->Arg(2)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(two_pass_statistics)->Arg(0)->Arg(2)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tarnel
