// Micro-benchmarks of the image writers: BMP row storage (rows into the whole-image array and
// out bottom-up) and the GIF code packer.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>

#include "core/cpu_features.h"
#include "core/modules.h"
#include "errors/error_manager.h"
#include "memory/memory_manager.h"
#include "writers/gif_pack.h"
#include "writers/output_writer.h"

namespace tarnel {
namespace {

// A decompressor set up as header reading leaves it, for a `width` × `height` image.
struct BenchDecoder {
  BenchDecoder() {
    init_error_manager(em);
    d.error_manager = &em;
    create_decompressor(d, INTERFACE_VERSION, sizeof(Decompressor));
    d.memory->max_memory = 100000000;
  }
  ~BenchDecoder() { destroy_decompressor(d); }

  void setup(Dimension width, Dimension height, ColorSpace space, bool quantize) {
    d.api_state = STATE_READY;
    int n = space == ColorSpace::Grayscale ? 1 : 3;
    d.component_count = static_cast<int16_t>(n);
    d.components = alloc_small_array<ComponentInfo>(d, POOL_IMAGE, static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) {
      d.components[i].h_sampling = 1;
      d.components[i].v_sampling = 1;
    }
    d.max_h_sampling = d.max_v_sampling = 1;
    d.frame_width = width;
    d.frame_height = height;
    d.output_color_space = space;
    d.quantize = quantize;
    d.scale_numerator = d.scale_denominator = 1;
    d.colormap = nullptr;
    if (quantize) {
      d.colormap = d.memory->alloc_sample_array(d, POOL_IMAGE, 256, 3);
      d.colormap_size = 256;
    }
  }

  ErrorManager em{};
  Decompressor d{};
};

void fill_row(SampleRow row, size_t samples) {
  for (size_t i = 0; i < samples; ++i) row[i] = static_cast<Sample>(i * 37 + 11);
}

// One whole BMP file per iteration: creation, every row stored, the file written.
void bmp_image(benchmark::State& state, bool rgb) {
  const Dimension width = static_cast<Dimension>(state.range(0)), height = 256;
  BenchDecoder b;
  std::FILE* sink = std::fopen("/dev/null", "wb");
  for (auto _ : state) {
    b.setup(width, height, rgb ? ColorSpace::RGB : ColorSpace::Grayscale, false);
    OutputWriter* w = create_bmp_writer(b.d, false);
    w->file = sink;
    b.d.memory->realize_arrays(b.d);
    w->start(b.d, w);
    fill_row(w->rows[0], static_cast<size_t>(width) * (rgb ? 3 : 1));
    for (Dimension y = 0; y < height; ++y) w->put_rows(b.d, w, 1);
    w->finish(b.d, w);
    b.d.memory->release_pool(b.d, POOL_IMAGE);
  }
  std::fclose(sink);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * width * height *
                          (rgb ? 3 : 1));
}

void BM_BmpRows24(benchmark::State& state) {
  bmp_image(state, true);
}
void BM_BmpRows8(benchmark::State& state) {
  bmp_image(state, false);
}
BENCHMARK(BM_BmpRows24)->Arg(640)->Arg(4096);
BENCHMARK(BM_BmpRows8)->Arg(640)->Arg(4096);

// One GIF row per iteration: the code stream runs on indefinitely into /dev/null.
void BM_GifCodePacker(benchmark::State& state) {
  const Dimension width = 4096;
  BenchDecoder b;
  b.setup(width, 1, ColorSpace::RGB, true);
  b.d.colormap_size = static_cast<int16_t>(state.range(0));
  OutputWriter* w = create_gif_writer(b.d);
  std::FILE* sink = std::fopen("/dev/null", "wb");
  w->file = sink;
  w->start(b.d, w);
  for (Dimension x = 0; x < width; ++x) {
    w->rows[0][x] = static_cast<Sample>((x * 37 + 11) % state.range(0));
  }
  for (auto _ : state) w->put_rows(b.d, w, 1);
  std::fclose(sink);
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * width);
}
BENCHMARK(BM_GifCodePacker)->Arg(2)->Arg(16)->Arg(256);

// The two GIF code kernels alone on one 4096-pixel row of 9-bit codes (a clear code after every
// 254 pixels, as the writer stages them), at the level given: 0 plain, 1 SSE2, 2 AVX2.
void BM_GifPackKernels(benchmark::State& state) {
  const auto level = static_cast<KernelLevel>(state.range(0));
  if (level > detected_kernel_level()) {
    state.SkipWithError("level not available on this processor");
    return;
  }
  const GifPackKernels& k = gif_pack_kernels_for(level);
  constexpr int width = 4096;
  static Sample row[width];
  static uint16_t codes[width + width / 254 + 1];
  static uint8_t bytes[(width + 32) * 9 / 8 + GIF_PACK_SLACK];
  for (int x = 0; x < width; ++x) row[x] = static_cast<Sample>(x * 37 + 11);
  for (auto _ : state) {
    int n = 0;
    for (int x = 0; x < width; x += 254) {
      const int run = width - x < 254 ? width - x : 254;
      k.widen(row + x, codes + n, run);
      n += run;
      codes[n++] = 256;
    }
    GifBitTail tail{0, 3};
    benchmark::DoNotOptimize(k.pack(codes, n, 9, bytes, tail));
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * width);
}
BENCHMARK(BM_GifPackKernels)->Arg(0)->Arg(1)->Arg(2);

// The same row packed straight from the samples by the sets that can (AVX2).
void BM_GifPackSamples(benchmark::State& state) {
  if (KernelLevel::Avx2Bmi2 > detected_kernel_level()) {
    state.SkipWithError("level not available on this processor");
    return;
  }
  const GifPackKernels& k = gif_pack_kernels_for(KernelLevel::Avx2Bmi2);
  constexpr int width = 4096;
  static Sample row[width];
  static uint8_t bytes[(width + 32) * 9 / 8 + GIF_PACK_SLACK];
  for (int x = 0; x < width; ++x) row[x] = static_cast<Sample>(x * 37 + 11);
  for (auto _ : state) {
    int left = 254;
    GifBitTail tail{0, 3};
    benchmark::DoNotOptimize(k.pack_samples(row, width, 9, 256, 254, left, bytes, tail));
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * width);
}
BENCHMARK(BM_GifPackSamples);

}  // namespace
}  // namespace tarnel
