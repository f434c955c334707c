// Whole-program runs: Targa files byte by byte against the same file's BMP output, and the exit
// statuses and messages of refused colour counts and map files.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "e2e/output_files.h"

namespace tarnel::testing {
namespace {

using namespace outputs;

// Built on the first call and shared by the tests after that. Neither 45 nor 27 is a multiple of
// 8, so blocks at the right and bottom edges are only partly covered by the image.
const Bytes& photo() {
  static const Bytes bytes = build_jpeg(JpegPlan::color(45, 27, Sampling::s422),
                                        synthetic_image(45, 27, 3), ColorTransform::RgbToYcbcr)
                                 .bytes;
  return bytes;
}

BmpFile bmp_of(const Bytes& jpeg, const std::vector<std::string>& switches) {
  Decoded d = decode(jpeg, switches);
  // A function that returns a value cannot use ASSERT, so a failed run is recorded here and an
  // empty result is returned instead of handing the parser an empty file.
  EXPECT_EQ(d.run.status, 0) << d.run.error_text;
  if (d.file.empty()) return {};
  return parse_bmp(d.file);
}

Bytes targa_of(const Bytes& jpeg, std::vector<std::string> switches) {
  // The list is taken by value, so a caller can pass the same switches to bmp_of() and here
  // without seeing the addition.
  switches.push_back("-targa");
  Decoded d = decode(jpeg, switches);
  EXPECT_EQ(d.run.status, 0) << d.run.error_text;
  return d.file;
}

Bytes targa_header(uint8_t map_type, uint8_t image_type, uint16_t map_length, int width, int height,
                   uint8_t depth) {
  // Makes the 18 header bytes, with 16-bit fields low byte first: a width of 45 becomes 45, 0. The
  // entry size is 24 only when there is a colour map, and 0x20 marks rows stored from the top
  // down.
  return {0,
          map_type,
          image_type,
          0,
          0,
          static_cast<uint8_t>(map_length & 0xFF),
          static_cast<uint8_t>(map_length >> 8),
          static_cast<uint8_t>(map_length ? 24 : 0),
          0,
          0,
          0,
          0,
          static_cast<uint8_t>(width & 0xFF),
          static_cast<uint8_t>(width >> 8),
          static_cast<uint8_t>(height & 0xFF),
          static_cast<uint8_t>(height >> 8),
          depth,
          0x20};
}

TEST(TargaOutput, TrueColourRowsTopDownInBlueGreenRedOrder) {
  // -fast alone quantizes only GIF output: its Targa file is still true colour.
  for (const auto& sw : {std::vector<std::string>{}, std::vector<std::string>{"-fast"}}) {
    SCOPED_TRACE(sw.size());
    BmpFile b = bmp_of(photo(), sw);
    Bytes t = targa_of(photo(), sw);
    Bytes want = targa_header(0, 2, 0, 45, 27, 24);
    // The parsed samples are in red, green, blue order, so each triple is reversed. Rows follow
    // each other without padding, 45 * 3 = 135 bytes each.
    for (size_t i = 0; i < b.pixels.samples.size(); i += 3) {
      want.insert(want.end(),
                  {b.pixels.samples[i + 2], b.pixels.samples[i + 1], b.pixels.samples[i]});
    }
    EXPECT_EQ(t, want);
  }
}

TEST(TargaOutput, ColourMappedOutput) {
  // 216 colours: map type 1, image type 1, 216 entries of 24 bits; pixels start at 666.
  BmpFile b = bmp_of(photo(), {"-fast", "-colors", "216"});
  Bytes t = targa_of(photo(), {"-fast", "-colors", "216"});
  // The BMP palette has 256 entries of four bytes, even though only 216 colours were asked for.
  ASSERT_EQ(b.palette.size(), 1024u);
  Bytes want = targa_header(1, 1, 216, 45, 27, 8);
  for (size_t i = 0; i < 216; ++i) {
    // Both formats store blue first, so three bytes are copied in order and the fourth of each BMP
    // entry is dropped.
    want.insert(want.end(), b.palette.begin() + 4 * i, b.palette.begin() + 4 * i + 3);
  }
  // 18 header bytes + 216 * 3 map bytes = 666.
  ASSERT_EQ(want.size(), 666u);
  want.insert(want.end(), b.pixels.samples.begin(), b.pixels.samples.end());
  EXPECT_EQ(t, want);
}

TEST(TargaOutput, GrayscaleStoresGreyValuesEvenWhenQuantized) {
  for (const auto& sw : {std::vector<std::string>{"-grayscale"},
                         std::vector<std::string>{"-grayscale", "-colors", "4"}}) {
    SCOPED_TRACE(sw.size());
    BmpFile b = bmp_of(photo(), sw);
    Bytes t = targa_of(photo(), sw);
    ASSERT_EQ(b.palette.size(), 1024u);
    // Image type 3 without a map is expected for both switch lists: quantizing to 4 levels changes
    // the pixel values, not the layout.
    Bytes want = targa_header(0, 3, 0, 45, 27, 8);
    // A BMP sample is a palette index, while the Targa pixel is the grey itself. With 4 colours,
    // index v stands for the first byte of entry v, at offset 4 * v.
    for (uint8_t v : b.pixels.samples) want.push_back(b.palette.at(4u * v));  // grey of the entry
    EXPECT_EQ(t, want);
    if (sw.size() > 1) {
      // Four levels: 0, 85, 170, 255, all of them used by the gradients.
      Bytes levels(t.begin() + 18, t.end());
      // unique removes only neighbouring duplicates, so the levels must be sorted first.
      std::sort(levels.begin(), levels.end());
      levels.erase(std::unique(levels.begin(), levels.end()), levels.end());
      EXPECT_EQ(levels, (Bytes{0, 85, 170, 255}));
    }
  }
}

// ---- Refusals --------------------------------------------------------------------------------

TEST(ProgramErrors, ColourCountsOutsideTheQuantizersLimits) {
  struct Case {
    std::vector<std::string> switches;
    const char* message;
  };
  // The lower limit depends on the output: 8 for colour, with one pass or two, but 2 for
  // grayscale. The upper limit of 256 applies in both quantizing modes, and to Targa as well as
  // the default format.
  const Case cases[] = {
      {{"-colors", "7", "-onepass"}, "Cannot quantize to fewer than 8 colors\n"},
      {{"-colors", "7"}, "Cannot quantize to fewer than 8 colors\n"},
      {{"-colors", "1", "-grayscale"}, "Cannot quantize to fewer than 2 colors\n"},
      {{"-colors", "300"}, "Cannot quantize to more than 256 colors\n"},
      {{"-colors", "300", "-onepass", "-targa"}, "Cannot quantize to more than 256 colors\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    Decoded d = decode(photo(), c.switches);
    EXPECT_EQ(d.run.status, 1);
    EXPECT_EQ(d.run.error_text, c.message);
  }
}

TEST(ProgramErrors, MissingMapFileIsReportedAfterTheHeader) {
  // Traced: the whole header comes first, then the message naming the program as invoked.
  const std::string program = TARNEL_BINARY;
  // The trace is switched on to make the order visible: the scan header's line has to appear
  // before the message about the map file.
  Decoded traced = decode(photo(), {"-verbose", "-map", "nosuch.gif"});
  EXPECT_EQ(traced.run.status, 1);
  const std::string& e = traced.run.error_text;
  size_t scan = e.find("Start Of Scan");
  EXPECT_NE(scan, std::string::npos) << e;
  const std::string message = program + ": can't open nosuch.gif\n";
  // Without this check, the subtraction below would wrap around for a text shorter than the
  // message.
  ASSERT_GT(e.size(), message.size());
  EXPECT_EQ(e.substr(e.size() - message.size()), message);
  EXPECT_LT(scan, e.size() - message.size());
  // A datastream that fails in its header never gets to the map file.
  Bytes not_jpeg = {'J', 'U', 'N', 'K', 0, 0, 0, 0};
  // The map file is missing here too, so the message shows which problem was met first. 0x4a and
  // 0x55 are the 'J' and 'U' of the junk.
  Decoded early = decode(not_jpeg, {"-map", "nosuch.gif"});
  EXPECT_EQ(early.run.status, 1);
  EXPECT_EQ(early.run.error_text, "Not a JPEG file: starts with 0x4a 0x55\n");
  // An unreadable map file.
  Decoded bad = decode(photo(), {"-map", "map.txt"}, {{"map.txt", Bytes{'X', '1'}}});
  EXPECT_EQ(bad.run.status, 1);
  EXPECT_EQ(bad.run.error_text, "Color map file is invalid or of unsupported format\n");
}

}  // namespace
}  // namespace tarnel::testing
