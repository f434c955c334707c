// Whole-program runs over hostile datastreams: out-of-range headers, tables that cannot be built,
// runs and end-of-band runs in corrupt data, and every truncation and single-byte corruption of
// small files. Each run must end with the exit status and message the decoder prescribes, print no
// sanitizer report (the debug preset runs the sanitizer build of tarnel), and leave no temporary
// file behind.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "damage.h"
#include "e2e/image_files.h"
#include "e2e/run_tarnel.h"
#include "hostile_streams.h"
#include "huffman_encoder.h"
#include "jpeg_builder.h"
#include "segment_writer.h"

namespace tarnel::testing {
namespace {

struct Decoded {
  int status = -1;
  std::string error_text;
  Bytes output;           // the output file, empty when none was written
  bool tmp_clean = true;  // the temporary-file directory was left empty
};

// Runs `tarnel SWITCHES in.jpg out` on the bytes, with TMP and TEMP pointing into the scratch
// directory so that leftover backing-store files are seen.
Decoded decode(const Bytes& jpeg, std::vector<std::string> switches = {}) {
  ScratchDir dir;
  std::filesystem::path tmp = dir / "tmp";
  std::filesystem::create_directory(tmp);
  write_file(dir / "in.jpg", jpeg);
  switches.push_back("in.jpg");
  switches.push_back("out");
  RunResult r = run_tarnel(
      switches, dir, "TMP=" + shell_quote(tmp.string()) + " TEMP=" + shell_quote(tmp.string()));
  Decoded d;
  d.status = r.status;
  d.error_text = r.error_text;
  if (std::filesystem::exists(dir / "out")) d.output = read_file(dir / "out");
  d.tmp_clean = std::filesystem::is_empty(tmp);
  return d;
}

// What every run must satisfy, whatever its input: a defined exit status, a message whenever it
// did not fully succeed, no sanitizer report, no temporary file left.
void expect_sound(const Decoded& d) {
  EXPECT_TRUE(d.status == 0 || d.status == 1 || d.status == 2) << "status " << d.status;
  if (d.status != 0) {
    EXPECT_FALSE(d.error_text.empty()) << "status " << d.status << " in silence";
  }
  EXPECT_EQ(d.error_text.find("runtime error"), std::string::npos) << d.error_text;
  EXPECT_EQ(d.error_text.find("Sanitizer"), std::string::npos) << d.error_text;
  EXPECT_TRUE(d.tmp_clean) << "temporary files left behind";
}

void expect_fatal(const Decoded& d, const std::string& message) {
  expect_sound(d);
  EXPECT_EQ(d.status, 1);
  EXPECT_NE(d.error_text.find(message), std::string::npos)
      << "wanted \"" << message << "\", got: " << d.error_text;
}

BuiltJpeg build(const JpegPlan& spec, uint32_t seed = 1) {
  if (spec.headers_only) return build_jpeg(spec, Coefficients{});
  return build_jpeg(spec, pattern_coefficients(spec, seed));
}

Bytes headers(JpegPlan spec) {
  spec.headers_only = true;
  return build(spec).bytes;
}

// Byte offsets inside segments, from the 0xFF of the marker: SOF component i's sampling byte and
// quantization slot byte; SOS component i's table byte.
size_t sof_sampling_byte(const Layout& l, uint8_t sof, int i) {
  return l.markers[l.find(sof)].offset + 11 + 3 * static_cast<size_t>(i);
}
size_t sos_table_byte(const Layout& l, int i) {
  return l.markers[l.scans[0].sos_index].offset + 6 + 2 * static_cast<size_t>(i);
}

// ---------------------------------------------------------------------------------------------
// Headers out of range

TEST(HostileInputs, DimensionsUpTo65500AreAccepted) {
  // 65500 x 65500 passes the size check; the run stops only later, at the missing quantization
  // table (Targa output keeps no whole-image buffer, so nothing image-sized is set up first).
  JpegPlan huge = JpegPlan::gray(65500, 65500);
  huge.write_dqt = false;
  expect_fatal(decode(headers(huge), {"-targa"}), "Quantization table 0x00 was not defined");

  JpegPlan wide = JpegPlan::gray(65500, 1);
  wide.huffman = HuffmanMode::Optimal;
  Decoded d = decode(build(wide).bytes);
  expect_sound(d);
  EXPECT_EQ(d.status, 0) << d.error_text;
  BmpFile bmp = parse_bmp(d.output);
  EXPECT_EQ(bmp.width, 65500);
  EXPECT_EQ(bmp.height, 1);

  // 1 x 65500 to Targa (a header of 18 bytes, one byte per gray pixel), and to BMP, whose
  // whole-image buffer has a table of 65500 rows (1078 header bytes, 4 bytes per row).
  JpegPlan tall = JpegPlan::gray(1, 65500);
  tall.huffman = HuffmanMode::Optimal;
  Bytes tall_jpeg = build(tall).bytes;
  d = decode(tall_jpeg, {"-targa"});
  expect_sound(d);
  EXPECT_EQ(d.status, 0) << d.error_text;
  EXPECT_EQ(d.output.size(), 18u + 65500u);
  TargaFile t = parse_targa(d.output);
  EXPECT_EQ(t.image_type, 3);  // grayscale
  EXPECT_EQ(t.pixels.width, 1);
  EXPECT_EQ(t.pixels.height, 65500);
  d = decode(tall_jpeg);
  expect_sound(d);
  EXPECT_EQ(d.status, 0) << d.error_text;
  EXPECT_EQ(d.output.size(), 1078u + 4u * 65500u);
}

TEST(HostileInputs, FrameHeadersOutOfRange) {
  struct Case {
    const char* name;
    JpegPlan spec;
    const char* message;
  };
  auto gray = [](int w, int h) { return JpegPlan::gray(w, h); };
  auto sampled = [](int h, int v) {
    JpegPlan s = JpegPlan::color(16, 16, Sampling::s444);
    s.components[1].h = h, s.components[1].v = v;
    return s;
  };
  JpegPlan crowded = JpegPlan::color(32, 32, Sampling::s444);
  crowded.components[0].h = crowded.components[0].v = 4;  // 16 + 1 + 1 blocks per MCU
  crowded.scans = {scan({0, 1, 2})};
  const Case cases[] = {
      {"width 65501", gray(65501, 8), "Maximum supported image dimension is 65500 pixels"},
      {"height 65501", gray(8, 65501), "Maximum supported image dimension is 65500 pixels"},
      {"width 65535", gray(65535, 65535), "Maximum supported image dimension is 65500 pixels"},
      {"width 0", gray(0, 8), "Empty JPEG image (DNL not supported)"},
      {"height 0", gray(8, 0), "Empty JPEG image (DNL not supported)"},
      {"0 x 0", gray(0, 0), "Empty JPEG image (DNL not supported)"},
      {"h 5", sampled(5, 1), "Bogus sampling factors"},
      {"v 5", sampled(1, 5), "Bogus sampling factors"},
      {"18 blocks per MCU", crowded, "Sampling factors too large for interleaved scan"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    expect_fatal(decode(headers(c.spec)), c.message);
  }

  // Sampling factor 0, which the builder refuses to write: patched into the frame header.
  for (uint8_t factors : {0x01, 0x10, 0x00}) {
    SCOPED_TRACE("sampling byte " + std::to_string(factors));
    JpegPlan s = JpegPlan::color(16, 16, Sampling::s444);
    s.headers_only = true;
    BuiltJpeg j = build(s);
    j.bytes[sof_sampling_byte(j.layout, marker::SOF0, 2)] = factors;
    expect_fatal(decode(j.bytes), "Bogus sampling factors");
  }
}

TEST(HostileInputs, LargeSamplingDecodesWhenNotInterleaved) {
  // The frame that needs 18 blocks per interleaved MCU is fine as three single-component scans.
  JpegPlan s = JpegPlan::color(32, 32, Sampling::s444);
  s.components[0].h = s.components[0].v = 4;
  s.scans = {scan({0}), scan({1}), scan({2})};
  s.huffman = HuffmanMode::Optimal;
  Decoded d = decode(build(s).bytes);
  expect_sound(d);
  EXPECT_EQ(d.status, 0) << d.error_text;
  EXPECT_FALSE(d.output.empty());
}

TEST(HostileInputs, ScansNamingMissingTables) {
  JpegPlan seq = JpegPlan::color(16, 16, Sampling::s420);
  seq.headers_only = true;
  BuiltJpeg base = build(seq);
  struct Case {
    size_t at;
    uint8_t value;
    const char* message;
  };
  size_t sof_quant_of_cr = sof_sampling_byte(base.layout, marker::SOF0, 2) + 1;
  const Case cases[] = {
      {sos_table_byte(base.layout, 0), 0x20, "Huffman table 0x02 was not defined"},  // DC slot 2
      {sos_table_byte(base.layout, 1), 0x13, "Huffman table 0x03 was not defined"},  // AC slot 3
      {sos_table_byte(base.layout, 2), 0x51, "Huffman table 0x05 was not defined"},  // DC slot 5
      {sos_table_byte(base.layout, 0), 0x07, "Huffman table 0x07 was not defined"},  // AC slot 7
      {sof_quant_of_cr, 0x03, "Quantization table 0x03 was not defined"},
      {sof_quant_of_cr, 0x09, "Quantization table 0x09 was not defined"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    Bytes b = base.bytes;
    b[c.at] = c.value;
    expect_fatal(decode(b), c.message);
  }
  JpegPlan none = JpegPlan::gray(16, 16);
  none.write_dqt = false;
  expect_fatal(decode(headers(none)), "Quantization table 0x00 was not defined");
}

TEST(HostileInputs, HuffmanTablesThatCannotBeBuilt) {
  JpegPlan s = JpegPlan::gray(16, 16);
  s.huffman = HuffmanMode::Optimal;
  BuiltJpeg j = build(s);
  size_t dht = j.layout.find(marker::DHT);  // the DC table comes first
  for (HuffmanCorruption how :
       {HuffmanCorruption::OverfullLength, HuffmanCorruption::CountsPastSegment,
        HuffmanCorruption::DcSymbol16}) {
    SCOPED_TRACE(static_cast<int>(how));
    expect_fatal(decode(corrupt_huffman_table(j.bytes, j.layout, dht, how)),
                 "Bogus Huffman table definition");
  }
  // Hand-made AC tables: 3 codes of length 1, and 257 symbols.
  HuffmanTable three_short = table_of(1, {0x00, 0x01, 0x02});
  expect_fatal(decode(headers_with_ac_table(dht_segment(1, 0, three_short))),
               "Bogus Huffman table definition");
  Bytes big{0x10};
  for (int l = 1; l <= 16; ++l) big.push_back(l == 16 ? 255 : (l == 15 ? 2 : 0));
  big.resize(big.size() + 257, 0x01);
  expect_fatal(decode(headers_with_ac_table(SegmentWriter().segment(marker::DHT, big).take())),
               "Bogus Huffman table definition");
}

// ---------------------------------------------------------------------------------------------
// Hand-coded entropy data: runs that leave the block and end-of-band runs at restarts

TEST(HostileInputs, RunPastTheLastCoefficientLandsInIt) {
  Decoded reference = decode(last_coefficient_image(false, true, false), {"-nosmooth"});
  expect_sound(reference);
  ASSERT_EQ(reference.status, 0) << reference.error_text;
  Decoded without = decode(last_coefficient_image(false, false, false), {"-nosmooth"});
  ASSERT_EQ(without.status, 0) << without.error_text;
  ASSERT_NE(without.output, reference.output) << "the fixture does not show the last coefficient";
  for (bool progressive : {false, true}) {
    SCOPED_TRACE(progressive ? "progressive" : "sequential");
    Decoded d = decode(last_coefficient_image(progressive, true, true), {"-nosmooth"});
    expect_sound(d);
    EXPECT_EQ(d.status, 0) << d.error_text;
    EXPECT_EQ(d.output, reference.output);
  }
}

TEST(HostileInputs, EndOfBandRunStopsAtRestart) {
  Decoded plain = decode(eob_run_image(1, true), {"-nosmooth"});
  expect_sound(plain);
  ASSERT_EQ(plain.status, 0) << plain.error_text;
  Decoded flat = decode(eob_run_image(1, false), {"-nosmooth"});
  ASSERT_NE(flat.output, plain.output) << "the fixture does not show block 1's coefficient";
  for (int run : {2, 3}) {
    SCOPED_TRACE(run);
    Decoded d = decode(eob_run_image(run, true), {"-nosmooth"});
    expect_sound(d);
    EXPECT_EQ(d.status, 0) << d.error_text;
    EXPECT_EQ(d.output, plain.output);
  }
}

// ---------------------------------------------------------------------------------------------
// Fill bytes and markers where they do not belong

TEST(HostileInputs, EndlessFillBytes) {
  JpegPlan s = JpegPlan::gray(16, 16);
  s.huffman = HuffmanMode::Optimal;
  BuiltJpeg j = build(s);
  Decoded complete = decode(j.bytes);
  ASSERT_EQ(complete.status, 0) << complete.error_text;
  const Bytes fill(1 << 20, 0xFF);

  Bytes after_soi(2 + fill.size(), 0xFF);  // SOI, then the fill
  after_soi[1] = marker::SOI;
  expect_fatal(decode(after_soi), "JPEG datastream contains no image");

  // Fill before a marker code is allowed in any amount.
  Bytes before_dqt =
      insert_garbage_before_marker(j.bytes, j.layout, j.layout.find(marker::DQT), fill);
  Decoded d = decode(before_dqt);
  expect_sound(d);
  EXPECT_EQ(d.status, 0) << d.error_text;
  EXPECT_EQ(d.output, complete.output);

  // Fill instead of the rest of the scan: a full-size image with warnings.
  Bytes in_scan = truncate_scan_at_fraction(j.bytes, j.layout, 0, 0.5);
  in_scan.insert(in_scan.end(), fill.begin(), fill.end());
  d = decode(in_scan);
  expect_sound(d);
  EXPECT_EQ(d.status, 2) << d.error_text;
  EXPECT_EQ(d.output.size(), complete.output.size());
}

TEST(HostileInputs, MarkersInsideEntropyData) {
  JpegPlan s = JpegPlan::color(32, 32, Sampling::s420);
  s.huffman = HuffmanMode::Optimal;
  BuiltJpeg j = build(s);
  Decoded complete = decode(j.bytes);
  ASSERT_EQ(complete.status, 0) << complete.error_text;
  // Half-way into the data, at a byte that does not end a stuffed 0xFF.
  size_t at = (j.layout.scans[0].data_begin + j.layout.scans[0].data_end) / 2;
  while (j.bytes[at - 1] == 0xFF) ++at;
  struct Case {
    uint8_t code;
    int status;
    const char* message;
  };
  const Case cases[] = {
      {0xD5, 2, "Corrupt JPEG data: premature end of data segment"},  // RST5, no restarts
      {0x01, 2, "Corrupt JPEG data: premature end of data segment"},  // TEM
      {marker::EOI, 2, "Corrupt JPEG data: premature end of data segment"},
      {marker::SOI, 1, "Invalid JPEG file structure: two SOI markers"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.code));
    Bytes b = j.bytes;
    b.insert(b.begin() + static_cast<long>(at), {0xFF, c.code});
    Decoded d = decode(b);
    expect_sound(d);
    EXPECT_EQ(d.status, c.status) << d.error_text;
    EXPECT_NE(d.error_text.find(c.message), std::string::npos) << d.error_text;
    if (c.status == 2) {
      EXPECT_EQ(d.output.size(), complete.output.size());
    }
  }
}

// ---------------------------------------------------------------------------------------------
// Every truncation, every single-byte corruption

bool inside_segment_body(const Layout& l, size_t cut) {
  // After the marker code of a segment with parameters and before its end: the parser reads the
  // end-of-file marker that the source inserts as parameters (length field 0xFFD9 and so on).
  for (const MarkerPos& m : l.markers) {
    if (cut >= m.offset + 2 && cut < m.end) return true;
  }
  return false;
}

TEST(HostileInputs, EveryTruncationOfAProgressiveFile) {
  JpegPlan s = JpegPlan::color(16, 16, Sampling::s420);
  make_progressive(s);
  s.huffman = HuffmanMode::Optimal;
  BuiltJpeg j = build(s);
  Decoded complete = decode(j.bytes);
  ASSERT_EQ(complete.status, 0) << complete.error_text;
  ASSERT_FALSE(complete.output.empty());
  size_t first_data = j.layout.scans[0].data_begin;
  for (size_t cut = 0; cut < j.bytes.size(); ++cut) {
    SCOPED_TRACE("cut at " + std::to_string(cut) + " of " + std::to_string(j.bytes.size()));
    // Every other run pages its buffers to temporary files.
    std::vector<std::string> switches;
    if (cut % 2) switches = {"-maxmemory", "1"};
    Decoded d = decode(truncate_at(j.bytes, cut), switches);
    expect_sound(d);
    EXPECT_TRUE(d.status == 1 || d.status == 2) << d.status;
    if (cut >= first_data) {
      if (d.status == 1) {
        // Only a segment between scans cut inside its parameters ends the run: the end-of-file
        // marker read as its length or contents makes it invalid (Bogus Huffman table
        // definition, Bogus marker length, Invalid progressive parameters, ...).
        EXPECT_TRUE(inside_segment_body(j.layout, cut)) << d.error_text;
        EXPECT_EQ(d.error_text.rfind("Premature end of JPEG file\n", 0), 0u) << d.error_text;
      } else {
        EXPECT_EQ(d.output.size(), complete.output.size());
      }
    }
    if (::testing::Test::HasFailure()) break;  // one cut's report is enough
  }
}

TEST(HostileInputs, EverySingleByteCorruptionOfABaselineFile) {
  JpegPlan s = JpegPlan::color(16, 16, Sampling::s420);
  s.huffman = HuffmanMode::Optimal;
  s.restart_interval = 1;
  s.extra = {{before_frame(), com_segment("x")}};
  BuiltJpeg j = build(s);
  for (size_t at = 0; at < j.bytes.size(); ++at) {
    for (bool flip : {true, false}) {
      SCOPED_TRACE((flip ? "flipped byte " : "zeroed byte ") + std::to_string(at));
      Bytes b = j.bytes;
      b[at] = flip ? static_cast<uint8_t>(b[at] ^ 0xFF) : 0x00;
      expect_sound(decode(b));
      if (::testing::Test::HasFailure()) return;
    }
  }
}

}  // namespace
}  // namespace tarnel::testing
