// Writes the hostile inputs the whole-program tests build as fuzz regression fixtures, so that
// the replay test (FuzzRegressions.*) runs them through the program under every configuration
// of the suite, the sanitizer build included:
//
//   make_fuzz_regressions tests/fuzz_regressions
//
// Each file is a fuzz input: the three option bytes of fuzz/fuzz_args.h, then the datastream.
// Output is deterministic; minimized crashers found by fuzzing are added beside these by hand.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>

#include "damage.h"
#include "hostile_streams.h"
#include "jpeg_builder.h"

using namespace tarnel::testing;

namespace {

// Option byte a: format | scale << 2 | dct << 4 | 0x40 grayscale | 0x80 nosmooth. Byte b: 0x01
// colours, else (b >> 3) & 3 times -verbose; 0x20 memory budget 1. Byte c: kernel level (0 the
// processor's own, 1 scalar, 2 sse2, 3 avx2-bmi2).
void add(const std::filesystem::path& dir, const std::string& name, uint8_t a, uint8_t b, uint8_t c,
         const Bytes& jpeg) {
  std::ofstream out(dir / (name + ".bin"), std::ios::binary);
  out.put(static_cast<char>(a));
  out.put(static_cast<char>(b));
  out.put(static_cast<char>(c));
  out.write(reinterpret_cast<const char*>(jpeg.data()), static_cast<std::streamsize>(jpeg.size()));
  if (!out) throw std::runtime_error("cannot write " + name);
}

BuiltJpeg optimal(JpegPlan plan) {
  plan.huffman = HuffmanMode::Optimal;
  return build_jpeg(plan, pattern_coefficients(plan));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s DIRECTORY\n", argv[0]);
    return 1;
  }
  const std::filesystem::path dir = argv[1];
  std::filesystem::create_directories(dir);
  try {
    // A run of zeros that reaches past coefficient 63 (k = 78) must land in the last one.
    add(dir, "run-past-last-coefficient-sequential", 0x80, 0x00, 1,
        last_coefficient_image(false, true, true));
    add(dir, "run-past-last-coefficient-progressive", 0x80, 0x20, 2,
        last_coefficient_image(true, true, true));
    // An end-of-band run of 3 blocks in a 2-block image with a restart after each block.
    add(dir, "eob-run-across-restart", 0x80, 0x18, 0, eob_run_image(3, true));

    // Huffman tables whose codes cannot be assigned: three codes of one bit; 257 symbols.
    add(dir, "huffman-three-one-bit-codes", 0x02, 0x00, 3,
        headers_with_ac_table(dht_segment(1, 0, table_of(1, {0x00, 0x01, 0x02}))));
    Bytes big{0x10};
    for (int l = 1; l <= 16; ++l) big.push_back(l == 16 ? 255 : (l == 15 ? 2 : 0));
    big.resize(big.size() + 257, 0x01);
    add(dir, "huffman-257-symbols", 0x00, 0x08, 1,
        headers_with_ac_table(SegmentWriter().segment(marker::DHT, big).take()));

    // The second half of a scan replaced by 64 KB of fill bytes.
    BuiltJpeg gray = optimal(JpegPlan::gray(16, 16));
    Bytes filled = truncate_scan_at_fraction(gray.bytes, gray.layout, 0, 0.5);
    filled.insert(filled.end(), 1 << 16, 0xFF);
    add(dir, "fill-bytes-instead-of-scan-data", 0x03, 0x18, 2, filled);

    // A second SOI in the middle of the entropy-coded data.
    BuiltJpeg color = optimal(JpegPlan::color(32, 32, Sampling::s420));
    size_t at = (color.layout.scans[0].data_begin + color.layout.scans[0].data_end) / 2;
    while (color.bytes[at - 1] == 0xFF) ++at;
    Bytes soi = color.bytes;
    soi.insert(soi.begin() + static_cast<long>(at), {0xFF, marker::SOI});
    add(dir, "soi-inside-entropy-data", 0x02, 0x00, 1, soi);

    // The largest dimensions: one row 65500 wide, one column 65500 tall (Targa, which keeps no
    // whole-image buffer), and a 65500 x 65500 frame that stops at its missing table.
    add(dir, "width-65500-one-row", 0x00, 0x00, 1, optimal(JpegPlan::gray(65500, 1)).bytes);
    add(dir, "height-65500-one-column", 0x03, 0x00, 2, optimal(JpegPlan::gray(1, 65500)).bytes);
    JpegPlan huge = JpegPlan::gray(65500, 65500);
    huge.write_dqt = false;
    huge.headers_only = true;
    add(dir, "frame-65500-square-without-dqt", 0x03, 0x00, 0,
        build_jpeg(huge, Coefficients{}).bytes);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "make_fuzz_regressions: %s\n", e.what());
    return 1;
  }
  return 0;
}
