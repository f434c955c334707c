/*
 * Checks the BMP writer byte by byte, in its Windows and OS/2 forms. A typical case sets up a
 * fresh TestDecoder, installs a colormap where one is wanted, creates the writer, and lets
 * run_writer push rows through it and hand back the file's bytes. Those are compared with headers,
 * palettes and rows worked out in the test itself. Other cases expect a fatal message at creation
 * or during the run, and the last one drives start, put_rows and finish by hand to see when output
 * appears.
 */
#include <gtest/gtest.h>

#include "writer_fixture.h"

namespace tarnel::testing {
namespace {

// Rows whose every sample is distinct enough to show order, swaps and padding.
Rows pattern_rows(int width, int height, int samples_per_pixel) {
  Rows rows;
  for (int y = 0; y < height; ++y) {
    Bytes row;
    for (int x = 0; x < width * samples_per_pixel; ++x) {
      // Samples start at 1, so none can be mistaken for zero fill. Rows step by 50: with 21
      // samples, row 0 holds 1 to 21 and row 1 holds 51 to 71. Rows stay distinct up to 50
      // samples, as long as the values fit in a byte.
      row.push_back(static_cast<uint8_t>(1 + y * 50 + x));
    }
    rows.push_back(row);
  }
  return rows;
}

struct LayoutCase {
  const char* name;
  bool os2;
  ColorSpace space;
  bool quantize;
  Dimension width, height;
  // File header, info header and palette together: 14 + 40 = 54 for Windows and 14 + 12 = 26 for
  // OS/2. An 8-bit image adds 256 entries of 4 or 3 bytes, giving 1078 or 794.
  uint32_t data_offset;
  // Bytes per row in the file, rounded up to a multiple of 4: 5 pixels of 3 bytes make 15, stored
  // as 16.
  uint32_t stored_width;
};

TEST(BmpWriter, HeaderAndBottomUpRowsForEveryLayout) {
  const LayoutCase cases[] = {
      {"win 24-bit width 1", false, ColorSpace::RGB, false, 1, 3, 54, 4},
      {"win 24-bit width 4", false, ColorSpace::RGB, false, 4, 2, 54, 12},
      {"win 24-bit width 5", false, ColorSpace::RGB, false, 5, 2, 54, 16},
      // Widths 2, 3, 6, 7: fills of 2, 3, 2 and 3 bytes.
      {"win 24-bit width 2", false, ColorSpace::RGB, false, 2, 2, 54, 8},
      {"win 24-bit width 3", false, ColorSpace::RGB, false, 3, 2, 54, 12},
      {"win 24-bit width 6", false, ColorSpace::RGB, false, 6, 2, 54, 20},
      {"win 24-bit width 7", false, ColorSpace::RGB, false, 7, 2, 54, 24},
      {"win grey width 5", false, ColorSpace::Grayscale, false, 5, 3, 1078, 8},
      {"win grey width 4", false, ColorSpace::Grayscale, false, 4, 1, 1078, 4},
      {"win mapped width 1", false, ColorSpace::RGB, true, 1, 2, 1078, 4},
      {"os2 24-bit width 1", true, ColorSpace::RGB, false, 1, 3, 26, 4},
      {"os2 grey width 5", true, ColorSpace::Grayscale, false, 5, 2, 794, 8},
      {"os2 mapped width 3", true, ColorSpace::RGB, true, 3, 2, 794, 4},
  };
  for (const LayoutCase& c : cases) {
    SCOPED_TRACE(c.name);
    TestDecoder t;
    setup_output(t, c.width, c.height, c.space, c.quantize);
    if (c.quantize) set_colormap(t, 3, {{10, 20, 30}, {40, 50, 60}});
    OutputWriter* w = create_bmp_writer(t.d, c.os2);
    EXPECT_EQ(w->row_count, 1);
    // A quantized RGB image delivers one colormap index per pixel, so it is stored as 8-bit with a
    // palette, like grey.
    bool rgb = c.space == ColorSpace::RGB && !c.quantize;
    // 24-bit output asks the decoder for pixels blue, green, red, as the file stores them.
    EXPECT_EQ(t.d.bgr_order, rgb);
    int spp = rgb ? 3 : 1;
    Rows rows = pattern_rows(c.width, c.height, spp);
    Bytes f = run_writer(t, w, rows, nullptr, c.stored_width);

    // An assertion, because the checks below index into f and would run past its end if the file
    // were short.
    ASSERT_EQ(f.size(), c.data_offset + c.stored_width * c.height);
    EXPECT_EQ(f[0], 'B');
    EXPECT_EQ(f[1], 'M');
    EXPECT_EQ(le32(f, 2), f.size());
    EXPECT_EQ(le32(f, 6), 0u);
    EXPECT_EQ(le32(f, 10), c.data_offset);
    if (c.os2) {
      // The info header's own size tells the two forms apart: after 12 the width and height are
      // 16-bit fields, after 40 they are 32-bit, which shifts every later offset.
      EXPECT_EQ(le32(f, 14), 12u);
      EXPECT_EQ(le16(f, 18), c.width);
      EXPECT_EQ(le16(f, 20), c.height);
      EXPECT_EQ(le16(f, 22), 1u);
      EXPECT_EQ(le16(f, 24), rgb ? 24u : 8u);
    } else {
      EXPECT_EQ(le32(f, 14), 40u);
      EXPECT_EQ(le32(f, 18), c.width);
      EXPECT_EQ(le32(f, 22), c.height);
      EXPECT_EQ(le16(f, 26), 1u);
      EXPECT_EQ(le16(f, 28), rgb ? 24u : 8u);
      EXPECT_EQ(le32(f, 30), 0u);
      EXPECT_EQ(le32(f, 34), 0u);
      EXPECT_EQ(le32(f, 46), rgb ? 0u : 256u);
      EXPECT_EQ(le32(f, 50), 0u);
    }
    // The first row delivered is the last row of the file; samples as they came, zero fill to
    // the stored width (over whatever the row held beyond the pixels).
    for (int y = 0; y < c.height; ++y) {
      // With 3 rows, row 0 is expected 2 stored widths past the data offset and row 2 right at it.
      size_t at = c.data_offset + static_cast<size_t>(c.height - 1 - y) * c.stored_width;
      Bytes expected = rows[y];
      expected.resize(c.stored_width, 0);
      EXPECT_EQ(Bytes(f.begin() + at, f.begin() + at + c.stored_width), expected) << "row " << y;
    }
  }
}

struct PaletteCase {
  const char* name;
  bool os2;
  ColorSpace space;
  int map_rows;  // 0: no colormap
  // One Bytes per colour, with map_rows components each: red, green, blue, or a single grey level.
  std::vector<Bytes> colors;
};

// 24-bit rows are decoded straight into the image store, yet the writer takes the memory of its
// one-row buffer all the same: what is taken before the virtual arrays are realized decides, with
// the budget, which of them page. A 24-bit row of 4 pixels and a grey row of 12 take alike.
TEST(BmpWriter, EveryLayoutTakesItsRowBuffer) {
  auto taken = [](ColorSpace space, Dimension width) {
    TestDecoder t;
    setup_output(t, width, 2, space, false);
    // Read after setup_output, so the difference covers only what creating the writer takes.
    const auto before = t.d.memory->bytes_obtained;
    create_bmp_writer(t.d, false);
    return t.d.memory->bytes_obtained - before;
  };
  EXPECT_EQ(taken(ColorSpace::RGB, 4), taken(ColorSpace::Grayscale, 12));
  // The equality above would also hold if neither layout took a buffer; this bound rules that out,
  // as 4000 pixels need 12000 bytes.
  EXPECT_GE(taken(ColorSpace::RGB, 4000), 12000);
}

TEST(BmpWriter, PaletteHas256EntriesWithZeroFill) {
  std::vector<Bytes> full;
  for (int i = 0; i < 256; ++i) {
    // The three components differ from one another in every entry, so any swap shows: entry 1 is
    // 1, 254, 91 and must be stored as 91, 254, 1.
    full.push_back(
        {static_cast<uint8_t>(i), static_cast<uint8_t>(255 - i), static_cast<uint8_t>(i ^ 0x5A)});
  }
  const PaletteCase cases[] = {
      {"win rgb map", false, ColorSpace::RGB, 3, {{1, 2, 3}, {200, 100, 50}, {9, 8, 7}}},
      {"os2 rgb map", true, ColorSpace::RGB, 3, {{1, 2, 3}, {200, 100, 50}}},
      {"win full map", false, ColorSpace::RGB, 3, full},
      {"win grey map", false, ColorSpace::Grayscale, 1, {{0}, {85}, {170}, {255}}},
      {"os2 grey map", true, ColorSpace::Grayscale, 1, {{17}, {34}}},
      {"win grey ramp", false, ColorSpace::Grayscale, 0, {}},
      {"os2 grey ramp", true, ColorSpace::Grayscale, 0, {}},
  };
  for (const PaletteCase& c : cases) {
    SCOPED_TRACE(c.name);
    TestDecoder t;
    setup_output(t, 2, 1, c.space, c.map_rows != 0);
    if (c.map_rows != 0) set_colormap(t, c.map_rows, c.colors);
    OutputWriter* w = create_bmp_writer(t.d, c.os2);
    Bytes f = run_writer(t, w, {{0, 1}});
    size_t entry = c.os2 ? 3 : 4;
    size_t table = c.os2 ? 26 : 54;
    // The single row of two indices pads to 4 bytes, so the file is 54 + 1024 + 4 = 1082 bytes for
    // Windows and 26 + 768 + 4 = 798 for OS/2.
    ASSERT_EQ(f.size(), table + 256 * entry + 4);
    for (size_t i = 0; i < 256; ++i) {
      // Zeros stand for both the fourth byte of a Windows entry and the entries past the end of a
      // short colormap.
      Bytes expected(entry, 0);
      if (c.map_rows == 0) {
        expected[0] = expected[1] = expected[2] = static_cast<uint8_t>(i);
      } else if (i < c.colors.size()) {
        const Bytes& color = c.colors[i];
        if (c.map_rows == 3) {
          expected[0] = color[2];
          expected[1] = color[1];
          expected[2] = color[0];
        } else {
          expected[0] = expected[1] = expected[2] = color[0];
        }
      }
      size_t at = table + i * entry;
      ASSERT_EQ(Bytes(f.begin() + at, f.begin() + at + entry), expected) << "entry " << i;
    }
    if (!c.os2) {
      EXPECT_EQ(le32(f, 46), 256u);  // colours used, whatever the map size
    }
  }
}

TEST(BmpWriter, ResolutionOnlyForDotsPerCentimetre) {
  struct Case {
    uint8_t units;
    uint16_t x, y;
    // Expected pixels per metre, 100 times the density per centimetre: 118 becomes 11800. Other
    // units leave both fields zero.
    uint32_t x_ppm, y_ppm;
  };
  const Case cases[] = {
      {2, 72, 72, 7200, 7200}, {2, 300, 118, 30000, 11800}, {1, 72, 72, 0, 0}, {0, 1, 1, 0, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.units));
    TestDecoder t;
    setup_output(t, 1, 1, ColorSpace::RGB, false);
    t.d.density_units = c.units;
    t.d.x_density = c.x;
    t.d.y_density = c.y;
    Bytes f = run_writer(t, create_bmp_writer(t.d, false), {{1, 2, 3}});
    EXPECT_EQ(le32(f, 38), c.x_ppm);
    EXPECT_EQ(le32(f, 42), c.y_ppm);
  }
}

TEST(BmpWriter, CreationRefusals) {
  {
    TestDecoder t;
    setup_output(t, 4, 4, ColorSpace::CMYK, false);
    EXPECT_FATAL_TEXT(create_bmp_writer(t.d, false), Msg::BmpColorspace,
                      "BMP output must be grayscale or RGB");
  }
  {
    // 21845 × 3 = 65535 samples pad to a 65536-byte row, which no Dimension holds.
    TestDecoder t;
    setup_output(t, 21845, 1, ColorSpace::RGB, false);
    EXPECT_FATAL_TEXT(create_bmp_writer(t.d, false), Msg::ImageTooWide,
                      "Image too wide for this implementation");
  }
  {
    // The widest 8-bit rows are accepted.
    TestDecoder t;
    // 65500 is already a multiple of 4, so the row needs no fill and still fits in 16 bits.
    setup_output(t, 65500, 1, ColorSpace::Grayscale, false);
    EXPECT_NE(create_bmp_writer(t.d, true), nullptr);
  }
}

TEST(BmpWriter, TooManyColormapEntries) {
  TestDecoder t;
  setup_output(t, 1, 1, ColorSpace::RGB, true);
  set_colormap(t, 3, {{1, 1, 1}});
  // Only the count is raised; the map was set with one colour. Creation must still succeed, and
  // the refusal comes once the writer runs.
  t.d.colormap_size = 257;
  OutputWriter* w = create_bmp_writer(t.d, false);
  std::FILE* f = std::tmpfile();
  EXPECT_FATAL_TEXT(run_writer(t, w, {{0}}, f), Msg::TooManyColormapEntries,
                    "Output file format cannot handle 257 colormap entries");
  std::fclose(f);
}

TEST(BmpWriter, WriteErrorsAreFatal) {
  for (bool os2 : {false, true}) {
    for (bool read_only : {true, false}) {
      SCOPED_TRACE(std::string(os2 ? "os2" : "win") + (read_only ? " read-only" : " full"));
      TestDecoder t;
      setup_output(t, 3, 2, ColorSpace::Grayscale, false);
      OutputWriter* w = create_bmp_writer(t.d, os2);
      // The two streams fail at different moments. A read-only stream rejects the write itself,
      // while /dev/full can let this small output (1086 or 802 bytes) sit in the stdio buffer and
      // fail only when it is flushed.
      std::FILE* f = read_only ? read_only_stream() : std::fopen("/dev/full", "wb");
      ASSERT_NE(f, nullptr);
      EXPECT_FATAL_TEXT(run_writer(t, w, {{1, 2, 3}, {4, 5, 6}}, f), Msg::FileWrite,
                        "Output file write error --- out of disk space?");
      std::fclose(f);
    }
  }
}

// Rows arrive top first but are stored bottom first, so the writer holds the whole image until
// finish.
TEST(BmpWriter, NothingReachesTheFileBeforeFinish) {
  TestDecoder t;
  setup_output(t, 2, 2, ColorSpace::RGB, false);
  OutputWriter* w = create_bmp_writer(t.d, false);
  std::FILE* f = std::tmpfile();
  w->file = f;
  // Must come after creation, when the writer has asked for its image store, and before start and
  // the first row use it.
  t.d.memory->realize_arrays(t.d);
  w->start(t.d, w);
  for (int y = 0; y < 2; ++y) {
    // rows[0] is read afresh for each row, since 24-bit rows go straight into the image store and
    // the pointer may move. Six bytes are 2 pixels of 3 samples.
    std::memset(w->rows[0], y + 1, 6);
    w->put_rows(t.d, w, 1);
  }
  EXPECT_EQ(read_all(f).size(), 0u);
  w->finish(t.d, w);
  // No palette for 24-bit output: the 54 header bytes, then two rows of 6 bytes padded to 8, 70 in
  // all.
  EXPECT_EQ(read_all(f).size(), 54u + 2 * 8);
  std::fclose(f);
}

}  // namespace
}  // namespace tarnel::testing
