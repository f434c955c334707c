// The IDCT manager: routine and table choice per component, the three table kinds, messages 7
// and 48, components that are not needed or have no quantization table yet, and tables built
// once across passes.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>

#include "core/cpu_features.h"
#include "idct/idct_routines.h"
#include "idct/idct_simd.h"
#include "testing.h"

namespace tarnel {
namespace {

using testing::TestDecoder;

class IdctManager : public ::testing::Test {
 protected:
  // Two components, both needed, sharing one quantization table with values 1 + i.
  IdctManager() {
    t.d.component_count = 2;
    t.d.components = alloc_small_array<ComponentInfo>(t.d, POOL_IMAGE, 2);
    for (int i = 0; i < 64; ++i) quant.values[i] = static_cast<uint16_t>(1 + i);
    for (int ci = 0; ci < 2; ++ci) {
      ComponentInfo& c = t.d.components[ci];
      c.index = static_cast<int16_t>(ci);
      c.block_output_size = 8;
      c.needed = true;
      c.latched_quant = &quant;
    }
    create_idct_manager(t.d);
  }
  ComponentInfo& comp(int ci) { return t.d.components[ci]; }
  const int16_t* ints(int ci) { return static_cast<const int16_t*>(comp(ci).idct_table); }
  const float* floats(int ci) { return static_cast<const float*>(comp(ci).idct_table); }
  bool table_is_zero(int ci) {
    const auto* bytes = static_cast<const unsigned char*>(comp(ci).idct_table);
    for (int i = 0; i < 256; ++i) {
      if (bytes[i] != 0) return false;
    }
    return true;
  }
  void begin_pass() { t.d.inverse_dct->begin_pass(t.d); }

  TestDecoder t;
  QuantTable quant{};
};

TEST(IdctScaleTables, FollowTheirDefinitions) {
  auto s = [](int k) { return k == 0 ? 1.0 : std::sqrt(2.0) * std::cos(k * M_PI / 16); };
  for (int u = 0; u < 8; ++u) {
    EXPECT_NEAR(FLOAT_IDCT_SCALE[u], s(u), 1e-8) << u;
    for (int v = 0; v < 8; ++v) {
      EXPECT_EQ(FAST_IDCT_SCALE[8 * u + v], std::lround(16384 * s(u) * s(v))) << u << "," << v;
    }
  }
  EXPECT_EQ(FAST_IDCT_SCALE[9], 31521);
  EXPECT_EQ(FAST_IDCT_SCALE[63], 1247);
}

TEST_F(IdctManager, CreateGivesEveryComponentAZeroTable) {
  EXPECT_NE(comp(0).idct_table, comp(1).idct_table);
  EXPECT_TRUE(table_is_zero(0));
  EXPECT_TRUE(table_is_zero(1));
}

TEST_F(IdctManager, RoutineAndTableFollowSizeAndMethod) {
  struct Case {
    int16_t size;
    IdctMethod method;
    IdctRoutine routine;
    MultiplierKind kind;
  };
  const auto bogus = static_cast<IdctMethod>(7);
  const Case cases[] = {
      {8, IdctMethod::AccurateInt, idct_kernels_for(active_kernel_level()).accurate,
       PlainMultipliers},
      {8, IdctMethod::FastInt, idct_kernels_for(active_kernel_level()).fast, ScaledMultipliers},
      {8, IdctMethod::Float, idct_kernels_for(active_kernel_level()).floating, FloatMultipliers},
      // the method is ignored when scaling
      {4, bogus, idct_kernels_for(active_kernel_level()).reduced_4x4, PlainMultipliers},
      {2, IdctMethod::Float, idct_kernels_for(active_kernel_level()).reduced_2x2, PlainMultipliers},
      {1, IdctMethod::FastInt, reduced_idct_1x1, PlainMultipliers},
  };
  for (const Case& c : cases) {
    TestDecoder fresh;  // tables are built once, so each case starts anew
    fresh.d.component_count = 1;
    fresh.d.components = alloc_small_array<ComponentInfo>(fresh.d, POOL_IMAGE, 1);
    ComponentInfo& ci = fresh.d.components[0];
    ci.block_output_size = c.size;
    ci.needed = true;
    ci.latched_quant = &quant;
    fresh.d.idct_method = c.method;
    create_idct_manager(fresh.d);
    fresh.d.inverse_dct->begin_pass(fresh.d);
    EXPECT_EQ(fresh.d.inverse_dct->idct_for_component[0], c.routine) << "size " << c.size;
    const auto* i16 = static_cast<const int16_t*>(ci.idct_table);
    const auto* f32 = static_cast<const float*>(ci.idct_table);
    for (int i = 0; i < 64; ++i) {
      int q = 1 + i;
      if (c.kind == PlainMultipliers) {
        EXPECT_EQ(i16[i], q) << i;
      } else if (c.kind == ScaledMultipliers) {
        EXPECT_EQ(i16[i], (q * FAST_IDCT_SCALE[i] + 2048) >> 12) << i;
      } else {
        double want = q * FLOAT_IDCT_SCALE[i / 8] * FLOAT_IDCT_SCALE[i % 8];
        EXPECT_EQ(f32[i], static_cast<float>(want)) << i;
      }
    }
  }
}

TEST_F(IdctManager, ScaledEntryIsAboutFourTimesTheQuantizationValue) {
  quant.values[0] = 16;
  quant.values[9] = 50;  // (50 x 31521 + 2048) >> 12 = 385
  t.d.idct_method = IdctMethod::FastInt;
  begin_pass();
  EXPECT_EQ(ints(0)[0], 64);
  EXPECT_EQ(ints(0)[9], 385);
}

TEST_F(IdctManager, LargeQuantizationValuesKeepTheirLow16Bits) {
  quant.values[0] = 40000;  // 16-bit tables hold -25536
  quant.values[1] = 65535;  // (65535 x 22725 + 2048) >> 12 = 363594 -> 35914 -> -29622
  begin_pass();
  EXPECT_EQ(ints(0)[0], -25536);
  TestDecoder fresh;
  fresh.d.component_count = 1;
  fresh.d.components = alloc_small_array<ComponentInfo>(fresh.d, POOL_IMAGE, 1);
  fresh.d.components[0] = comp(0);
  fresh.d.idct_method = IdctMethod::FastInt;
  create_idct_manager(fresh.d);
  fresh.d.inverse_dct->begin_pass(fresh.d);
  EXPECT_EQ(static_cast<const int16_t*>(fresh.d.components[0].idct_table)[1], -29622);
}

TEST_F(IdctManager, BadSizeOrMethodIsFatal) {
  comp(1).block_output_size = 3;
  EXPECT_FATAL_TEXT(begin_pass(), Msg::BadIdctBlockSize, "IDCT output block size 3 not supported");
  EXPECT_EQ(ints(0)[5], 6);  // the component before the failing one was built
  comp(1).block_output_size = 8;
  t.d.idct_method = static_cast<IdctMethod>(3);
  EXPECT_FATAL_TEXT(begin_pass(), Msg::NotCompiled,
                    "Requested feature was omitted at compile time");
}

TEST_F(IdctManager, ComponentNotNeededGetsARoutineButNoTable) {
  comp(1).needed = false;
  begin_pass();
  EXPECT_EQ(t.d.inverse_dct->idct_for_component[1],
            idct_kernels_for(active_kernel_level()).accurate);
  EXPECT_TRUE(table_is_zero(1));
  EXPECT_FALSE(table_is_zero(0));
}

// A component without a latched table keeps a zero table, so its blocks decode as flat 128; a
// later pass builds the table once the table is latched.
TEST_F(IdctManager, ComponentWithoutQuantizationTableStaysZeroUntilLatched) {
  comp(1).latched_quant = nullptr;
  begin_pass();
  EXPECT_TRUE(table_is_zero(1));

  build_range_limit(t.d);
  CoefBlock block;
  for (int i = 0; i < 64; ++i) block[i] = static_cast<Coef>(100 - 3 * i);
  Sample pixels[8][8];
  SampleRow rows[8];
  for (int r = 0; r < 8; ++r) rows[r] = pixels[r];
  t.d.inverse_dct->idct_for_component[1](t.d, comp(1), block, rows, 0);
  for (auto& row : pixels) {
    for (Sample s : row) EXPECT_EQ(s, 128);
  }

  comp(1).latched_quant = &quant;
  begin_pass();
  EXPECT_EQ(ints(1)[63], 64);
}

// Two passes with the same kind (the statistics and final passes of two-pass quantization)
// build a table once; a pass that needs another kind rebuilds it.
TEST_F(IdctManager, TableBuiltOnceAndRebuiltOnlyForAnotherKind) {
  begin_pass();
  EXPECT_EQ(ints(0)[0], 1);
  quant.values[0] = 99;  // latched values never change; a rebuild would show
  begin_pass();
  EXPECT_EQ(ints(0)[0], 1);
  t.d.idct_method = IdctMethod::Float;
  begin_pass();
  EXPECT_EQ(floats(0)[0], 99.0f);
  t.d.idct_method = IdctMethod::AccurateInt;
  begin_pass();
  EXPECT_EQ(ints(0)[0], 99);
}

}  // namespace
}  // namespace tarnel
