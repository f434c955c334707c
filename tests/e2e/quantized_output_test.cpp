// Whole-program runs of colour-quantized output: GIF files from the two-pass and the one-pass
// quantizer with each dither mode, -fast, grayscale GIF, -map with a GIF and a PPM file, and
// 8-bit colormapped BMP files, each checked against the same file's full-colour BMP output.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "e2e/output_files.h"

namespace tarnel::testing {
namespace {

using namespace outputs;

// A smooth photograph-like picture, 4:2:0, from the builder's encoder.
const Bytes& photo() {
  static const Bytes bytes = build_jpeg(JpegPlan::color(61, 45, Sampling::s420),
                                        synthetic_image(61, 45, 3), ColorTransform::RgbToYcbcr)
                                 .bytes;
  return bytes;
}

// The full-colour output the quantized output is compared with.
Picture full_color(const Bytes& jpeg, std::vector<std::string> switches = {}) {
  Decoded d = decode(jpeg, switches);
  EXPECT_EQ(d.run.status, 0) << d.run.error_text;
  if (d.file.empty()) return {};
  return parse_bmp(d.file).pixels;
}

GifFile gif_of(const Bytes& jpeg, std::vector<std::string> switches,
               const std::vector<std::pair<std::string, Bytes>>& extra_files = {}) {
  switches.push_back("-gif");
  Decoded d = decode(jpeg, switches, extra_files);
  EXPECT_EQ(d.run.status, 0) << d.run.error_text;
  return read_gif(d.file);
}

// Mean over 8 × 8 tiles and channels of the difference of the tile means: dithering keeps the
// local average of the picture, nearest-colour mapping alone does not.
double tile_mean_error(const Picture& a, const Picture& b) {
  if (a.samples.size() != b.samples.size() || a.samples.empty()) return 1e9;
  double total = 0;
  int tiles = 0;
  for (int ty = 0; ty + 8 <= a.height; ty += 8) {
    for (int tx = 0; tx + 8 <= a.width; tx += 8) {
      for (int c = 0; c < a.channels; ++c) {
        double sa = 0, sb = 0;
        for (int y = ty; y < ty + 8; ++y) {
          for (int x = tx; x < tx + 8; ++x) {
            sa += a.at(x, y)[c];
            sb += b.at(x, y)[c];
          }
        }
        total += std::abs(sa - sb) / 64;
        ++tiles;
      }
    }
  }
  return total / tiles;
}

// The one-pass colour cube: level counts per component, index l0·L1·L2 + l1·L2 + l2,
// level j of m + 1 levels at (255j + m/2) / m.
struct Cube {
  int levels[3];
  int size() const { return levels[0] * levels[1] * levels[2]; }
  static int level_value(int j, int m) { return (j * 255 + m / 2) / m; }
  // The nearest level of a sample: the first whose upper bound ((2j + 1)·255 + m) / 2m it does
  // not exceed.
  static int level_of(int v, int m) {
    int j = 0;
    while (v > ((2 * j + 1) * 255 + m) / (2 * m)) ++j;
    return j;
  }
  Bytes table() const {
    Bytes t;
    for (int i = 0; i < size(); ++i) {
      int l[3] = {i / (levels[1] * levels[2]), (i / levels[2]) % levels[1], i % levels[2]};
      for (int c = 0; c < 3; ++c)
        t.push_back(static_cast<uint8_t>(level_value(l[c], levels[c] - 1)));
    }
    return t;
  }
  Bytes nearest_indices(const Picture& p) const {
    Bytes out;
    for (size_t i = 0; i < p.samples.size(); i += 3) {
      int index = 0;
      for (int c = 0; c < 3; ++c)
        index = index * levels[c] + level_of(p.samples[i + c], levels[c] - 1);
      out.push_back(static_cast<uint8_t>(index));
    }
    return out;
  }
};

// The GIF table for `colors` entries: padded with black to the next power of two (at least 2).
Bytes padded_table(const Bytes& colors) {
  size_t entries = 2;
  while (entries * 3 < colors.size()) entries *= 2;
  Bytes t = colors;
  t.resize(entries * 3, 0);
  return t;
}

TEST(QuantizedOutput, OnePassWithoutDitherMapsToTheNearestCubeLevels) {
  struct Case {
    const char* colors;
    Cube cube;
  };
  // 256: 6·6·6 fits, one more green level gives 252, one more red would exceed 256.
  // 100: 4·4·4 = 64, then green and red get a fifth level (100).
  const Case cases[] = {
      {"256", {{6, 7, 6}}}, {"100", {{5, 5, 4}}}, {"27", {{3, 3, 3}}}, {"8", {{2, 2, 2}}}};
  Picture reference = full_color(photo());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.colors);
    GifFile g = gif_of(photo(), {"-colors", c.colors, "-onepass", "-dither", "none"});
    EXPECT_EQ(g.color_table, padded_table(c.cube.table()));
    EXPECT_EQ(g.pixels, c.cube.nearest_indices(reference));
  }
}

TEST(QuantizedOutput, OnePassDitheringKeepsTheLocalAverage) {
  // 3 levels per component (0, 128, 255): a step of 128 that nearest-colour mapping shows as
  // bands and that both dithers spread out.
  const Cube cube{{3, 3, 3}};
  Picture reference = full_color(photo());
  GifFile plain = gif_of(photo(), {"-colors", "27", "-onepass", "-dither", "none"});
  double plain_error = tile_mean_error(gif_colors(plain), reference);
  for (const char* dither : {"ordered", "fs"}) {
    SCOPED_TRACE(dither);
    GifFile g = gif_of(photo(), {"-colors", "27", "-onepass", "-dither", dither});
    EXPECT_EQ(g.color_table, padded_table(cube.table()));
    Picture got = gif_colors(g);
    EXPECT_NE(g.pixels, plain.pixels);
    EXPECT_LT(tile_mean_error(got, reference), plain_error / 4);
    // Ordered dither moves a sample by less than half a step before choosing the nearest level.
    if (std::string(dither) == "ordered") {
      EXPECT_LE(difference(got, reference).largest, 128);
    }
  }
}

TEST(QuantizedOutput, FastSelectsOrderedDitherOnA216ColourCube) {
  const Cube cube{{6, 6, 6}};
  GifFile g = gif_of(photo(), {"-fast"});
  EXPECT_EQ(g.color_table, padded_table(cube.table()));
  // -fast also means the fast integer IDCT: compare with its own full-colour output.
  Picture reference = full_color(photo(), {"-dct", "fast", "-nosmooth"});
  Picture got = gif_colors(g);
  EXPECT_LE(difference(got, reference).largest, 51);
  EXPECT_LT(tile_mean_error(got, reference), 3);
  // -colors given before or after -fast wins over its 216.
  for (const std::vector<std::string>& sw :
       {std::vector<std::string>{"-colors", "100", "-fast"}, {"-fast", "-colors", "100"}}) {
    EXPECT_EQ(gif_of(photo(), sw).color_table, padded_table(Cube{{5, 5, 4}}.table()));
  }
}

// The centre of a colour's histogram cell: cells are 8 red, 4 green and 8 blue values wide.
std::array<uint8_t, 3> cell_centre(const std::array<uint8_t, 3>& c) {
  return {static_cast<uint8_t>((c[0] & ~7) + 4), static_cast<uint8_t>((c[1] & ~3) + 2),
          static_cast<uint8_t>((c[2] & ~7) + 4)};
}

// The palette size that the two-pass quantizer's trace line names; -1 when there is none.
int selected_colors(const std::string& trace) {
  size_t at = trace.find("Selected ");
  return at == std::string::npos ? -1 : std::stoi(trace.substr(at + 9));
}

TEST(QuantizedOutput, TwoPassIsTheDefaultForColourGif) {
  Picture reference = full_color(photo());
  Decoded d = decode(photo(), {"-gif", "-verbose"});
  ASSERT_EQ(d.run.status, 0) << d.run.error_text;
  // The trace names the palette size; entries beyond it are black and never used.
  int selected = selected_colors(d.run.error_text);
  EXPECT_GT(selected, 128);
  EXPECT_LE(selected, 256);
  GifFile g = read_gif(d.file);
  EXPECT_EQ(g.flags, 0xF7);
  for (size_t i = 3u * selected; i < g.color_table.size(); ++i) EXPECT_EQ(g.color_table[i], 0);
  for (uint8_t p : g.pixels) ASSERT_LT(p, selected);
  Picture got = gif_colors(g);
  EXPECT_LT(tile_mean_error(got, reference), 1.5);
  EXPECT_LT(difference(got, reference).mean, 6);
  // The two-pass quantizer has no ordered dither and diffuses instead.
  EXPECT_EQ(gif_of(photo(), {"-dither", "ordered"}).pixels, g.pixels);
  // Without dithering: every pixel takes its nearest palette colour, which is near.
  GifFile plain = gif_of(photo(), {"-dither", "none"});
  EXPECT_EQ(plain.color_table, g.color_table);
  EXPECT_LE(difference(gif_colors(plain), reference).largest, 40);
}

TEST(QuantizedOutput, TwoPassPaletteOfFewColoursIsTheirCellCentres) {
  // With q = 8 a DC value d decodes to exactly 128 + d.
  // One colour: one box, whose colour is the centre of the colour's cell.
  DcImage flat = make_dc_image(JpegPlan::color(24, 16, Sampling::s444), 8,
                               [](int c, int, int) { return c == 0 ? 17 : (c == 1 ? -30 : 41); });
  const auto colour = ycc_to_rgb(128 + 17, 128 - 30, 128 + 41);
  Decoded one = decode(flat.bytes, {"-gif", "-verbose"});
  ASSERT_EQ(one.run.status, 0) << one.run.error_text;
  EXPECT_EQ(selected_colors(one.run.error_text), 1);
  GifFile g = read_gif(one.file);
  const auto centre = cell_centre(colour);
  EXPECT_EQ(g.color_table, (Bytes{centre[0], centre[1], centre[2], 0, 0, 0}));
  EXPECT_EQ(g.pixels, Bytes(24 * 16, 0));

  // Four colours that are cell centres themselves: median cut ends with one box per cell, and
  // the pixels keep their exact colours (no error left to diffuse).
  std::vector<std::array<int, 3>> dcs;
  for (int y = -60; y <= 60 && dcs.size() < 4; y += 7) {
    for (int cb = -50; cb <= 50 && dcs.size() < 4; cb += 3) {
      for (int cr = -50; cr <= 50 && dcs.size() < 4; cr += 5) {
        auto rgb = ycc_to_rgb(128 + y, 128 + cb, 128 + cr);
        if (rgb == cell_centre(rgb)) {
          dcs.push_back({y, cb, cr});
          cb += 20, y += 20;  // well apart
        }
      }
    }
  }
  ASSERT_EQ(dcs.size(), 4u);
  DcImage four = make_dc_image(
      JpegPlan::color(32, 16, Sampling::s444), 8,
      [dcs](int c, int bx, int by) { return dcs[static_cast<size_t>((bx + 2 * by) % 4)][c]; });
  Decoded d = decode(four.bytes, {"-gif", "-verbose"});
  ASSERT_EQ(d.run.status, 0) << d.run.error_text;
  EXPECT_EQ(selected_colors(d.run.error_text), 4);
  GifFile g4 = read_gif(d.file);
  Picture want{32, 16, 3, {}};
  for (int y = 0; y < 16; ++y) {
    for (int x = 0; x < 32; ++x) {
      const auto& dc = dcs[static_cast<size_t>((x / 8 + 2 * (y / 8)) % 4)];
      auto rgb = ycc_to_rgb(128 + dc[0], 128 + dc[1], 128 + dc[2]);
      want.samples.insert(want.samples.end(), rgb.begin(), rgb.end());
    }
  }
  EXPECT_TRUE(same_picture(gif_colors(g4), want));
}

TEST(QuantizedOutput, ColourCountsAboveWhatGifHoldsAreLowered) {
  // The GIF writer lowers 300 to 256 before the quantizers see it.
  GifFile one_pass = gif_of(photo(), {"-colors", "300", "-onepass", "-dither", "none"});
  EXPECT_EQ(one_pass.color_table, padded_table(Cube{{6, 7, 6}}.table()));
  Decoded two_pass = decode(photo(), {"-colors", "300", "-gif"});
  EXPECT_EQ(two_pass.run.status, 0) << two_pass.run.error_text;
  EXPECT_EQ(read_gif(two_pass.file).flags, 0xF7);
}

TEST(QuantizedOutput, GrayscaleGifHoldsTheGreyValues) {
  Decoded bmp = decode(photo(), {"-grayscale"});
  ASSERT_EQ(bmp.run.status, 0) << bmp.run.error_text;
  BmpFile gray = parse_bmp(bmp.file);
  GifFile g = gif_of(photo(), {"-grayscale"});
  ASSERT_EQ(g.color_table.size(), 768u);
  for (int i = 0; i < 256; ++i) {
    ASSERT_EQ(Bytes(g.color_table.begin() + 3 * i, g.color_table.begin() + 3 * i + 3),
              Bytes(3, static_cast<uint8_t>(i)));
  }
  EXPECT_EQ(g.pixels, gray.pixels.samples);
  // Quantized grey: a 4-entry table of the levels; the same indices as the 8-bit BMP's.
  GifFile four = gif_of(photo(), {"-grayscale", "-colors", "4"});
  EXPECT_EQ(four.color_table, (Bytes{0, 0, 0, 85, 85, 85, 170, 170, 170, 255, 255, 255}));
  Decoded four_bmp = decode(photo(), {"-grayscale", "-colors", "4"});
  ASSERT_EQ(four_bmp.run.status, 0) << four_bmp.run.error_text;
  EXPECT_EQ(four.pixels, parse_bmp(four_bmp.file).pixels.samples);
  // A map is for colour output only: grayscale output quantizes to 256 evenly spaced greys
  // (0 to 255 themselves) and ignores the map's colours. With 255 steps every level's upper
  // bound ((2j + 1)·255 + 255) / 510 is j + 1, so without dither a grey v ≥ 1 becomes v − 1.
  Bytes map = {'P', '3', ' ', '1', ' ', '1', ' ', '2', '5',
               '5', ' ', '9', ' ', '9', ' ', '9', '\n'};
  GifFile mapped =
      gif_of(photo(), {"-grayscale", "-map", "m.ppm", "-dither", "none"}, {{"m.ppm", map}});
  EXPECT_EQ(mapped.color_table, g.color_table);
  Bytes want;
  for (uint8_t v : gray.pixels.samples)
    want.push_back(static_cast<uint8_t>(Cube::level_of(v, 255)));
  EXPECT_EQ(mapped.pixels, want);
}

// A progressive file is read whole before output; its quantized output equals that of the
// sequential file with the same coefficients, through the statistics pass too.
TEST(QuantizedOutput, ProgressiveFileQuantizesLikeItsSequentialTwin) {
  JpegPlan plan = JpegPlan::color(61, 45, Sampling::s420);
  Coefficients coefs =
      image_coefficients(plan, synthetic_image(61, 45, 3), ColorTransform::RgbToYcbcr);
  Bytes sequential = build_jpeg(plan, coefs).bytes;
  make_progressive(plan);
  Bytes progressive = build_jpeg(plan, coefs).bytes;
  for (const std::vector<std::string>& sw :
       {std::vector<std::string>{}, {"-onepass", "-dither", "ordered"}, {"-scale", "1/2"}}) {
    SCOPED_TRACE(sw.empty() ? "two-pass" : sw[0]);
    GifFile want = gif_of(sequential, sw);
    GifFile got = gif_of(progressive, sw);
    EXPECT_EQ(got.color_table, want.color_table);
    EXPECT_EQ(got.pixels, want.pixels);
  }
}

// ---- -map ----------------------------------------------------------------------------------

// Four flat colour blocks, 4:4:4, chosen to decode to distinct colours.
DcImage four_colour_image() {
  return make_dc_image(JpegPlan::color(32, 16, Sampling::s444), 4, [](int c, int bx, int by) {
    static const int dc[4][3] = {{40, -20, 30}, {-30, 25, -10}, {10, 0, 0}, {-45, -30, 35}};
    return dc[(bx + 2 * by) % 4][c];
  });
}

std::array<uint8_t, 3> block_colour(const DcImage& img, int bx, int by) {
  int v[3];
  for (int c = 0; c < 3; ++c) v[c] = flat_sample(img.dc(c, bx, by), img.q, false);
  return ycc_to_rgb(v[0], v[1], v[2]);
}

Bytes ppm_text(const std::vector<std::array<uint8_t, 3>>& colours) {
  std::string s = "P3\n# map colours\n" + std::to_string(colours.size()) + " 1\n255\n";
  for (const auto& c : colours) {
    s += std::to_string(c[0]) + " " + std::to_string(c[1]) + " " + std::to_string(c[2]) + "\n";
  }
  return Bytes(s.begin(), s.end());
}

Bytes ppm_raw(const std::vector<std::array<uint8_t, 3>>& colours) {
  std::string head = "P6\n" + std::to_string(colours.size()) + " 1\n255\n";
  Bytes f(head.begin(), head.end());
  for (const auto& c : colours) f.insert(f.end(), c.begin(), c.end());
  return f;
}

// A GIF file with an 8-entry global colour table and a 1 × 1 image.
Bytes gif_map(const std::vector<std::array<uint8_t, 3>>& colours) {
  Bytes f = {'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0, 0x82, 0, 0};
  for (size_t i = 0; i < 8; ++i) {
    auto c = i < colours.size() ? colours[i] : std::array<uint8_t, 3>{0, 0, 0};
    f.insert(f.end(), c.begin(), c.end());
  }
  Bytes image = {',', 0, 0, 0, 0, 1, 0, 1, 0, 0, 2, 2, 0x44, 0x01, 0, ';'};
  f.insert(f.end(), image.begin(), image.end());
  return f;
}

TEST(QuantizedOutput, MapFilesGiveTheirColoursInFirstAppearanceOrder) {
  DcImage img = four_colour_image();
  const auto a = block_colour(img, 0, 0), b = block_colour(img, 1, 0), c = block_colour(img, 2, 0),
             d = block_colour(img, 3, 0);
  ASSERT_NE(a, b);
  ASSERT_NE(c, d);
  const std::array<uint8_t, 3> red{255, 0, 0}, white{255, 255, 255};
  // Repeated colours are stored once; the palette keeps the order of first appearance.
  const std::vector<std::array<uint8_t, 3>> listed = {red, c, a, c, white, d, b, a};
  const std::vector<std::array<uint8_t, 3>> palette = {red, c, a, white, d, b};
  Bytes want_table;
  for (const auto& p : palette) want_table.insert(want_table.end(), p.begin(), p.end());
  struct Case {
    const char* name;
    Bytes file;
  };
  const Case maps[] = {
      {"map.ppm", ppm_text(listed)}, {"raw.ppm", ppm_raw(listed)}, {"map.gif", gif_map(listed)}};
  for (const Case& m : maps) {
    for (const char* dither : {"fs", "none"}) {
      SCOPED_TRACE(std::string(m.name) + " " + dither);
      GifFile g = gif_of(img.bytes, {"-map", m.name, "-dither", dither}, {{m.name, m.file}});
      EXPECT_EQ(g.color_table, padded_table(want_table));
      // Every decoded colour is in the map, so nothing is left to diffuse.
      Picture want;
      want.width = 32, want.height = 16, want.channels = 3;
      for (int y = 0; y < 16; ++y) {
        for (int x = 0; x < 32; ++x) {
          auto col = block_colour(img, x / 8, y / 8);
          want.samples.insert(want.samples.end(), col.begin(), col.end());
        }
      }
      EXPECT_TRUE(same_picture(gif_colors(g), want));
    }
  }
}

// ---- 8-bit colormapped BMP -------------------------------------------------------------------

TEST(QuantizedOutput, ColormappedBmpCarriesTheGifPaletteAndIndices) {
  const std::vector<std::vector<std::string>> settings = {
      {"-colors", "27", "-onepass", "-dither", "none"},
      {"-colors", "64"},
      {"-fast", "-colors", "216"},
  };
  for (const auto& sw : settings) {
    SCOPED_TRACE(sw[0] + (sw.size() > 1 ? " " + sw[1] : ""));
    Decoded bmp = decode(photo(), sw);
    ASSERT_EQ(bmp.run.status, 0) << bmp.run.error_text;
    BmpFile b = parse_bmp(bmp.file);
    GifFile g = gif_of(photo(), sw);
    EXPECT_EQ(b.bits, 8);
    EXPECT_EQ(b.data_offset, 1078u);
    EXPECT_EQ(b.colors_used, 256u);
    ASSERT_EQ(b.palette.size(), 1024u);
    for (size_t i = 0; i < 256; ++i) {
      Bytes want =
          3 * i + 3 <= g.color_table.size()
              ? Bytes{g.color_table[3 * i + 2], g.color_table[3 * i + 1], g.color_table[3 * i], 0}
              : Bytes{0, 0, 0, 0};
      ASSERT_EQ(Bytes(b.palette.begin() + 4 * i, b.palette.begin() + 4 * i + 4), want)
          << "entry " << i;
    }
    EXPECT_EQ(b.pixels.samples, g.pixels);
  }
}

}  // namespace
}  // namespace tarnel::testing
