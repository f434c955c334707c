// The six inverse-DCT routines: DC-only worked values, the coefficients the reduced transforms
// never read, the exact output footprint, bit-exact agreement with a step-by-step 32-bit model
// of the fixed-point transforms, closeness to a true IDCT, and wrap-around on corrupt values.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>

#include "idct/idct_routines.h"
#include "testing.h"

namespace tarnel {
namespace {

using testing::TestDecoder;

constexpr Sample SENTINEL = 0xA5;
constexpr int WIDTH = 24;

struct Routine {
  const char* name;
  IdctRoutine routine;
  int size;
  MultiplierKind kind;
};

const Routine ROUTINES[] = {
    {"accurate", accurate_idct, 8, PlainMultipliers},
    {"fast", fast_idct, 8, ScaledMultipliers},
    {"float", float_idct, 8, FloatMultipliers},
    {"4x4", reduced_idct_4x4, 4, PlainMultipliers},
    {"2x2", reduced_idct_2x2, 2, PlainMultipliers},
    {"1x1", reduced_idct_1x1, 1, PlainMultipliers},
};

int output_size(IdctRoutine routine) {
  for (const Routine& r : ROUTINES) {
    if (r.routine == routine) return r.size;
  }
  return 0;
}

class Idct : public ::testing::Test {
 protected:
  Idct() {
    build_range_limit(t.d);
    comp.idct_table = table;
    for (int r = 0; r < 8; ++r) rows[r] = pixels[r];
    std::memset(pixels, SENTINEL, sizeof pixels);
  }

  // Fills the multiplier table for `kind` from quantization values, as the manager would.
  void set_quant(const int q[64], MultiplierKind kind) {
    for (int i = 0; i < 64; ++i) {
      if (kind == PlainMultipliers) {
        int16_table()[i] = static_cast<int16_t>(q[i]);
      } else if (kind == ScaledMultipliers) {
        int16_table()[i] = static_cast<int16_t>((q[i] * FAST_IDCT_SCALE[i] + 2048) >> 12);
      } else {
        float_table()[i] =
            static_cast<float>(q[i] * FLOAT_IDCT_SCALE[i / 8] * FLOAT_IDCT_SCALE[i % 8]);
      }
    }
  }
  void set_flat_quant(int value, MultiplierKind kind) {
    int q[64];
    for (int& v : q) v = value;
    set_quant(q, kind);
  }
  int16_t* int16_table() { return reinterpret_cast<int16_t*>(table); }
  float* float_table() { return reinterpret_cast<float*>(table); }

  void run(IdctRoutine routine, const CoefBlock& block, Dimension column = 0) {
    routine(t.d, comp, block, rows, column);
  }
  // True when every sample of the n x n output at `column` equals `value`.
  bool all_equal(int n, Sample value, Dimension column = 0) const {
    for (int r = 0; r < n; ++r) {
      for (int c = 0; c < n; ++c) {
        if (pixels[r][column + c] != value) return false;
      }
    }
    return true;
  }

  TestDecoder t;
  ComponentInfo comp{};
  alignas(8) unsigned char table[256]{};
  Sample pixels[8][WIDTH];
  SampleRow rows[8];
};

// A DC-only block gives a flat square: accurate, 4x4 and 2x2 give clamp((4p + 16) >> 5), 1x1
// gives clamp((p + 4) >> 3), the fast one clamp(d >> 5) with d the scaled product, the float
// one clamp((trunc(dc x f) + 4) >> 3).
TEST_F(Idct, DcOnlyBlocksGiveFlatValues) {
  struct Case {
    IdctRoutine routine;
    int size;
    MultiplierKind kind;
    int q;  // quantization value (the raw table entry for the fast routine with kind Plain)
    Coef dc;
    Sample expected;
  };
  const Case cases[] = {
      {accurate_idct, 8, PlainMultipliers, 1, 80, 138},
      {accurate_idct, 8, PlainMultipliers, 16, 5, 138},
      {accurate_idct, 8, PlainMultipliers, 8, -128, 0},   // p = -1024
      {accurate_idct, 8, PlainMultipliers, 8, 127, 255},  // p = 1016
      {accurate_idct, 8, PlainMultipliers, 16, 0, 128},
      {fast_idct, 8, ScaledMultipliers, 16, 10, 148},  // table entry 64, d = 640
      {fast_idct, 8, PlainMultipliers, 1, -1, 127},    // d = -1: -1 >> 5 = -1
      {fast_idct, 8, ScaledMultipliers, 16, 0, 128},
      {float_idct, 8, FloatMultipliers, 16, 10, 148},
      {float_idct, 8, FloatMultipliers, 16, -1, 126},  // (-16 + 4) >> 3 = -2
      {float_idct, 8, FloatMultipliers, 16, 0, 128},
      {reduced_idct_4x4, 4, PlainMultipliers, 1, 80, 138},
      {reduced_idct_2x2, 2, PlainMultipliers, 1, 80, 138},
      {reduced_idct_1x1, 1, PlainMultipliers, 1, 80, 138},
      {reduced_idct_4x4, 4, PlainMultipliers, 1, -4, 128},
      {reduced_idct_2x2, 2, PlainMultipliers, 1, -4, 128},
      {reduced_idct_1x1, 1, PlainMultipliers, 1, -4, 128},
      {reduced_idct_4x4, 4, PlainMultipliers, 1, -5, 127},
      {reduced_idct_2x2, 2, PlainMultipliers, 1, -5, 127},
      {reduced_idct_1x1, 1, PlainMultipliers, 1, -5, 127},
  };
  for (const Case& c : cases) {
    set_flat_quant(c.q, c.kind);
    CoefBlock block{};
    block[0] = c.dc;
    run(c.routine, block);
    EXPECT_TRUE(all_equal(c.size, c.expected))
        << "size " << c.size << " q " << c.q << " dc " << c.dc << ": got " << int(pixels[0][0]);
  }
}

TEST_F(Idct, FloatValuesJustBelowZeroTruncateToZero) {
  float_table()[0] = 3.9f;  // dc -1 -> -3.9 -> (-3 + 4) >> 3 = 0
  CoefBlock block{};
  block[0] = -1;
  run(float_idct, block);
  EXPECT_TRUE(all_equal(8, 128));
}

// Each routine writes exactly its n x n square at the output column, nothing else.
TEST_F(Idct, WritesOnlyItsSquare) {
  std::mt19937 rng(7);
  CoefBlock block;
  for (Coef& c : block) c = static_cast<Coef>(static_cast<int>(rng() % 41) - 20);
  for (const Routine& r : ROUTINES) {
    std::memset(pixels, SENTINEL, sizeof pixels);
    set_flat_quant(3, r.kind);
    run(r.routine, block, 5);
    for (int y = 0; y < 8; ++y) {
      for (int x = 0; x < WIDTH; ++x) {
        bool inside = y < r.size && x >= 5 && x < 5 + r.size;
        if (!inside) {
          EXPECT_EQ(pixels[y][x], SENTINEL) << r.name << " at " << y << "," << x;
        }
      }
    }
  }
}

// Row 4 and column 4 (4x4), rows and columns 2, 4, 6 (2x2) and every AC coefficient (1x1) do
// not take part: such blocks give the samples of their DC coefficient alone.
TEST_F(Idct, ReducedRoutinesIgnoreCoefficientsTheyDoNotRead) {
  struct Case {
    IdctRoutine routine;
    int size;
    bool (*ignored)(int r, int c);
  };
  const Case cases[] = {
      {reduced_idct_4x4, 4, [](int r, int c) { return r == 4 || c == 4; }},
      {reduced_idct_2x2, 2,
       [](int r, int c) { return r == 2 || r == 4 || r == 6 || c == 2 || c == 4 || c == 6; }},
      {reduced_idct_1x1, 1, [](int r, int c) { return r != 0 || c != 0; }},
  };
  set_flat_quant(7, PlainMultipliers);
  for (const Case& c : cases) {
    CoefBlock block{};
    block[0] = 9;  // p = 63: clamp((252 + 16) >> 5) = 136, and (63 + 4) >> 3 = 8 -> 136
    for (int r = 0; r < 8; ++r) {
      for (int k = 0; k < 8; ++k) {
        if (c.ignored(r, k)) block[8 * r + k] = static_cast<Coef>(50 + 3 * r - 7 * k);
      }
    }
    run(c.routine, block);
    EXPECT_TRUE(all_equal(c.size, 136)) << "size " << c.size << ": " << int(pixels[0][0]);
  }
}

// ---- A step-by-step 32-bit model of the fixed-point transforms (no shortcuts) ----------------

// Every operation wraps in 32 bits, as on the reference machine.
struct W32 {
  uint32_t v;
  W32(int64_t x = 0) : v(static_cast<uint32_t>(static_cast<uint64_t>(x))) {}
  friend W32 operator+(W32 a, W32 b) { return W32::raw(a.v + b.v); }
  friend W32 operator-(W32 a, W32 b) { return W32::raw(a.v - b.v); }
  friend W32 operator*(W32 a, W32 b) { return W32::raw(a.v * b.v); }
  int32_t sar(int n) const { return static_cast<int32_t>(v) >> n; }
  static W32 raw(uint32_t u) {
    W32 w;
    w.v = u;
    return w;
  }
};

void model_butterfly(const W32 x[8], W32 y[8]) {
  W32 z1 = (x[2] + x[6]) * 4433;
  W32 e2 = z1 + x[6] * -15137, e3 = z1 + x[2] * 6270;
  W32 e0 = (x[0] + x[4]) * 8192, e1 = (x[0] - x[4]) * 8192;
  W32 s10 = e0 + e3, s13 = e0 - e3, s11 = e1 + e2, s12 = e1 - e2;
  W32 o0 = x[7], o1 = x[5], o2 = x[3], o3 = x[1];
  W32 a = o0 + o3, b = o1 + o2, c = o0 + o2, e = o1 + o3;
  W32 z5 = (c + e) * 9633;
  o0 = o0 * 2446;
  o1 = o1 * 16819;
  o2 = o2 * 25172;
  o3 = o3 * 12299;
  a = a * -7373;
  b = b * -20995;
  c = c * -16069 + z5;
  e = e * -3196 + z5;
  o0 = o0 + a + c;
  o1 = o1 + b + e;
  o2 = o2 + b + c;
  o3 = o3 + a + e;
  W32 out[8] = {s10 + o3, s11 + o2, s12 + o1, s13 + o0, s13 - o0, s12 - o1, s11 - o2, s10 - o3};
  for (int k = 0; k < 8; ++k) y[k] = out[k];
}

Sample model_clamp(const Decompressor& d, int32_t v) {
  return d.range_limit[128 + (v & 1023)];
}

void model_accurate(const Decompressor& d, const CoefBlock& block, const int16_t* q,
                    Sample out[8][8]) {
  int16_t ws[64];
  for (int c = 0; c < 8; ++c) {
    W32 x[8], y[8];
    for (int r = 0; r < 8; ++r) x[r] = static_cast<int16_t>(block[8 * r + c] * q[8 * r + c]);
    model_butterfly(x, y);
    for (int r = 0; r < 8; ++r) ws[8 * r + c] = static_cast<int16_t>((y[r] + 1024).sar(11));
  }
  for (int r = 0; r < 8; ++r) {
    W32 x[8], y[8];
    for (int k = 0; k < 8; ++k) x[k] = ws[8 * r + k];
    model_butterfly(x, y);
    for (int k = 0; k < 8; ++k) out[r][k] = model_clamp(d, (y[k] + 131072).sar(18));
  }
}

void model_4x4(const Decompressor& d, const CoefBlock& block, const int16_t* q, Sample out[8][8]) {
  auto bfly = [](W32 p0, W32 p1, W32 p2, W32 p3, W32 p5, W32 p6, W32 p7, W32 a[4]) {
    W32 t0 = p0 * 16384, t2 = p2 * 15137 + p6 * -6270;
    W32 u0 = p7 * -1730 + p5 * 11893 + p3 * -17799 + p1 * 8697;
    W32 u2 = p7 * -4176 + p5 * -4926 + p3 * 7373 + p1 * 20995;
    a[0] = t0 + t2 + u2;
    a[3] = t0 + t2 - u2;
    a[1] = t0 - t2 + u0;
    a[2] = t0 - t2 - u0;
  };
  int16_t ws[32] = {};
  auto deq = [&](int i) { return W32(static_cast<int16_t>(block[i] * q[i])); };
  for (int c = 0; c < 8; ++c) {
    W32 a[4];
    bfly(deq(c), deq(8 + c), deq(16 + c), deq(24 + c), deq(40 + c), deq(48 + c), deq(56 + c), a);
    for (int k = 0; k < 4; ++k) ws[8 * k + c] = static_cast<int16_t>((a[k] + 2048).sar(12));
  }
  for (int r = 0; r < 4; ++r) {
    const int16_t* w = ws + 8 * r;
    W32 a[4];
    bfly(w[0], w[1], w[2], w[3], w[5], w[6], w[7], a);
    for (int k = 0; k < 4; ++k) out[r][k] = model_clamp(d, (a[k] + 262144).sar(19));
  }
}

void model_2x2(const Decompressor& d, const CoefBlock& block, const int16_t* q, Sample out[8][8]) {
  auto bfly = [](W32 p0, W32 p1, W32 p3, W32 p5, W32 p7, W32 b[2]) {
    W32 u0 = p7 * -5906 + p5 * 6967 + p3 * -10426 + p1 * 29692;
    b[0] = p0 * 32768 + u0;
    b[1] = p0 * 32768 - u0;
  };
  int16_t ws[16] = {};
  auto deq = [&](int i) { return W32(static_cast<int16_t>(block[i] * q[i])); };
  for (int c = 0; c < 8; ++c) {
    W32 b[2];
    bfly(deq(c), deq(8 + c), deq(24 + c), deq(40 + c), deq(56 + c), b);
    for (int k = 0; k < 2; ++k) ws[8 * k + c] = static_cast<int16_t>((b[k] + 4096).sar(13));
  }
  for (int r = 0; r < 2; ++r) {
    const int16_t* w = ws + 8 * r;
    W32 b[2];
    bfly(w[0], w[1], w[3], w[5], w[7], b);
    for (int k = 0; k < 2; ++k) out[r][k] = model_clamp(d, (b[k] + 524288).sar(20));
  }
}

// The fast transform's arithmetic: every quantity 16-bit, additions wrapping, MUL(v, k) the low
// 16 bits of (v x k) >> 8.
struct W16 {
  int16_t v;
  W16(int x = 0) : v(static_cast<int16_t>(x)) {}
  friend W16 operator+(W16 a, W16 b) { return W16(a.v + b.v); }
  friend W16 operator-(W16 a, W16 b) { return W16(a.v - b.v); }
};
W16 model_mul(W16 a, int k) {
  return W16((a.v * k) >> 8);
}

void model_fast_butterfly(const W16 x[8], W16 y[8]) {
  W16 t10 = x[0] + x[4], t11 = x[0] - x[4], t13 = x[2] + x[6];
  W16 t12 = model_mul(x[2] - x[6], 362) - t13;
  W16 e0 = t10 + t13, e3 = t10 - t13, e1 = t11 + t12, e2 = t11 - t12;
  W16 z13 = x[5] + x[3], z10 = x[5] - x[3], z11 = x[1] + x[7], z12 = x[1] - x[7];
  W16 o7 = z11 + z13;
  W16 u11 = model_mul(z11 - z13, 362);
  W16 z5 = model_mul(z10 + z12, 473);
  W16 u10 = model_mul(z12, 277) - z5;
  W16 u12 = model_mul(z10, -669) + z5;
  W16 o6 = u12 - o7, o5 = u11 - o6, o4 = u10 + o5;
  W16 out[8] = {e0 + o7, e1 + o6, e2 + o5, e3 - o4, e3 + o4, e2 - o5, e1 - o6, e0 - o7};
  for (int k = 0; k < 8; ++k) y[k] = out[k];
}

void model_fast(const Decompressor& d, const CoefBlock& block, const int16_t* q, Sample out[8][8]) {
  W16 ws[64];
  for (int c = 0; c < 8; ++c) {
    W16 x[8], y[8];
    for (int r = 0; r < 8; ++r) x[r] = W16(block[8 * r + c] * q[8 * r + c]);
    model_fast_butterfly(x, y);
    for (int r = 0; r < 8; ++r) ws[8 * r + c] = y[r];
  }
  for (int r = 0; r < 8; ++r) {
    W16 y[8];
    model_fast_butterfly(ws + 8 * r, y);
    for (int k = 0; k < 8; ++k) out[r][k] = model_clamp(d, y[k].v >> 5);
  }
}

// The true 8x8 inverse DCT in double precision, level-shifted, not rounded.
void true_idct(const CoefBlock& block, const int q[64], double out[8][8]) {
  for (int y = 0; y < 8; ++y) {
    for (int x = 0; x < 8; ++x) {
      double sum = 0;
      for (int v = 0; v < 8; ++v) {
        for (int u = 0; u < 8; ++u) {
          double cu = u == 0 ? std::sqrt(0.5) : 1.0, cv = v == 0 ? std::sqrt(0.5) : 1.0;
          sum += cu * cv * block[8 * v + u] * q[8 * v + u] * std::cos((2 * x + 1) * u * M_PI / 16) *
                 std::cos((2 * y + 1) * v * M_PI / 16);
        }
      }
      out[y][x] = sum / 4 + 128;
    }
  }
}

// Blocks as quantized images give them: a typical quantization table, coefficients that shrink
// with frequency, most high frequencies zero in the sparse kind; row-0-only blocks too. Blocks
// are drawn until their true samples lie within -200..455 (in range of the clamping table, some
// of them clamped).
enum class Shape { Sparse, Dense, RowZeroOnly };
void random_block(std::mt19937& rng, Shape shape, CoefBlock& block, int q[64], double exact[8][8]) {
  for (;;) {
    for (int r = 0; r < 8; ++r) {
      for (int c = 0; c < 8; ++c) {
        int i = 8 * r + c;
        q[i] = 1 + 2 * (r + c);
        int spread = shape == Shape::Dense ? 12 / (1 + (r + c) / 3) : 40 / (1 + r + c);
        bool zero =
            (shape == Shape::Sparse && rng() % 4 != 0) || (shape == Shape::RowZeroOnly && r != 0);
        block[i] =
            zero ? 0 : static_cast<Coef>(static_cast<int>(rng() % (2 * spread + 1)) - spread);
      }
    }
    block[0] = static_cast<Coef>(static_cast<int>(rng() % 121) - 60);
    true_idct(block, q, exact);
    bool in_range = true;
    for (int y = 0; y < 8; ++y) {
      for (int x = 0; x < 8; ++x) in_range = in_range && exact[y][x] > -200 && exact[y][x] < 455;
    }
    if (in_range) return;
  }
}

TEST_F(Idct, AccurateMatchesThe32BitModelAndTheTrueTransform) {
  std::mt19937 rng(2026);
  int worst = 0;
  for (Shape shape : {Shape::Sparse, Shape::Dense, Shape::RowZeroOnly}) {
    for (int n = 0; n < 200; ++n) {
      CoefBlock block;
      int q[64];
      double exact[8][8];
      random_block(rng, shape, block, q, exact);
      set_quant(q, PlainMultipliers);
      run(accurate_idct, block);
      Sample model[8][8];
      model_accurate(t.d, block, int16_table(), model);
      for (int y = 0; y < 8; ++y) {
        for (int x = 0; x < 8; ++x) {
          ASSERT_EQ(pixels[y][x], model[y][x]) << "block " << n << " at " << y << "," << x;
          double want = std::fmin(255, std::fmax(0, std::round(exact[y][x])));
          int diff = static_cast<int>(std::fabs(pixels[y][x] - want));
          if (diff > worst) worst = diff;
        }
      }
    }
  }
  EXPECT_LE(worst, 1);
}

TEST_F(Idct, ReducedMatchThe32BitModel) {
  std::mt19937 rng(99);
  for (Shape shape : {Shape::Sparse, Shape::Dense, Shape::RowZeroOnly}) {
    for (int n = 0; n < 200; ++n) {
      CoefBlock block;
      int q[64];
      double exact[8][8];
      random_block(rng, shape, block, q, exact);
      set_quant(q, PlainMultipliers);
      Sample model[8][8];
      run(reduced_idct_4x4, block);
      model_4x4(t.d, block, int16_table(), model);
      for (int y = 0; y < 4; ++y) {
        for (int x = 0; x < 4; ++x) ASSERT_EQ(pixels[y][x], model[y][x]) << "4x4 block " << n;
      }
      run(reduced_idct_2x2, block);
      model_2x2(t.d, block, int16_table(), model);
      for (int y = 0; y < 2; ++y) {
        for (int x = 0; x < 2; ++x) ASSERT_EQ(pixels[y][x], model[y][x]) << "2x2 block " << n;
      }
    }
  }
}

// Corrupt extremes (full-range coefficients and multipliers) wrap exactly as the models say, in
// the accurate, reduced and fast transforms, and stay free of undefined behaviour in all.
TEST_F(Idct, ExtremeValuesFollowTheModels) {
  std::mt19937 rng(31);
  for (int n = 0; n < 300; ++n) {
    CoefBlock block;
    for (int i = 0; i < 64; ++i) {
      int pick = static_cast<int>(rng() % 4);
      block[i] = static_cast<Coef>(pick == 0 ? 32767 : pick == 1 ? -32768 : pick == 2 ? 0 : rng());
      int16_table()[i] = static_cast<int16_t>(rng() % 3 == 0 ? -32768 : rng());
    }
    Sample model[8][8];
    run(accurate_idct, block);
    model_accurate(t.d, block, int16_table(), model);
    for (int y = 0; y < 8; ++y) {
      for (int x = 0; x < 8; ++x) ASSERT_EQ(pixels[y][x], model[y][x]) << "accurate " << n;
    }
    run(reduced_idct_4x4, block);
    model_4x4(t.d, block, int16_table(), model);
    for (int y = 0; y < 4; ++y) {
      for (int x = 0; x < 4; ++x) ASSERT_EQ(pixels[y][x], model[y][x]) << "4x4 " << n;
    }
    run(reduced_idct_2x2, block);
    model_2x2(t.d, block, int16_table(), model);
    for (int y = 0; y < 2; ++y) {
      for (int x = 0; x < 2; ++x) ASSERT_EQ(pixels[y][x], model[y][x]) << "2x2 " << n;
    }
    run(fast_idct, block);
    model_fast(t.d, block, int16_table(), model);
    for (int y = 0; y < 8; ++y) {
      for (int x = 0; x < 8; ++x) ASSERT_EQ(pixels[y][x], model[y][x]) << "fast " << n;
    }
    run(reduced_idct_1x1, block);
    for (int i = 0; i < 64; ++i) float_table()[i] = static_cast<float>(rng() % 200000) - 1.0e5f;
    run(float_idct, block);
  }
}

// The float transform is within one step of the true one; the fast one, with its 8-bit
// constants and no rounding, within two, and exactly as its 16-bit model says.
TEST_F(Idct, FastAndFloatStayCloseToTheTrueTransform) {
  struct Case {
    IdctRoutine routine;
    MultiplierKind kind;
    int tolerance;
  };
  for (const Case& c :
       {Case{float_idct, FloatMultipliers, 1}, Case{fast_idct, ScaledMultipliers, 2}}) {
    std::mt19937 rng(5);
    int worst = 0;
    for (Shape shape : {Shape::Sparse, Shape::Dense, Shape::RowZeroOnly}) {
      for (int n = 0; n < 200; ++n) {
        CoefBlock block;
        int q[64];
        double exact[8][8];
        random_block(rng, shape, block, q, exact);
        set_quant(q, c.kind);
        run(c.routine, block);
        if (c.kind == ScaledMultipliers) {
          Sample model[8][8];
          model_fast(t.d, block, int16_table(), model);
          for (int y = 0; y < 8; ++y) {
            for (int x = 0; x < 8; ++x) ASSERT_EQ(pixels[y][x], model[y][x]) << "fast " << n;
          }
        }
        for (int y = 0; y < 8; ++y) {
          for (int x = 0; x < 8; ++x) {
            double want = std::fmin(255, std::fmax(0, std::round(exact[y][x])));
            int diff = static_cast<int>(std::fabs(pixels[y][x] - want));
            if (diff > worst) worst = diff;
          }
        }
      }
    }
    EXPECT_LE(worst, c.tolerance) << (c.kind == FloatMultipliers ? "float" : "fast");
  }
}

// Corrupt data: 16-bit products keep their low bits and descaled values beyond -512..511 wrap
// through the 1024-entry mask instead of saturating.
TEST_F(Idct, OutOfRangeValuesWrap) {
  struct Case {
    const char* what;
    IdctRoutine routine;
    int16_t entry;  // every table entry
    Coef dc;
    Sample expected;
  };
  const Case cases[] = {
      // p = 4784: (19136 + 16) >> 5 = 598 -> entry 128 + 598 = 726, which is 0, not 255
      {"accurate 598", accurate_idct, 1, 4784, 0},
      // 300 x 300 = 90000 -> 24464; x 4 = 97856 -> 32320 in 16 bits; >> 5 = 1010 -> 114
      {"accurate 16-bit product", accurate_idct, 300, 300, 114},
      {"4x4 16-bit product", reduced_idct_4x4, 300, 300, 114},
      {"2x2 16-bit product", reduced_idct_2x2, 300, 300, 114},
      // (24464 + 4) >> 3 = 3058; 3058 & 1023 = 1010 -> 114
      {"1x1 16-bit product", reduced_idct_1x1, 300, 300, 114},
      // d = 19200: 19200 >> 5 = 600 -> 0
      {"fast 600", fast_idct, 64, 300, 0},
      // -600 & 1023 = 424 -> entry 552, which is 255
      {"accurate -600", accurate_idct, 1, -4800, 255},
  };
  for (const Case& c : cases) {
    for (int i = 0; i < 64; ++i) int16_table()[i] = c.entry;
    CoefBlock block{};
    block[0] = c.dc;
    run(c.routine, block);
    EXPECT_TRUE(all_equal(output_size(c.routine), c.expected))
        << c.what << ": got " << int(pixels[0][0]);
  }
}

// The fast transform's additions wrap in 16 bits: two DC-only columns summing past 32767 in the
// row pass come out as if negative.
TEST_F(Idct, FastAdditionsWrapInSixteenBits) {
  for (int i = 0; i < 64; ++i) int16_table()[i] = 1;
  CoefBlock block{};
  block[0] = 20000;
  block[4] = 20000;  // row 0: x0 + x4 = 40000 -> -25536; >> 5 = -798 -> & 1023 = 226 -> 255
  run(fast_idct, block);
  // Samples 0, 3, 4 and 7 carry x0 + x4, the others x0 - x4 = 0.
  const Sample expected[8] = {255, 128, 128, 255, 255, 128, 128, 255};
  for (int x = 0; x < 8; ++x) EXPECT_EQ(pixels[0][x], expected[x]) << x;
}

// Huge floating-point results (corrupt data with large quantization values) are converted
// without undefined behaviour: they are held at the 32-bit limits.
TEST_F(Idct, FloatHugeValuesAreHeldAtThe32BitLimits) {
  for (int i = 0; i < 64; ++i) float_table()[i] = 1.0e6f;
  CoefBlock block{};
  block[0] = 32767;
  run(float_idct, block);  // INT32_MAX: (INT32_MAX + 4) wraps, >> 3 = -2^28 -> & 1023 = 0
  EXPECT_TRUE(all_equal(8, 128));
  block[0] = -32768;
  run(float_idct, block);  // INT32_MIN + 4 >> 3 = -268435456 + 0 -> & 1023 = 0
  EXPECT_TRUE(all_equal(8, 128));
}

}  // namespace
}  // namespace tarnel
