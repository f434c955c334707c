/*
 * Feeds GIF and PPM images built in memory to load_color_map_file and checks the colours that end
 * up in the decoder's colour map. The builders assemble the bytes, load passes them through a
 * temporary stream and turns the planes of the map into triples, and the tests compare those with
 * literal lists. Invalid input has to end in a fatal error, which leaves load as an exception.
 * Each load gets a new TestDecoder, so no colours carry over from an earlier one.
 */
#include <gtest/gtest.h>

#include <string>

#include "writer_fixture.h"

namespace tarnel::testing {
namespace {

// Loads `bytes` as a -map file and returns the colours read, as red-green-blue triples.
std::vector<Bytes> load(TestDecoder& t, const Bytes& bytes) {
  std::FILE* f = std::tmpfile();
  if (!bytes.empty()) std::fwrite(bytes.data(), 1, bytes.size(), f);
  // The stream is written and then read, which needs a positioning call in between; this one also
  // puts the reader at the first byte.
  std::rewind(f);
  std::vector<Bytes> colors;
  try {
    load_color_map_file(t.d, f);
  } catch (...) {
    // The fatal error must reach the expecting macro, so the stream is closed here and the
    // exception passed on.
    std::fclose(f);
    throw;
  }
  std::fclose(f);
  for (int i = 0; i < t.d.colormap_size; ++i) {
    colors.push_back({t.d.colormap[0][i], t.d.colormap[1][i], t.d.colormap[2][i]});
  }
  return colors;
}

Bytes text(const std::string& s) {
  return Bytes(s.begin(), s.end());
}

// A GIF header with the given version and flags, followed by `table` bytes.
Bytes gif(const char* version, uint8_t flags, const Bytes& table) {
  Bytes b = text(std::string("GIF") + version);
  // Width 4 and height 4, low byte first, then flags, background and aspect: 13 bytes with the
  // signature. Bit 7 of flags announces a table of 2 << (flags & 7) entries, so 0x80 means 2, 0x81
  // means 4 and 0xF7 means 256.
  b.insert(b.end(), {4, 0, 4, 0, flags, 0, 0});
  b.insert(b.end(), table.begin(), table.end());
  return b;
}

TEST(ColormapReader, GifGlobalTable) {
  Bytes full;
  for (int i = 0; i < 256; ++i) {
    full.insert(full.end(), {static_cast<uint8_t>(i), static_cast<uint8_t>(7 * i),
                             static_cast<uint8_t>(255 - i)});
  }
  {
    TestDecoder t;
    std::vector<Bytes> colors = load(t, gif("87a", 0xF7, full));
    ASSERT_EQ(colors.size(), 256u);
    EXPECT_EQ(colors[0], (Bytes{0, 0, 255}));
    EXPECT_EQ(colors[255], (Bytes{255, static_cast<uint8_t>(7 * 255), 0}));
  }
  {
    // Only the announced 2 entries are read; version 89a reads the same.
    TestDecoder t;
    EXPECT_EQ(load(t, gif("89a", 0x80, full)), (std::vector<Bytes>{{0, 0, 255}, {1, 7, 254}}));
  }
  {
    // Repeated entries are stored once, in order of first appearance.
    TestDecoder t;
    Bytes table{9, 9, 9, 1, 2, 3, 9, 9, 9, 1, 2, 4};
    EXPECT_EQ(load(t, gif("87a", 0x81, table)),
              (std::vector<Bytes>{{9, 9, 9}, {1, 2, 3}, {1, 2, 4}}));
  }
}

TEST(ColormapReader, PpmColours) {
  struct Case {
    const char* name;
    std::string file;
    std::vector<Bytes> colors;
  };
  // The raw case passes its length, 12, because the zero byte inside would otherwise end the
  // string.
  const Case cases[] = {
      {"text with comment", "P3\n# made by hand\n2 1\n255\n255 0 0 255 0 0\n", {{255, 0, 0}}},
      {"text, comments between numbers",
       "P3 2#w\n1 #h\n255\t\r\n1 2 3\n4 5 6",
       {{1, 2, 3}, {4, 5, 6}}},
      {"raw",
       std::string("P6\n2 2\n255\n") + std::string("\x01\x02\x03\x01\x02\x03 ab\x00\x10\x20", 12),
       {{1, 2, 3}, {' ', 'a', 'b'}, {0, 16, 32}}},
      // The maximum accumulates in 16 bits: 65791 wraps to 255 and is accepted.
      {"16-bit wrap", "P3 1 1 65791 7 8 9", {{7, 8, 9}}},
      // Text values above 255 keep their low 8 bits.
      {"low bits", "P3 1 1 255 256 257 511", {{0, 1, 255}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestDecoder t;
    EXPECT_EQ(load(t, text(c.file)), c.colors);
  }
}

TEST(ColormapReader, InvalidFilesAreRefused) {
  struct Case {
    const char* name;
    Bytes file;
  };
  // Several cases are one step from valid: flags 0x81 asks for 12 table bytes and gets 11, and
  // 0x77 has 768 bytes behind it but lacks bit 7.
  const Case cases[] = {
      {"empty", {}},
      {"other first byte", text("BM....")},
      {"not GIF", text("GAF87a....\x80..")},
      {"GIF header cut", text("GIF87a\x04")},
      {"GIF without global table", gif("87a", 0x77, Bytes(768, 1))},
      {"GIF table cut", gif("87a", 0x81, Bytes(11, 1))},
      {"raw maximum 65535", text("P6\n1 1\n65535\n\x01\x02\x03\x04\x05\x06")},
      {"PGM", text("P5\n1 1\n255\n\x01")},
      {"zero width", text("P3 0 1 255 1 2 3")},
      {"zero maximum", text("P3 1 1 0 1 2 3")},
      {"header cut", text("P3 1 1")},
      {"text data cut", text("P3 2 1 255 1 2 3 4")},
      {"text data not a number", text("P3 1 1 255 1 x 3")},
      {"raw data cut", text("P6 2 1 255\n\x01\x02\x03\x04")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestDecoder t;
    EXPECT_FATAL_TEXT(load(t, c.file), Msg::BadColormapFile,
                      "Color map file is invalid or of unsupported format");
  }
}

TEST(ColormapReader, The257thDistinctColourIsRefused) {
  std::string ppm = "P3 300 1 255\n";
  // Pixel i is (i % 256, i / 256, 0): the first 256 differ in red, and pixel 256, (0, 1, 0), is
  // the 257th colour.
  for (int i = 0; i < 300; ++i)
    ppm += std::to_string(i % 256) + " " + std::to_string(i / 256) + " 0\n";
  TestDecoder t;
  EXPECT_FATAL_TEXT(load(t, text(ppm)), Msg::QuantManyColors,
                    "Cannot quantize to more than 256 colors");
  // The refusal comes before the count goes up, so it stays at 256.
  EXPECT_EQ(t.d.colormap_size, 256);

  // 256 distinct colours, each repeated, fit.
  std::string repeated = "P3 512 1 255\n";
  for (int i = 0; i < 512; ++i) repeated += std::to_string(i % 256) + " 1 2\n";
  TestDecoder t2;
  EXPECT_EQ(load(t2, text(repeated)).size(), 256u);
}

}  // namespace
}  // namespace tarnel::testing
