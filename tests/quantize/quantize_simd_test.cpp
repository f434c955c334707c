// The quantizers' vector loops against their plain ones on random and extreme images, at widths
// that reach every row-end case of the vector loops: for the two-pass quantizer the same
// histogram, palette, indices, cache cells and error accumulators, for the one-pass quantizer's
// rows in every dither mode the same indices over several rows and passes.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "core/cpu_features.h"
#include "core/modules.h"
#include "quantize/quantize_support.h"
#include "quantize/two_pass.h"
#include "testing.h"

#if defined(__x86_64__)

namespace tarnel {
namespace {

using testing::Rows;
using testing::set_output;
using testing::TestDecoder;
using Image = std::vector<std::vector<Sample>>;

struct LevelCap {
  explicit LevelCap(KernelLevel level) : saved(kernel_level_override) {
    kernel_level_override = level;
  }
  ~LevelCap() { kernel_level_override = saved; }
  KernelLevel saved;
};

// Everything a pass leaves behind that the two paths must agree on.
struct Outcome {
  std::vector<uint16_t> histogram;  // the cells after the prescan
  std::vector<std::array<int, 3>> palette;
  Image indices;
  std::vector<uint16_t> cache;  // the cells after the mapping pass
  std::vector<int16_t> errors;  // error_row after the mapping pass
  bool operator==(const Outcome&) const = default;
};

std::vector<uint16_t> cells(TestDecoder& t) {
  std::vector<uint16_t> all;
  for (int r = 0; r < RED_CELLS; ++r) {
    for (int g = 0; g < GREEN_CELLS; ++g) {
      const uint16_t* row = two_pass_quantizer(t.d).cell_table[r][g];
      all.insert(all.end(), row, row + BLUE_CELLS);
    }
  }
  return all;
}

// Feeds the rows in calls of `per_call` rows.
void feed(TestDecoder& t, Rows& in, Rows* out, int per_call) {
  const int height = static_cast<int>(in.data.size());
  for (int y = 0; y < height; y += per_call) {
    const int n = std::min(per_call, height - y);
    t.d.color_quantizer->quantize_rows(t.d, in.get() + y, out ? out->get() + y : nullptr, n);
  }
}

void finish_mapping(TestDecoder& t, Rows& in, int per_call, Outcome& o) {
  Rows out(static_cast<int>(in.data.size()), t.d.scaled_width);
  t.d.color_quantizer->begin_pass(t.d, false);
  feed(t, in, &out, per_call);
  t.d.color_quantizer->end_pass(t.d);
  o.indices = out.data;
  o.cache = cells(t);
  const TwoPassQuantizer& q = two_pass_quantizer(t.d);
  if (q.kernels->cell_value(0) != 1) {
    // The vector path's palette slots as the plain path's index + 1.
    for (uint16_t& v : o.cache) {
      if (v == 0) continue;
      EXPECT_EQ(v, palette_slot(v & 0xFF));
      v = static_cast<uint16_t>((v & 0xFF) + 1);
    }
  }
  if (const int16_t* e = q.error_row) {
    // The vector path keeps the accumulators plus DIFFUSION_BIAS.
    const int bias = t.d.dither == DitherMode::FloydSteinberg ? q.kernels->error_bias : 0;
    for (int k = 0; k < (t.d.scaled_width + 2) * 3; ++k) {
      o.errors.push_back(static_cast<int16_t>(e[k] - bias));
    }
  }
}

// Prescan, palette of `target` colours, mapping pass, at the given level.
Outcome choose_and_map(KernelLevel level, const Image& image, int target, DitherMode dither,
                       int per_call) {
  LevelCap cap(level);
  TestDecoder t;
  Rows in(image);
  set_output(t, ColorSpace::RGB, 3, static_cast<int>(image[0].size() / 3), target, dither);
  t.d.scaled_height = static_cast<Dimension>(image.size());
  t.d.two_pass_quant = true;
  t.d.allow_two_pass_quant = true;
  create_two_pass_quantizer(t.d);
  Outcome o;
  t.d.color_quantizer->begin_pass(t.d, true);
  feed(t, in, nullptr, per_call);
  t.d.color_quantizer->end_pass(t.d);
  o.histogram = cells(t);
  for (int i = 0; i < t.d.colormap_size; ++i) {
    o.palette.push_back({t.d.colormap[0][i], t.d.colormap[1][i], t.d.colormap[2][i]});
  }
  finish_mapping(t, in, per_call, o);
  return o;
}

// Mapping to a given colormap only.
Outcome map_to(KernelLevel level, const Image& image, const std::vector<std::array<int, 3>>& colors,
               int per_call) {
  LevelCap cap(level);
  TestDecoder t;
  Rows in(image);
  set_output(t, ColorSpace::RGB, 3, static_cast<int>(image[0].size() / 3), 256,
             DitherMode::FloydSteinberg);
  create_two_pass_quantizer(t.d);
  t.d.colormap = t.d.memory->alloc_sample_array(t.d, POOL_IMAGE, 256, 3);
  t.d.colormap_size = static_cast<int16_t>(colors.size());
  for (size_t i = 0; i < colors.size(); ++i) {
    for (int c = 0; c < 3; ++c) t.d.colormap[c][i] = static_cast<Sample>(colors[i][c]);
  }
  Outcome o;
  finish_mapping(t, in, per_call, o);
  o.palette = colors;
  return o;
}

uint32_t next_random(uint32_t& seed) {
  seed = seed * 1664525u + 1013904223u;
  return seed >> 8;
}

Image make_image(int width, int height, const std::function<int(int x, int y, int c)>& sample) {
  Image image(height, std::vector<Sample>(static_cast<size_t>(width) * 3));
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      for (int c = 0; c < 3; ++c) image[y][3 * x + c] = static_cast<Sample>(sample(x, y, c));
    }
  }
  return image;
}

struct Picture {
  const char* name;
  std::function<int(int x, int y, int c)> sample;
};

std::vector<Picture> pictures() {
  auto seed = std::make_shared<uint32_t>(7);
  return {
      {"noise", [seed](int, int, int) { return static_cast<int>(next_random(*seed) & 255); }},
      // Full-scale errors of both signs everywhere: the error limit and the range limit at
      // their ends.
      {"checker", [](int x, int y, int c) { return ((x + y + c) & 1) ? 255 : 0; }},
      {"near ends", [](int x, int y, int c) { return ((x * 7 + y * 3 + c) % 5) < 2 ? 3 : 252; }},
      {"gradient", [](int x, int y, int c) { return (x * 9 + y * 5 + c * 40) & 255; }},
      {"white", [](int, int, int) { return 255; }},
  };
}

class VectorQuantizer : public ::testing::Test {
 protected:
  void SetUp() override {
    if (detected_kernel_level() < KernelLevel::Avx2Bmi2) GTEST_SKIP() << "no AVX2 with BMI2 here";
  }
};

TEST_F(VectorQuantizer, ChoosesAndMapsLikeThePlainCode) {
  // Widths 1 to 5 take only the row-end steps, 10 to 17 the eight-pixel turns with each number
  // of pixels left over in either direction, 6 to 9 none, 27 several turns.
  for (const Picture& p : pictures()) {
    for (int width : {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 27}) {
      for (int target : {8, 256}) {
        const Image image = make_image(width, 5, p.sample);
        for (DitherMode dither : {DitherMode::FloydSteinberg, DitherMode::None}) {
          SCOPED_TRACE(::testing::Message() << p.name << " width " << width << " colours " << target
                                            << " dither " << static_cast<int>(dither));
          const Outcome plain = choose_and_map(KernelLevel::Scalar, image, target, dither, 1);
          EXPECT_TRUE(plain == choose_and_map(KernelLevel::Avx2Bmi2, image, target, dither, 1));
          EXPECT_TRUE(plain == choose_and_map(KernelLevel::Avx2Bmi2, image, target, dither, 3));
        }
      }
    }
  }
}

TEST_F(VectorQuantizer, MapsToAGivenColormapLikeThePlainCode) {
  uint32_t seed = 99;
  std::vector<std::array<int, 3>> many;
  for (int i = 0; i < 256; ++i) {
    many.push_back({static_cast<int>(next_random(seed) & 255),
                    static_cast<int>(next_random(seed) & 255),
                    static_cast<int>(next_random(seed) & 255)});
  }
  const std::vector<std::vector<std::array<int, 3>>> colormaps = {
      many, {{0, 0, 0}, {255, 255, 255}}, {{128, 64, 200}}};
  for (const Picture& p : pictures()) {
    const Image image = make_image(40, 6, p.sample);
    for (const auto& colors : colormaps) {
      SCOPED_TRACE(::testing::Message() << p.name << " colours " << colors.size());
      EXPECT_TRUE(map_to(KernelLevel::Scalar, image, colors, 2) ==
                  map_to(KernelLevel::Avx2Bmi2, image, colors, 2));
    }
  }
}

// Passes over one image at the given level, each with its colormap and dither mode: a colormap
// unlike the previous pass's is adopted first (the cells are wiped), an equal one keeps the
// cells filled so far. Returns every pass's indices and the cells as colour index + 1.
std::vector<Outcome> map_passes(KernelLevel level, const Image& image,
                                const std::vector<std::vector<std::array<int, 3>>>& colormaps,
                                const std::vector<DitherMode>& dithers, int height) {
  LevelCap cap(level);
  TestDecoder t;
  Rows in(image);
  set_output(t, ColorSpace::RGB, 3, static_cast<int>(image[0].size() / 3), 256,
             DitherMode::FloydSteinberg);
  t.d.scaled_height = static_cast<Dimension>(height);
  create_two_pass_quantizer(t.d);
  t.d.colormap = t.d.memory->alloc_sample_array(t.d, POOL_IMAGE, 256, 3);
  std::vector<Outcome> all;
  for (size_t pass = 0; pass < colormaps.size(); ++pass) {
    const auto& colors = colormaps[pass];
    t.d.colormap_size = static_cast<int16_t>(colors.size());
    for (size_t i = 0; i < colors.size(); ++i) {
      for (int c = 0; c < 3; ++c) t.d.colormap[c][i] = static_cast<Sample>(colors[i][c]);
    }
    if (pass > 0 && colors != colormaps[pass - 1]) t.d.color_quantizer->adopt_colormap(t.d);
    t.d.dither = dithers[pass];
    Outcome o;
    finish_mapping(t, in, 2, o);
    // A pass without diffusion leaves error_row as the pass before it left it, in each path's
    // own form.
    if (dithers[pass] == DitherMode::None) o.errors.clear();
    o.palette = colors;
    all.push_back(o);
  }
  return all;
}

TEST_F(VectorQuantizer, LaterPassesAndNewColormapsMapLikeThePlainCode) {
  // Buffered-image output: repeated passes reuse the filled cells, in either dither mode, and a
  // new colormap (here one whose colour 0 takes the old colour 1's place) starts from empty
  // cells and a fresh lane palette. The height picks lazily filled cells or the whole cache.
  uint32_t seed = 41;
  std::vector<std::array<int, 3>> first, second;
  for (int i = 0; i < 200; ++i) {
    first.push_back({static_cast<int>(next_random(seed) & 255),
                     static_cast<int>(next_random(seed) & 255),
                     static_cast<int>(next_random(seed) & 255)});
  }
  second.assign(first.begin() + 1, first.end());
  second.push_back({255, 255, 255});
  const std::vector<std::vector<std::array<int, 3>>> colormaps = {first, first, second, second,
                                                                  first};
  const std::vector<DitherMode> dithers = {DitherMode::FloydSteinberg, DitherMode::None,
                                           DitherMode::None, DitherMode::FloydSteinberg,
                                           DitherMode::FloydSteinberg};
  for (const Picture& p : pictures()) {
    const Image image = make_image(37, 6, p.sample);
    for (int height : {6, static_cast<int>(FULL_CACHE_PIXELS / 37) + 1}) {
      SCOPED_TRACE(::testing::Message() << p.name << " height " << height);
      const auto plain = map_passes(KernelLevel::Scalar, image, colormaps, dithers, height);
      const auto vector = map_passes(KernelLevel::Avx2Bmi2, image, colormaps, dithers, height);
      for (size_t pass = 0; pass < plain.size(); ++pass) {
        EXPECT_EQ(plain[pass].indices, vector[pass].indices) << pass;
        EXPECT_EQ(plain[pass].errors, vector[pass].errors) << pass;
        // The whole cache holds more cells than the plain path filled, the same where it did.
        for (size_t i = 0; i < plain[pass].cache.size(); ++i) {
          const uint16_t p_cell = plain[pass].cache[i], v_cell = vector[pass].cache[i];
          if (height > 6 && p_cell == 0) {
            ASSERT_NE(v_cell, 0) << pass << " " << i;
          } else {
            ASSERT_EQ(p_cell, v_cell) << pass << " " << i;
          }
        }
      }
    }
  }
}

TEST(PaletteSlots, TwoSlotsPerColourNeverShared) {
  // Each colour owns its slot and the next; the low byte is the index; 0 is never a slot.
  std::vector<int> owner(PALETTE_SLOTS, -1);
  for (int i = 0; i < 256; ++i) {
    const int slot = palette_slot(i);
    ASSERT_EQ(slot & 0xFF, i);
    ASSERT_GT(slot, 0);
    ASSERT_LT(slot + 1, PALETTE_SLOTS);
    for (int k : {slot, slot + 1}) {
      ASSERT_EQ(owner[k], -1) << "slot " << k << " of colours " << owner[k] << " and " << i;
      owner[k] = i;
    }
  }
}

TEST_F(VectorQuantizer, CandidatesAndNearestColoursMatchThePlainRule) {
  // Every block of cells, colormaps of whole and partial groups of eight, random and extreme
  // colours (the corners of the cube make the farthest distances largest), and repeated
  // colours, whose ties go to the lower index.
  uint32_t seed = 5;
  for (int size : {1, 7, 8, 9, 100, 256}) {
    TestDecoder t;
    set_output(t, ColorSpace::RGB, 3, 4, 256, DitherMode::None);
    create_two_pass_quantizer(t.d);
    t.d.colormap = t.d.memory->alloc_sample_array(t.d, POOL_IMAGE, static_cast<Dimension>(size), 3);
    t.d.colormap_size = static_cast<int16_t>(size);
    for (int i = 0; i < size; ++i) {
      for (int c = 0; c < 3; ++c) {
        const uint32_t v = next_random(seed);
        t.d.colormap[c][i] = static_cast<Sample>(i % 3 == 0 ? (v & 1) * 255 : v & 255);
      }
      if (i % 5 == 4) {
        for (int c = 0; c < 3; ++c) t.d.colormap[c][i] = t.d.colormap[c][i - 1];
      }
    }
    for (int r = 0; r < RED_CELLS; r += FILL_RED_CELLS) {
      for (int g = 0; g < GREEN_CELLS; g += FILL_GREEN_CELLS) {
        for (int b = 0; b < BLUE_CELLS; b += FILL_BLUE_CELLS) {
          const int red0 = r * 8 + 4, green0 = g * 4 + 2, blue0 = b * 8 + 4;
          Sample plain[256], vector[256];
          const int n = candidate_colors(t.d, red0, green0, blue0, plain);
          ASSERT_EQ(n, candidate_colors_avx2_bmi2(t.d, red0, green0, blue0, vector)) << size;
          ASSERT_TRUE(std::equal(plain, plain + n, vector)) << size << " " << r << " " << g;
          Sample plain_best[FILL_BLOCK_CELLS], vector_best[FILL_BLOCK_CELLS];
          nearest_in_block(t.d, red0, green0, blue0, n, plain, plain_best);
          nearest_in_block_avx2_bmi2(t.d, red0, green0, blue0, n, plain, vector_best);
          ASSERT_TRUE(std::equal(plain_best, plain_best + FILL_BLOCK_CELLS, vector_best))
              << size << " " << r << " " << g << " " << b;
        }
      }
    }
  }
}

TEST_F(VectorQuantizer, LargeImagesFillTheWholeCacheFirst) {
  // From FULL_CACHE_PIXELS on the vector path fills every block before mapping: the same
  // indices and accumulators, and the plain path's lazily filled cells hold the same values.
  const int width = 2000;
  const int height = static_cast<int>(FULL_CACHE_PIXELS / width);
  uint32_t seed = 3;
  const Image image = make_image(width, height, [&](int x, int y, int c) {
    return static_cast<int>((x / 7 + y / 5 + 60 * c + (next_random(seed) & 31)) & 255);
  });
  for (DitherMode dither : {DitherMode::FloydSteinberg, DitherMode::None}) {
    Outcome plain = choose_and_map(KernelLevel::Scalar, image, 256, dither, 16);
    Outcome vector = choose_and_map(KernelLevel::Avx2Bmi2, image, 256, dither, 16);
    for (size_t i = 0; i < plain.cache.size(); ++i) {
      ASSERT_NE(vector.cache[i], 0) << i;
      if (plain.cache[i] != 0) {
        ASSERT_EQ(plain.cache[i], vector.cache[i]) << i;
      }
    }
    plain.cache.clear();
    vector.cache.clear();
    EXPECT_TRUE(plain == vector);
  }
}

TEST_F(VectorQuantizer, CountsSaturate) {
  // 70000 pixels in one cell stop at 65535; a second colour counts normally.
  Image image = make_image(1000, 70, [](int, int, int c) { return 40 * c; });
  image[3][0] = 200;
  const Outcome plain = choose_and_map(KernelLevel::Scalar, image, 8, DitherMode::None, 16);
  EXPECT_EQ(plain.histogram[(0 * GREEN_CELLS + 10) * BLUE_CELLS + 10], CELL_MAX);
  EXPECT_TRUE(plain == choose_and_map(KernelLevel::Avx2Bmi2, image, 8, DitherMode::None, 16));
}

TEST_F(VectorQuantizer, WideCountsSaturateWhenTaken) {
  // The 32-bit counts become the cells' 16-bit ones: up to 65535 as they are, beyond it 65535,
  // also beyond 2^31 (the pack alone would take those as negative), at every blue place.
  LevelCap cap(KernelLevel::Avx2Bmi2);
  TestDecoder t;
  set_output(t, ColorSpace::RGB, 3, 4, 8, DitherMode::None);
  t.d.two_pass_quant = true;
  t.d.allow_two_pass_quant = true;
  create_two_pass_quantizer(t.d);
  t.d.color_quantizer->begin_pass(t.d, true);
  const TwoPassQuantizer& q = two_pass_quantizer(t.d);
  const uint32_t counts[] = {0, 1, 65534, 65535, 65536, 0x7FFFFFFFu, 0x80000000u, 0xFFFFFFFFu};
  for (int row = 0; row < RED_CELLS * GREEN_CELLS; ++row) {
    for (int b = 0; b < BLUE_CELLS; ++b) q.count_rows[row][b] = counts[(row + b) % 8];
  }
  take_counts_avx2_bmi2(t.d);
  for (int r = 0; r < RED_CELLS; ++r) {
    for (int g = 0; g < GREEN_CELLS; ++g) {
      for (int b = 0; b < BLUE_CELLS; ++b) {
        const uint32_t n = counts[((r | g << 5) + b) % 8];
        ASSERT_EQ(q.cell_table[r][g][b], n < CELL_MAX ? n : CELL_MAX) << r << " " << g << " " << b;
      }
    }
  }
}

// Two passes of the one-pass quantizer over the image, feeding `per_call` rows at a time.
Image one_pass(KernelLevel level, const Image& image, int target, DitherMode dither, int per_call) {
  LevelCap cap(level);
  TestDecoder t;
  Rows in(image);
  set_output(t, ColorSpace::RGB, 3, static_cast<int>(image[0].size() / 3), target, dither);
  create_one_pass_quantizer(t.d);
  Image all;
  for (int pass = 0; pass < 2; ++pass) {
    Rows out(static_cast<int>(image.size()), t.d.scaled_width);
    t.d.color_quantizer->begin_pass(t.d, false);
    feed(t, in, &out, per_call);
    t.d.color_quantizer->end_pass(t.d);
    all.insert(all.end(), out.data.begin(), out.data.end());
  }
  return all;
}

TEST_F(VectorQuantizer, OnePassMapsLikeThePlainCode) {
  // 8 colours (2 levels each) give errors up to 127 and dither offsets up to 127, 256 colours
  // (6, 7, 6 levels) small ones. Width 40 takes two 16-pixel blocks of the ordered rows; at
  // width 259 every row holds every value of every component, over all 16 dither rows.
  std::vector<Picture> all = pictures();
  all.push_back({"ramp", [](int x, int y, int c) { return (x + 7 * y + 31 * c) & 255; }});
  for (const Picture& p : all) {
    for (int width : {1, 2, 3, 4, 17, 40, 259}) {
      const Image image = make_image(width, 16, p.sample);
      for (int target : {8, 256}) {
        for (DitherMode dither :
             {DitherMode::FloydSteinberg, DitherMode::Ordered, DitherMode::None}) {
          SCOPED_TRACE(::testing::Message() << p.name << " width " << width << " colours " << target
                                            << " dither " << static_cast<int>(dither));
          const Image plain = one_pass(KernelLevel::Scalar, image, target, dither, 1);
          EXPECT_EQ(plain, one_pass(KernelLevel::Avx2Bmi2, image, target, dither, 1));
          EXPECT_EQ(plain, one_pass(KernelLevel::Avx2Bmi2, image, target, dither, 4));
        }
      }
    }
  }
}

}  // namespace
}  // namespace tarnel

#endif
