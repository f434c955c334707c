// The vector IDCTs against their scalar twins: the arithmetic clamp against the range-limit
// table for every descaled value, then whole blocks at every level this processor runs, from
// realistic quantized blocks to corrupt ones whose products and sums wrap; and the manager's
// choice of level.
#include "idct/idct_simd.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "idct/idct_routines.h"
#include "testing.h"

#if TARNEL_IDCT_X86
#include "idct/idct_simd_avx2_kernels.h"
#include "idct/idct_simd_kernels.h"
#endif

namespace tarnel {
namespace {

using testing::TestDecoder;

#if TARNEL_IDCT_X86

// The table's clamp of a descaled value, as the scalar routines do it.
Sample table_clamp(const Decompressor& d, int32_t v) {
  return idct_detail::clamp(idct_detail::clamp_table(d), v);
}

// The vector clamp applied to one 16-bit w in every lane; returns lane 0's sample.
Sample vector_clamp(__m128i w) {
  return static_cast<Sample>(_mm_cvtsi128_si32(idct_simd::clamp_pack(w, w)) & 0xFF);
}

// Every 16-bit result of the fast method's second pass: clamp(y >> 5) from the table equals the
// sign-extended bits 5-14 pushed through the saturating pack.
TEST(IdctSimdClamp, FastDescaleMatchesTableForEvery16BitValue) {
  TestDecoder t;
  build_range_limit(t.d);
  for (int32_t y = -32768; y <= 32767; ++y) {
    __m128i v = _mm_set1_epi16(static_cast<int16_t>(y));
    __m128i w = _mm_srai_epi16(_mm_slli_epi16(v, 1), 6);
    ASSERT_EQ(vector_clamp(w), table_clamp(t.d, y >> 5)) << y;
  }
}

// The SSE2 accurate pass-2 clamp on 8 sums that already carry its rounding terms, as samples in
// input order.
void sse2_pass2_clamp(const int32_t sums[8], Sample samples[8]) {
  const auto* in = reinterpret_cast<const __m128i*>(sums);
  __m128i t = idct_simd::accurate_clamp(_mm_loadu_si128(in), _mm_loadu_si128(in + 1));
  alignas(16) Sample bytes[16];
  _mm_store_si128(reinterpret_cast<__m128i*>(bytes), _mm_packus_epi16(t, t));
  std::memcpy(samples, bytes, 8);
}

// The accurate method's second pass: clamp((y + 131072) >> 18) from the table equals the vector
// clamp, for every value of the top 18 bits of y with arbitrary low bits, which covers the whole
// 32-bit range including the wrap of the added terms beyond it.
TEST(IdctSimdClamp, AccurateClampMatchesTableForEvery32BitRange) {
  TestDecoder t;
  build_range_limit(t.d);
  std::mt19937 rng(7);
  for (uint32_t top = 0; top < (1u << 18); top += 8) {
    int32_t y[8], sums[8];
    for (uint32_t i = 0; i < 8; ++i) {
      y[i] = static_cast<int32_t>(((top + i) << 14) | (rng() & 0x3FFF));
      sums[i] = idct_detail::low32(static_cast<int64_t>(y[i]) + idct_simd::ACCURATE_ROUND2);
    }
    Sample got[8];
    sse2_pass2_clamp(sums, got);
    for (int i = 0; i < 8; ++i) {
      int32_t v = idct_detail::low32(static_cast<int64_t>(y[i]) + 131072) >> 18;
      ASSERT_EQ(got[i], table_clamp(t.d, v)) << y[i];
    }
  }
}

// Pass 1 of the accurate method keeps the low 16 bits of (y + 1024) >> 11 of every column, even
// where the value is far beyond 16 bits, placed as pass 2's pairs (a, a + 4).
TEST(IdctSimdClamp, AccurateWorkspaceKeepsLow16Bits) {
  std::mt19937 rng(11);
  for (int n = 0; n < 50000; ++n) {
    alignas(16) int32_t row[8];  // rounding term already added
    for (int32_t& v : row) v = static_cast<int32_t>(rng());
    const auto* in = reinterpret_cast<const __m128i*>(row);
    alignas(16) int16_t words[8];
    _mm_store_si128(reinterpret_cast<__m128i*>(words),
                    idct_simd::workspace_pairs4(_mm_load_si128(in), _mm_load_si128(in + 1)));
    for (int a = 0; a < 4; ++a) {
      ASSERT_EQ(words[2 * a], idct_detail::low16(row[a] >> 11)) << n;
      ASSERT_EQ(words[2 * a + 1], idct_detail::low16(row[a + 4] >> 11)) << n;
    }
  }
}

// The AVX2 clamp of the last pass (bits Shift to Shift + 9) on 16 sums that already carry its
// rounding terms, as samples in input order.
template <int Shift>
TARNEL_AVX2 void avx2_clamp_field(const int32_t sums[16], Sample samples[16]) {
  const auto* in = reinterpret_cast<const __m256i*>(sums);
  const idct_avx2::AccurateConstants& k = idct_avx2::accurate_constants();
  __m256i t = idct_avx2::clamp_field<Shift>(_mm256_loadu_si256(in), _mm256_loadu_si256(in + 1),
                                            idct_avx2::vec(k.low10_mask), idct_avx2::vec(k.bias));
  alignas(32) Sample bytes[32];
  _mm256_store_si256(reinterpret_cast<__m256i*>(bytes), _mm256_packus_epi16(t, t));
  // Halves of the pack: sums 0-3, 8-11 | 4-7, 12-15.
  for (int i = 0; i < 4; ++i) {
    samples[i] = bytes[i];
    samples[8 + i] = bytes[4 + i];
    samples[4 + i] = bytes[16 + i];
    samples[12 + i] = bytes[20 + i];
  }
}

// The AVX2 cut of two workspace rows (rounding term added) to pass 2's pairs, by Shift bits, as
// 16-bit values by row and column: out[8r + c] for row 0 (k) and 1 (m).
template <int Shift>
TARNEL_AVX2 void avx2_workspace_pairs(const int32_t k_row[8], const int32_t m_row[8],
                                      int16_t out[16]) {
  __m256i v = idct_avx2::workspace_pairs<Shift>(
      _mm256_loadu_si256(reinterpret_cast<const __m256i*>(k_row)),
      _mm256_loadu_si256(reinterpret_cast<const __m256i*>(m_row)));
  int16_t words[16];
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(words), v);
  // Each half holds (column a, column a + 4) for a = 0..3.
  for (int r = 0; r < 2; ++r) {
    for (int a = 0; a < 4; ++a) {
      out[8 * r + a] = words[8 * r + 2 * a];
      out[8 * r + a + 4] = words[8 * r + 2 * a + 1];
    }
  }
}

// The AVX2 last passes: clamp((y + 2^(Shift - 1)) >> Shift) from the table equals the vector
// clamp of y plus the kernel's terms, for every value of the top 18 bits of y with arbitrary low
// bits (the whole 32-bit range, including the wrap of the added terms beyond it). Shift 18: the
// accurate method; 19: the 4x4 routine; 20: the 2x2 routine.
template <int Shift>
void check_avx2_clamp_field(int32_t kernel_terms) {
  TestDecoder t;
  build_range_limit(t.d);
  std::mt19937 rng(13 + Shift);
  for (uint32_t top = 0; top < (1u << 18); top += 16) {
    int32_t y[16], sums[16];
    for (uint32_t i = 0; i < 16; ++i) {
      y[i] = static_cast<int32_t>(((top + i) << 14) | (rng() & 0x3FFF));
      sums[i] = idct_detail::low32(static_cast<int64_t>(y[i]) + kernel_terms);
    }
    Sample got[16];
    avx2_clamp_field<Shift>(sums, got);
    for (int i = 0; i < 16; ++i) {
      int32_t v = idct_detail::low32(static_cast<int64_t>(y[i]) + (1 << (Shift - 1))) >> Shift;
      ASSERT_EQ(got[i], table_clamp(t.d, v)) << "shift " << Shift << " y " << y[i];
    }
  }
}

TEST(IdctSimdClamp, Avx2ClampMatchesTableForEvery32BitRange) {
  if (detected_kernel_level() < KernelLevel::Avx2Bmi2) GTEST_SKIP() << "no AVX2 on this processor";
  check_avx2_clamp_field<18>(idct_simd::ACCURATE_ROUND2);
  check_avx2_clamp_field<19>(idct_avx2::REDUCED4.round2.lane[0]);
  check_avx2_clamp_field<20>(idct_avx2::REDUCED2.round2.lane[0]);
}

// The AVX2 first passes keep the low 16 bits of (y + round) >> Shift of every column (11: the
// accurate method, 12: the 4x4 routine, 13: the 2x2 routine), placed where pass 2 reads them.
template <int Shift>
void check_avx2_workspace_pairs() {
  std::mt19937 rng(17 + Shift);
  for (int n = 0; n < 20000; ++n) {
    int32_t rows[2][8];
    for (auto& row : rows) {
      for (int32_t& v : row) v = static_cast<int32_t>(rng());
    }
    int16_t got[16];
    avx2_workspace_pairs<Shift>(rows[0], rows[1], got);
    for (int i = 0; i < 16; ++i) {
      int16_t want = idct_detail::low16(rows[i / 8][i % 8] >> Shift);
      ASSERT_EQ(got[i], want) << "shift " << Shift << " " << n << " " << i;
    }
  }
}

TEST(IdctSimdClamp, Avx2WorkspaceKeepsLow16Bits) {
  if (detected_kernel_level() < KernelLevel::Avx2Bmi2) GTEST_SKIP() << "no AVX2 on this processor";
  check_avx2_workspace_pairs<11>();
  check_avx2_workspace_pairs<12>();
  check_avx2_workspace_pairs<13>();
}

#endif  // TARNEL_IDCT_X86

// How a batch of blocks and tables is drawn.
enum class Kind {
  Realistic,  // quantized-looking: few coefficients, shrinking with frequency; whole zero columns
  Dense,      // every coefficient non-zero, moderate values
  Extreme,    // any 16-bit coefficient and any multiplier up to 65535: products and sums wrap
  Edges,      // coefficients and multipliers from the extremes only (0, +-1, +-32767, -32768...)
};

struct Twin {
  const char* name;
  IdctRoutine scalar;
  IdctRoutine IdctKernels::*routine;
  MultiplierKind kind;
  int size;
};

const Twin TWINS[] = {
    {"accurate", accurate_idct, &IdctKernels::accurate, PlainMultipliers, 8},
    {"fast", fast_idct, &IdctKernels::fast, ScaledMultipliers, 8},
    {"float", float_idct, &IdctKernels::floating, FloatMultipliers, 8},
    {"4x4", reduced_idct_4x4, &IdctKernels::reduced_4x4, PlainMultipliers, 4},
    {"2x2", reduced_idct_2x2, &IdctKernels::reduced_2x2, PlainMultipliers, 2},
};

#ifdef NDEBUG
constexpr int BLOCKS_PER_CASE = 150000;
#else
constexpr int BLOCKS_PER_CASE = 15000;  // sanitizer builds are many times slower
#endif

constexpr int WIDTH = 24;
constexpr Sample SENTINEL = 0x5A;

struct Output {
  Output() {
    std::memset(pixels, SENTINEL, sizeof pixels);
    for (int r = 0; r < 8; ++r) rows[r] = pixels[r];
  }
  Sample pixels[8][WIDTH];
  SampleRow rows[8];
};

// The multiplier table of a kind from quantization values 0..65535, by the IDCT manager's rules.
void fill_table(MultiplierKind kind, const int32_t q[64], void* out) {
  for (int i = 0; i < 64; ++i) {
    if (kind == FloatMultipliers) {
      double v = static_cast<double>(q[i]) * FLOAT_IDCT_SCALE[i / 8];
      static_cast<float*>(out)[i] = static_cast<float>(v * FLOAT_IDCT_SCALE[i % 8]);
    } else if (kind == ScaledMultipliers) {
      int32_t product = q[i] * FAST_IDCT_SCALE[i];
      static_cast<int16_t*>(out)[i] =
          idct_detail::low16(idct_detail::low32(static_cast<int64_t>(product) + 2048) >> 12);
    } else {
      static_cast<int16_t*>(out)[i] = idct_detail::low16(q[i]);
    }
  }
}
void fill_flat_table(MultiplierKind kind, int32_t q, void* out) {
  int32_t all[64];
  for (int32_t& v : all) v = q;
  fill_table(kind, all, out);
}

class Generator {
 public:
  explicit Generator(uint32_t seed) : rng_(seed) {}

  // A table in the routine's kind, from quantization values drawn for the batch kind.
  void table(Kind kind, MultiplierKind mk, void* out) {
    int32_t q[64];
    for (int i = 0; i < 64; ++i) {
      switch (kind) {
        case Kind::Realistic:
          q[i] = 2 + (i / 8 + i % 8) * static_cast<int32_t>(1 + rng_() % 6);
          break;
        case Kind::Dense:
          q[i] = 1 + static_cast<int32_t>(rng_() % 16);
          break;
        case Kind::Extreme:
          q[i] = static_cast<int32_t>(rng_() % 65536);
          break;
        default:
          q[i] = pick({0, 1, 2, 255, 32767, 32768, 65535});
      }
    }
    fill_table(mk, q, out);
  }

  void block(Kind kind, CoefBlock& b) {
    switch (kind) {
      case Kind::Realistic: {
        int reach = 1 + static_cast<int>(rng_() % 8);  // highest frequency present, per axis
        for (int i = 0; i < 64; ++i) {
          int r = i / 8, c = i % 8;
          bool present = r < reach && c < reach && rng_() % 3 == 0;
          int spread = 40 / (1 + r + c);
          b[i] =
              present ? static_cast<Coef>(static_cast<int>(rng_() % (2 * spread + 1)) - spread) : 0;
        }
        b[0] = static_cast<Coef>(static_cast<int>(rng_() % 256) - 128);
        if (rng_() % 2 == 0) {  // whole columns without AC: the scalar shortcut
          for (int c = 0; c < 8; ++c) {
            if (rng_() % 2 == 0) continue;
            for (int r = 1; r < 8; ++r) b[8 * r + c] = 0;
          }
        }
        break;
      }
      case Kind::Dense:
        for (Coef& v : b) v = static_cast<Coef>(static_cast<int>(rng_() % 2049) - 1024);
        break;
      case Kind::Extreme:
        for (Coef& v : b) v = rng_() % 4 == 0 ? 0 : static_cast<Coef>(rng_());
        break;
      case Kind::Edges:
        for (Coef& v : b) v = static_cast<Coef>(pick({0, 0, 1, -1, 32767, -32767, -32768, 1024}));
        break;
    }
  }

 private:
  int32_t pick(std::initializer_list<int32_t> values) {
    return values.begin()[rng_() % values.size()];
  }
  std::mt19937 rng_;
};

std::vector<KernelLevel> vector_levels() {
  std::vector<KernelLevel> levels;
  for (KernelLevel l : {KernelLevel::Sse2, KernelLevel::Avx2Bmi2}) {
    if (l <= detected_kernel_level()) levels.push_back(l);
  }
  return levels;
}

// Every vector routine gives its scalar twin's output, byte for byte and with the same
// footprint (the sentinels around the n x n square stay), at an unaligned output column.
TEST(IdctSimd, EveryLevelMatchesScalarTwin) {
  TestDecoder t;
  build_range_limit(t.d);
  if (vector_levels().empty()) GTEST_SKIP() << "no vector level on this processor";
  for (const Twin& twin : TWINS) {
    for (KernelLevel level : vector_levels()) {
      IdctRoutine vec = idct_kernels_for(level).*twin.routine;
      ASSERT_NE(vec, twin.scalar) << twin.name;
      for (Kind kind : {Kind::Realistic, Kind::Dense, Kind::Extreme, Kind::Edges}) {
        Generator gen(1000 * static_cast<uint32_t>(kind) + static_cast<uint32_t>(level));
        alignas(16) float table[64]{};
        ComponentInfo comp{};
        comp.idct_table = table;
        CoefBlock block;
        for (int n = 0; n < BLOCKS_PER_CASE; ++n) {
          if (n % 64 == 0) gen.table(kind, twin.kind, table);
          gen.block(kind, block);
          Dimension column = static_cast<Dimension>(1 + n % 13);
          Output want, got;
          twin.scalar(t.d, comp, block, want.rows, column);
          vec(t.d, comp, block, got.rows, column);
          if (std::memcmp(want.pixels, got.pixels, sizeof want.pixels) != 0) {
            for (int r = 0; r < 8; ++r) {
              for (int c = 0; c < WIDTH; ++c) {
                ASSERT_EQ(got.pixels[r][c], want.pixels[r][c])
                    << twin.name << " level " << static_cast<int>(level) << " kind "
                    << static_cast<int>(kind) << " block " << n << " row " << r << " col " << c;
              }
            }
          }
        }
      }
    }
  }
}

// Single-coefficient blocks at the extremes, one position at a time: each basis function alone,
// with the products that wrap in 16 bits and the sums that pass 32767 in the workspace.
TEST(IdctSimd, LoneExtremeCoefficientsMatchScalarTwin) {
  TestDecoder t;
  build_range_limit(t.d);
  if (vector_levels().empty()) GTEST_SKIP() << "no vector level on this processor";
  alignas(16) float table[64]{};
  ComponentInfo comp{};
  comp.idct_table = table;
  for (const Twin& twin : TWINS) {
    for (KernelLevel level : vector_levels()) {
      IdctRoutine vec = idct_kernels_for(level).*twin.routine;
      for (int32_t q : {1, 65535, 32767, 32768}) {  // 16-bit tables: 1, -1, 32767, -32768
        fill_flat_table(twin.kind, q, table);
        for (int pos = 0; pos < 64; ++pos) {
          for (Coef value : {Coef{1}, Coef{-1}, Coef{32767}, Coef{-32768}}) {
            CoefBlock block{};
            block[pos] = value;
            Output want, got;
            twin.scalar(t.d, comp, block, want.rows, 0);
            vec(t.d, comp, block, got.rows, 0);
            ASSERT_EQ(std::memcmp(want.pixels, got.pixels, sizeof want.pixels), 0)
                << twin.name << " q " << q << " pos " << pos << " value " << value;
          }
        }
      }
    }
  }
}

// Blocks with a DC coefficient only (the vector routines write them directly) over the whole
// 16-bit range: every value with multiplier 1, a sweep with multipliers whose products wrap.
TEST(IdctSimd, DcOnlyBlocksMatchScalarTwin) {
  TestDecoder t;
  build_range_limit(t.d);
  if (vector_levels().empty()) GTEST_SKIP() << "no vector level on this processor";
  alignas(16) float table[64]{};
  ComponentInfo comp{};
  comp.idct_table = table;
  for (const Twin& twin : TWINS) {
    for (KernelLevel level : vector_levels()) {
      IdctRoutine vec = idct_kernels_for(level).*twin.routine;
      for (int32_t q : {1, 3, 255, 65535}) {
        fill_flat_table(twin.kind, q, table);
        int step = q == 1 ? 1 : 7;
        for (int32_t dc = -32768; dc <= 32767; dc += step) {
          CoefBlock block{};
          block[0] = static_cast<Coef>(dc);
          Output want, got;
          twin.scalar(t.d, comp, block, want.rows, 2);
          vec(t.d, comp, block, got.rows, 2);
          ASSERT_EQ(std::memcmp(want.pixels, got.pixels, sizeof want.pixels), 0)
              << twin.name << " q " << q << " dc " << dc;
        }
      }
    }
  }
}

// The manager installs the routines of the level active at its creation, and the scalar ones
// once kernel_level_override is lowered to Scalar; the 1x1 routine has no vector version.
TEST(IdctSimd, ManagerInstallsRoutinesOfActiveLevel) {
  struct Case {
    int16_t size;
    IdctMethod method;
    IdctRoutine scalar;
    IdctRoutine IdctKernels::*routine;
  };
  const Case cases[] = {
      {8, IdctMethod::AccurateInt, accurate_idct, &IdctKernels::accurate},
      {8, IdctMethod::FastInt, fast_idct, &IdctKernels::fast},
      {4, IdctMethod::AccurateInt, reduced_idct_4x4, &IdctKernels::reduced_4x4},
      {8, IdctMethod::Float, float_idct, &IdctKernels::floating},
      {2, IdctMethod::AccurateInt, reduced_idct_2x2, &IdctKernels::reduced_2x2},
      {1, IdctMethod::AccurateInt, reduced_idct_1x1, &IdctKernels::reduced_1x1},
  };
  QuantTable quant{};
  const KernelLevel saved = kernel_level_override;
  for (KernelLevel cap : {KernelLevel::Scalar, KernelLevel::Sse2, KernelLevel::Avx2Bmi2}) {
    kernel_level_override = cap;
    for (const Case& c : cases) {
      TestDecoder fresh;
      fresh.d.component_count = 1;
      fresh.d.components = alloc_small_array<ComponentInfo>(fresh.d, POOL_IMAGE, 1);
      fresh.d.components[0].block_output_size = c.size;
      fresh.d.components[0].needed = true;
      fresh.d.components[0].latched_quant = &quant;
      fresh.d.idct_method = c.method;
      create_idct_manager(fresh.d);
      fresh.d.inverse_dct->begin_pass(fresh.d);
      IdctRoutine want = idct_kernels_for(active_kernel_level()).*c.routine;
      EXPECT_EQ(fresh.d.inverse_dct->idct_for_component[0], want)
          << "cap " << static_cast<int>(cap) << " size " << c.size;
      if (cap == KernelLevel::Scalar) {
        EXPECT_EQ(fresh.d.inverse_dct->idct_for_component[0], c.scalar) << c.size;
      }
    }
  }
  kernel_level_override = saved;
}

}  // namespace
}  // namespace tarnel
