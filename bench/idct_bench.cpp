// Throughput of each inverse-DCT routine on blocks as quantized images give them: mostly-zero
// high frequencies (the common case) and dense blocks (fine detail, high quality settings).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>

#include "core/decompressor.h"
#include "core/modules.h"
#include "errors/error_manager.h"
#include "idct/idct_routines.h"
#include "idct/idct_simd.h"
#include "memory/memory_manager.h"

namespace tarnel {
namespace {

constexpr int BLOCKS = 256;  // a batch of different blocks per iteration

// Holds what an IDCT routine is handed: decompressor, component, coefficient blocks and output
// rows. set_table() and fill() must both run before a routine is called. The object must stay
// where it was built, since comp.idct_table and rows point into it.
struct Bench {
  Bench() {
    init_error_manager(em);
    d.error_manager = &em;
    create_decompressor(d, INTERFACE_VERSION, sizeof(Decompressor));
    build_range_limit(d);
    comp.idct_table = table;
    for (int r = 0; r < 8; ++r) rows[r] = pixels[r];
  }
  ~Bench() { destroy_decompressor(d); }

  // A luminance-like quantization table (values growing with frequency), in the given kind.
  void set_table(MultiplierKind kind) {
    for (int i = 0; i < 64; ++i) {
      // Steps grow along the diagonals, from 4 at DC to 4 + 3 x 14 = 46 at the last coefficient.
      int q = 4 + 3 * (i / 8 + i % 8);
      if (kind == PlainMultipliers) {
        reinterpret_cast<int16_t*>(table)[i] = static_cast<int16_t>(q);
      } else if (kind == ScaledMultipliers) {
        // Adding 2048, half of 4096, rounds to nearest before the 12 fraction bits are dropped: a
        // product of 6144, or 1.5, becomes 2.
        reinterpret_cast<int16_t*>(table)[i] =
            static_cast<int16_t>((q * FAST_IDCT_SCALE[i] + 2048) >> 12);
      } else {
        // The scale is separable, one factor for the row and one for the column. This is the
        // largest kind: 64 floats of 4 bytes fill the 256-byte table exactly.
        reinterpret_cast<float*>(table)[i] =
            static_cast<float>(q * FLOAT_IDCT_SCALE[i / 8] * FLOAT_IDCT_SCALE[i % 8]);
      }
    }
  }

  // Sparse: DC and about a quarter of the 3x3 lowest frequencies; dense: every coefficient.
  void fill(bool dense) {
    // The fixed seed gives every routine the same blocks, so their timings can be compared.
    std::mt19937 rng(1234);
    for (auto& block : blocks) {
      for (int i = 0; i < 64; ++i) {
        int r = i / 8, c = i % 8;
        bool present = dense || (r < 3 && c < 3 && rng() % 4 == 0);
        int spread = dense ? 6 : 20;
        // Dense values lie in -6 to 6 and may be zero; sparse ones lie in -20 to 20.
        block[i] =
            present ? static_cast<Coef>(static_cast<int>(rng() % (2 * spread + 1)) - spread) : 0;
      }
      // Replaces the DC value drawn in the loop, in both modes, by one from -50 to 50.
      block[0] = static_cast<Coef>(static_cast<int>(rng() % 101) - 50);
    }
  }

  Decompressor d{};
  ErrorManager em{};
  ComponentInfo comp{};
  alignas(8) unsigned char table[256]{};
  CoefBlock blocks[BLOCKS];
  Sample pixels[8][8 * 8];
  SampleRow rows[8];
};

// The kind must be the one the routine expects: the table is raw bytes, so a mismatch would be
// read as wrong multipliers with no error.
void run(benchmark::State& state, IdctRoutine routine, MultiplierKind kind, bool dense) {
  Bench b;
  b.set_table(kind);
  b.fill(dense);
  for (auto _ : state) {
    for (int i = 0; i < BLOCKS; ++i) {
      // Places blocks side by side: block 10 starts at column (10 % 8) x 8 = 16. Eight blocks span
      // the 64-sample rows, and the next eight overwrite them.
      routine(b.d, b.comp, b.blocks[i], b.rows, static_cast<Dimension>((i % 8) * 8));
    }
    benchmark::DoNotOptimize(b.pixels);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * BLOCKS);
}

// Defines and registers a sparse and a dense benchmark for one routine. The routine expression is
// evaluated when run() is called, so looking up a kernel set stays outside the timed loop. The
// last line has no semicolon because each use supplies it.
#define IDCT_BENCH(name, routine, kind)               \
  void BM_Idct_##name##_Sparse(benchmark::State& s) { \
    run(s, routine, kind, false);                     \
  }                                                   \
  void BM_Idct_##name##_Dense(benchmark::State& s) {  \
    run(s, routine, kind, true);                      \
  }                                                   \
  BENCHMARK(BM_Idct_##name##_Sparse);                 \
  BENCHMARK(BM_Idct_##name##_Dense)

IDCT_BENCH(Accurate, accurate_idct, PlainMultipliers);
IDCT_BENCH(Fast, fast_idct, ScaledMultipliers);
IDCT_BENCH(Float, float_idct, FloatMultipliers);
IDCT_BENCH(Reduced4x4, reduced_idct_4x4, PlainMultipliers);
IDCT_BENCH(Reduced2x2, reduced_idct_2x2, PlainMultipliers);
IDCT_BENCH(Reduced1x1, reduced_idct_1x1, PlainMultipliers);

// The vector twins (a level the processor lacks runs the best one below it).
IDCT_BENCH(Accurate_Sse2, idct_kernels_for(KernelLevel::Sse2).accurate, PlainMultipliers);
IDCT_BENCH(Accurate_Avx2, idct_kernels_for(KernelLevel::Avx2Bmi2).accurate, PlainMultipliers);
// Each vector twin gets the same multiplier kind as its plain routine, so both work on identical
// tables and blocks.
IDCT_BENCH(Fast_Sse2, idct_kernels_for(KernelLevel::Sse2).fast, ScaledMultipliers);
IDCT_BENCH(Fast_Avx2, idct_kernels_for(KernelLevel::Avx2Bmi2).fast, ScaledMultipliers);
IDCT_BENCH(Float_Sse2, idct_kernels_for(KernelLevel::Sse2).floating, FloatMultipliers);
IDCT_BENCH(Float_Avx2, idct_kernels_for(KernelLevel::Avx2Bmi2).floating, FloatMultipliers);
IDCT_BENCH(Reduced4x4_Sse2, idct_kernels_for(KernelLevel::Sse2).reduced_4x4, PlainMultipliers);
IDCT_BENCH(Reduced4x4_Avx2, idct_kernels_for(KernelLevel::Avx2Bmi2).reduced_4x4, PlainMultipliers);
IDCT_BENCH(Reduced2x2_Sse2, idct_kernels_for(KernelLevel::Sse2).reduced_2x2, PlainMultipliers);
IDCT_BENCH(Reduced2x2_Avx2, idct_kernels_for(KernelLevel::Avx2Bmi2).reduced_2x2, PlainMultipliers);

}  // namespace
}  // namespace tarnel
