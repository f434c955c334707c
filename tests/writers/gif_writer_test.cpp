#include <gtest/gtest.h>

#include <string>

#include "core/cpu_features.h"
#include "gif_reader.h"
#include "writer_fixture.h"

namespace tarnel::testing {
namespace {

using namespace gif_reading;

Bytes flatten(const Rows& rows) {
  Bytes all;
  for (const Bytes& r : rows) all.insert(all.end(), r.begin(), r.end());
  return all;
}

Rows index_rows(int width, int height, int colors) {
  Rows rows;
  for (int y = 0; y < height; ++y) {
    Bytes row;
    for (int x = 0; x < width; ++x) row.push_back(static_cast<uint8_t>((x * 7 + y * 3) % colors));
    rows.push_back(row);
  }
  return rows;
}

std::vector<Bytes> distinct_colors(int n) {
  std::vector<Bytes> colors;
  for (int i = 0; i < n; ++i) {
    colors.push_back(
        {static_cast<uint8_t>(i), static_cast<uint8_t>(i * 3), static_cast<uint8_t>(255 - i)});
  }
  return colors;
}

// Positions (counted in pixel codes) after which a clear code was sent, and checks that the
// stream starts with a clear code and ends with the end code.
std::vector<size_t> clear_positions(const GifFile& g) {
  const int clear = 1 << g.min_code_size;
  std::vector<size_t> at;
  size_t pixels = 0;
  for (size_t i = 1; i + 1 < g.codes.size(); ++i) {
    if (g.codes[i] == clear) {
      at.push_back(pixels);
    } else {
      ++pixels;
    }
  }
  return at;
}

struct ColorCase {
  const char* name;
  int colors;
  uint8_t flags;
  int min_code_size;
  size_t cadence;  // pixel codes between clear codes
};

TEST(GifWriter, QuantizedColourTableCodeSizeAndCadence) {
  const ColorCase cases[] = {
      {"2 colours", 2, 0x80, 2, 2},       {"3 colours", 3, 0x91, 2, 2},
      {"4 colours", 4, 0x91, 2, 2},       {"5 colours", 5, 0xA2, 3, 6},
      {"16 colours", 16, 0xB3, 4, 14},    {"17 colours", 17, 0xC4, 5, 30},
      {"129 colours", 129, 0xF7, 8, 254}, {"252 colours", 252, 0xF7, 8, 254},
      {"256 colours", 256, 0xF7, 8, 254},
  };
  for (const ColorCase& c : cases) {
    SCOPED_TRACE(c.name);
    TestDecoder t;
    // 37 × 23 = 851 pixels: no row ends on a clear code boundary for most cadences.
    setup_output(t, 37, 23, ColorSpace::RGB, false);
    std::vector<Bytes> colors = distinct_colors(c.colors);
    set_colormap(t, 3, colors);
    OutputWriter* w = create_gif_writer(t.d);
    EXPECT_TRUE(t.d.quantize);
    Rows rows = index_rows(37, 23, c.colors);
    GifFile g = parse_gif(run_writer(t, w, rows));
    ASSERT_EQ(g.error, "");
    EXPECT_EQ(g.width, 37u);
    EXPECT_EQ(g.height, 23u);
    EXPECT_EQ(g.flags, c.flags);
    EXPECT_EQ(g.image_flags, 0);
    EXPECT_EQ(g.min_code_size, c.min_code_size);
    // Table: the colours, then black up to the table size.
    size_t table_entries = 2u << (c.flags & 7);
    ASSERT_EQ(g.color_table.size(), 3 * table_entries);
    for (size_t i = 0; i < table_entries; ++i) {
      Bytes expected = i < colors.size() ? colors[i] : Bytes{0, 0, 0};
      EXPECT_EQ(Bytes(g.color_table.begin() + 3 * i, g.color_table.begin() + 3 * i + 3), expected)
          << "entry " << i;
    }
    EXPECT_EQ(g.pixels, flatten(rows));
    // One fixed width; clear first, end last; the clear cadence runs on across rows.
    const int clear = 1 << c.min_code_size;
    for (int width : g.code_widths) ASSERT_EQ(width, c.min_code_size + 1);
    EXPECT_EQ(g.codes.front(), clear);
    EXPECT_EQ(g.codes.back(), clear + 1);
    std::vector<size_t> expected_clears;
    for (size_t n = c.cadence; n <= 37 * 23; n += c.cadence) expected_clears.push_back(n);
    EXPECT_EQ(clear_positions(g), expected_clears);
    EXPECT_TRUE(g.trailing_bits_zero);
  }
}

TEST(GifWriter, TwoColourStreamBitForBit) {
  // 3-bit codes: clear 4, pixels 1 0, clear 4, pixel 1, end 5, packed least significant first.
  TestDecoder t;
  setup_output(t, 3, 1, ColorSpace::RGB, true);
  set_colormap(t, 3, {{0, 0, 0}, {255, 255, 255}});
  Bytes f = run_writer(t, create_gif_writer(t.d), {{1, 0, 1}});
  size_t image = 13 + 6;
  ASSERT_EQ(f.size(), image + 10 + 1 + 1 + 3 + 1 + 1);
  EXPECT_EQ(f[10], 0x80);
  EXPECT_EQ(Bytes(f.begin() + 13, f.begin() + 19), (Bytes{0, 0, 0, 255, 255, 255}));
  EXPECT_EQ(f[image + 10], 2);  // initial code size
  // Codes 4 1 0 4 1 5, three bits each, least significant bit first: 0x0C 0x98 0x02.
  EXPECT_EQ(Bytes(f.begin() + image + 11, f.end()), (Bytes{3, 0x0C, 0x98, 0x02, 0, ';'}));
}

TEST(GifWriter, GrayscaleRampAndGreyMap) {
  {
    TestDecoder t;
    setup_output(t, 300, 3, ColorSpace::Grayscale, false);
    OutputWriter* w = create_gif_writer(t.d);
    EXPECT_FALSE(t.d.quantize);
    Rows rows = index_rows(300, 3, 256);
    GifFile g = parse_gif(run_writer(t, w, rows));
    ASSERT_EQ(g.error, "");
    EXPECT_EQ(g.flags, 0xF7);
    for (int i = 0; i < 256; ++i) {
      ASSERT_EQ(Bytes(g.color_table.begin() + 3 * i, g.color_table.begin() + 3 * i + 3),
                Bytes(3, static_cast<uint8_t>(i)));
    }
    EXPECT_EQ(g.pixels, flatten(rows));
  }
  {
    TestDecoder t;
    setup_output(t, 5, 2, ColorSpace::Grayscale, true);
    set_colormap(t, 1, {{0}, {85}, {170}, {255}});
    Rows rows = index_rows(5, 2, 4);
    GifFile g = parse_gif(run_writer(t, create_gif_writer(t.d), rows));
    ASSERT_EQ(g.error, "");
    EXPECT_EQ(g.flags, 0x91);
    EXPECT_EQ(g.color_table, (Bytes{0, 0, 0, 85, 85, 85, 170, 170, 170, 255, 255, 255}));
    EXPECT_EQ(g.pixels, flatten(rows));
  }
}

TEST(GifWriter, SubBlocksHoldAtMost255Bytes) {
  TestDecoder t;
  setup_output(t, 1000, 7, ColorSpace::RGB, true);
  set_colormap(t, 3, distinct_colors(200));
  Rows rows = index_rows(1000, 7, 200);
  GifFile g = parse_gif(run_writer(t, create_gif_writer(t.d), rows));
  ASSERT_EQ(g.error, "");
  // 7000 pixels, 27 clears between them, the first clear and the end code: 7029 codes of 9
  // bits make 7908 bytes, 31 full sub-blocks and one of 3.
  ASSERT_EQ(g.block_lengths.size(), 32u);
  for (size_t i = 0; i + 1 < g.block_lengths.size(); ++i) EXPECT_EQ(g.block_lengths[i], 255);
  EXPECT_EQ(g.block_lengths.back(), 3);
  EXPECT_EQ(g.pixels, flatten(rows));
}

// Rows cut where the writer's inner steps change: 1 pixel, around the vector steps (16, 32),
// the clear cadences (2 to 254, one per code width) and the 4096-pixel pieces of a row. Every level
// writes the same file, and the file reads back with the clear codes on the cadence and full
// sub-blocks.
TEST(GifWriter, RowLengthsAroundStepsCadenceAndPieces) {
  const int widths[] = {1, 2, 13, 14, 15, 16, 17, 31, 33, 253, 254, 255, 4095, 4096, 4097, 8193};
  const ColorCase colors[] = {
      {"2 colours", 2, 0x80, 2, 2},       {"5 colours", 5, 0xA2, 3, 6},
      {"16 colours", 16, 0xB3, 4, 14},    {"17 colours", 17, 0xC4, 5, 30},
      {"33 colours", 33, 0xD5, 6, 62},    {"65 colours", 65, 0xE6, 7, 126},
      {"256 colours", 256, 0xF7, 8, 254},
  };
  std::vector<KernelLevel> levels = {KernelLevel::Scalar};
  for (KernelLevel l : {KernelLevel::Sse2, KernelLevel::Avx2Bmi2}) {
    if (l <= detected_kernel_level()) levels.push_back(l);
  }
  const KernelLevel saved = kernel_level_override;
  for (const ColorCase& c : colors) {
    for (int width : widths) {
      const int height = width == 1 ? 300 : 3;  // 1-pixel rows: the count runs on across rows
      SCOPED_TRACE(std::string(c.name) + ", " + std::to_string(width) + " wide");
      Rows rows = index_rows(width, height, c.colors);
      Bytes first;
      for (KernelLevel level : levels) {
        kernel_level_override = level;
        TestDecoder t;
        setup_output(t, static_cast<Dimension>(width), static_cast<Dimension>(height),
                     ColorSpace::RGB, true);
        set_colormap(t, 3, distinct_colors(c.colors));
        Bytes f = run_writer(t, create_gif_writer(t.d), rows);
        if (level == KernelLevel::Scalar) {
          first = f;
          GifFile g = parse_gif(f);
          ASSERT_EQ(g.error, "");
          EXPECT_EQ(g.pixels, flatten(rows));
          const size_t pixels = static_cast<size_t>(width) * height;
          std::vector<size_t> expected_clears;
          for (size_t n = c.cadence; n <= pixels; n += c.cadence) expected_clears.push_back(n);
          EXPECT_EQ(clear_positions(g), expected_clears);
          for (size_t i = 0; i + 1 < g.block_lengths.size(); ++i) {
            ASSERT_EQ(g.block_lengths[i], 255) << "sub-block " << i;
          }
          EXPECT_TRUE(g.trailing_bits_zero);
        } else {
          EXPECT_EQ(f, first) << "level " << static_cast<int>(level);
        }
      }
    }
  }
  kernel_level_override = saved;
}

TEST(GifWriter, CreationSettings) {
  struct Case {
    ColorSpace space;
    int16_t target;
    bool quantize_after;
    int16_t target_after;
  };
  const Case cases[] = {
      {ColorSpace::RGB, 300, true, 256},
      {ColorSpace::RGB, 100, true, 100},
      {ColorSpace::Grayscale, 300, false, 300},
  };
  for (const Case& c : cases) {
    TestDecoder t;
    setup_output(t, 4, 4, c.space, false);
    t.d.color_target = c.target;
    OutputWriter* w = create_gif_writer(t.d);
    EXPECT_EQ(t.d.quantize, c.quantize_after);
    EXPECT_EQ(t.d.color_target, c.target_after);
    EXPECT_EQ(t.d.output_pixel_components, 1);
    EXPECT_EQ(w->row_count, 1);
  }
  TestDecoder t;
  setup_output(t, 4, 4, ColorSpace::CMYK, false);
  EXPECT_FATAL_TEXT(create_gif_writer(t.d), Msg::GifColorspace,
                    "GIF output must be grayscale or RGB");
}

TEST(GifWriter, TooManyColormapEntries) {
  TestDecoder t;
  setup_output(t, 1, 1, ColorSpace::RGB, true);
  set_colormap(t, 3, distinct_colors(256));
  t.d.colormap_size = 257;
  OutputWriter* w = create_gif_writer(t.d);
  std::FILE* f = std::tmpfile();
  EXPECT_FATAL_TEXT(run_writer(t, w, {{0}}, f), Msg::TooManyColormapEntries,
                    "Output file format cannot handle 257 colormap entries");
  std::fclose(f);
}

TEST(GifWriter, WriteErrorsAreFatal) {
  // Read-only: the first sub-block write comes up short. Full disk: found at the final flush.
  for (bool read_only : {true, false}) {
    for (int height : {1, 400}) {
      SCOPED_TRACE(std::string(read_only ? "read-only " : "full ") + std::to_string(height));
      TestDecoder t;
      setup_output(t, 10, static_cast<Dimension>(height), ColorSpace::Grayscale, false);
      OutputWriter* w = create_gif_writer(t.d);
      std::FILE* f = read_only ? read_only_stream() : std::fopen("/dev/full", "wb");
      ASSERT_NE(f, nullptr);
      EXPECT_FATAL_TEXT(run_writer(t, w, index_rows(10, height, 256), f), Msg::FileWrite,
                        "Output file write error --- out of disk space?");
      std::fclose(f);
    }
  }
}

}  // namespace
}  // namespace tarnel::testing
