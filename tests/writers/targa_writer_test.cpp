/*
 * Checks the Targa writer by comparing its whole output, byte for byte, with a header, colour map
 * and pixels built in the test. Each case sets up a test decoder, adds a colormap if it needs one,
 * creates the writer from that decoder and then sends rows through it. The error cases call the
 * writer's start directly when the failure is due before any row, and run the whole writer when it
 * shows only at the end.
 */
#include <gtest/gtest.h>

#include <string>

#include "writer_fixture.h"

namespace tarnel::testing {
namespace {

// The modulo keeps samples below the colormap size when they serve as indices. Neighbouring
// samples and rows start from different values, so swapped colours or rows show: with 256 the
// first row begins 1, 6, 11 and the next begins with 12.
Rows sample_rows(int width, int height, int samples_per_pixel, int modulo) {
  Rows rows;
  for (int y = 0; y < height; ++y) {
    Bytes row;
    for (int x = 0; x < width * samples_per_pixel; ++x) {
      row.push_back(static_cast<uint8_t>((x * 5 + y * 11 + 1) % modulo));
    }
    rows.push_back(row);
  }
  return rows;
}

// A colormap in the decoder does not imply one in the file: grey in 4 levels has map_colors 4 but
// map_type 0, because its levels are written as plain grey pixels.
struct Case {
  const char* name;
  ColorSpace space;
  bool quantize;
  int map_colors;  // 0: no colormap
  uint8_t map_type, image_type, depth;
};

TEST(TargaWriter, HeaderMapAndTopDownPixels) {
  const Case cases[] = {
      {"true colour", ColorSpace::RGB, false, 0, 0, 2, 24},
      {"216 colours", ColorSpace::RGB, true, 216, 1, 1, 8},
      {"256 colours", ColorSpace::RGB, true, 256, 1, 1, 8},
      {"grey", ColorSpace::Grayscale, false, 0, 0, 3, 8},
      {"grey in 4 levels", ColorSpace::Grayscale, true, 4, 0, 3, 8},
  };
  const int width = 5, height = 3;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestDecoder t;
    setup_output(t, width, height, c.space, c.quantize);
    bool grey = c.space == ColorSpace::Grayscale;
    std::vector<Bytes> colors;
    for (int i = 0; i < c.map_colors; ++i) {
      if (grey) {
        // The levels 0, 85, 170 and 255 differ from their indices from 1 on, so an index written
        // without the lookup is noticed.
        colors.push_back({static_cast<uint8_t>(i * 85)});
      } else {
        colors.push_back(
            {static_cast<uint8_t>(i), static_cast<uint8_t>(i / 2), static_cast<uint8_t>(255 - i)});
      }
    }
    if (c.map_colors > 0) set_colormap(t, grey ? 1 : 3, colors);
    OutputWriter* w = create_targa_writer(t.d);
    EXPECT_EQ(w->row_count, 1);
    // True colour asks the decoder for pixels blue, green, red, as the file stores them.
    EXPECT_EQ(t.d.bgr_order, c.image_type == 2);
    int spp = c.image_type == 2 ? 3 : 1;
    Rows rows = sample_rows(width, height, spp, c.map_colors > 0 ? c.map_colors : 256);
    Bytes f = run_writer(t, w, rows);

    size_t map_entries = c.image_type == 1 ? static_cast<size_t>(c.map_colors) : 0;
    // The pixels follow the 18-byte header and 3 bytes for each map entry: 18 + 648 = 666 for 216
    // colours.
    size_t pixels_at = 18 + 3 * map_entries;
    if (c.map_colors == 216) {
      EXPECT_EQ(pixels_at, 666u);
    }
    ASSERT_EQ(f.size(), pixels_at + static_cast<size_t>(width * height * spp));
    Bytes header(18, 0);
    header[1] = c.map_type;
    header[2] = c.image_type;
    // The entry count is stored low byte first: 256 entries give 0 and then 1, which a single byte
    // could not hold.
    header[5] = static_cast<uint8_t>(map_entries);
    header[6] = static_cast<uint8_t>(map_entries >> 8);
    header[7] = map_entries > 0 ? 24 : 0;
    // Width and height are two-byte fields as well, but 5 and 3 fit the low bytes, so bytes 13 and
    // 15 stay 0.
    header[12] = width;
    header[14] = height;
    header[16] = c.depth;
    // This bit of the descriptor byte says that the first row stored is the top one.
    header[17] = 0x20;
    EXPECT_EQ(Bytes(f.begin(), f.begin() + 18), header);
    for (size_t i = 0; i < map_entries; ++i) {
      // Map entries are stored blue, green, red, the reverse of the decoder's colormap.
      Bytes expected{colors[i][2], colors[i][1], colors[i][0]};
      ASSERT_EQ(Bytes(f.begin() + 18 + 3 * i, f.begin() + 21 + 3 * i), expected) << i;
    }
    // Top row first; true colour as it came; grey levels looked up.
    Bytes expected;
    for (const Bytes& row : rows) {
      for (int x = 0; x < width; ++x) {
        if (spp == 3) {
          expected.insert(expected.end(), {row[3 * x], row[3 * x + 1], row[3 * x + 2]});
        } else if (grey && c.quantize) {
          expected.push_back(colors[row[x]][0]);
        } else {
          expected.push_back(row[x]);
        }
      }
    }
    EXPECT_EQ(Bytes(f.begin() + static_cast<long>(pixels_at), f.end()), expected);
  }
}

TEST(TargaWriter, Refusals) {
  {
    // The colour space is checked when output starts, not at creation.
    TestDecoder t;
    setup_output(t, 2, 2, ColorSpace::CMYK, false);
    OutputWriter* w = create_targa_writer(t.d);
    std::FILE* f = std::tmpfile();
    // The start is called without run_writer, so the test has to give the writer its file itself.
    w->file = f;
    EXPECT_FATAL_TEXT(w->start(t.d, w), Msg::TargaColorspace,
                      "Targa output must be grayscale or RGB");
    std::fclose(f);
  }
  {
    TestDecoder t;
    setup_output(t, 1, 1, ColorSpace::RGB, true);
    set_colormap(t, 3, {{1, 2, 3}});
    // Only the count is raised, the map still has one entry, so the refusal has to come from the
    // count.
    t.d.colormap_size = 257;
    OutputWriter* w = create_targa_writer(t.d);
    std::FILE* f = std::tmpfile();
    w->file = f;
    EXPECT_FATAL_TEXT(w->start(t.d, w), Msg::TooManyColormapEntries,
                      "Output file format cannot handle 257 colormap entries");
    std::fclose(f);
  }
}

TEST(TargaWriter, WriteErrorsAreFatal) {
  // Read-only: the header write comes up short at once. Full disk: found at the final flush.
  for (bool read_only : {true, false}) {
    SCOPED_TRACE(read_only ? "read-only" : "full");
    TestDecoder t;
    setup_output(t, 4, 2, ColorSpace::RGB, false);
    OutputWriter* w = create_targa_writer(t.d);
    std::FILE* f = read_only ? read_only_stream() : std::fopen("/dev/full", "wb");
    ASSERT_NE(f, nullptr);
    w->file = f;
    if (read_only) {
      EXPECT_FATAL(w->start(t.d, w), Msg::FileWrite);
    } else {
      // The file is only 18 + 24 = 42 bytes, which fit the stream's buffer, so the device's
      // refusal does not show until the buffer is flushed.
      EXPECT_FATAL_TEXT(run_writer(t, w, sample_rows(4, 2, 3, 256), f), Msg::FileWrite,
                        "Output file write error --- out of disk space?");
    }
    std::fclose(f);
  }
}

}  // namespace
}  // namespace tarnel::testing
