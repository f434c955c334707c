// Writes the fuzzing seed corpus: small datastreams from the test builder covering every frame
// type, sampling, progressive script, restart and marker arrangement the decoder handles, and the
// usual kinds of damage. Each file starts with the three option bytes the fuzz target reads (output
// format, scale, IDCT, quantization, memory budget, kernel level), chosen so that the corpus
// exercises them all.
//
//   make_seed_corpus fuzz/corpus
//
// Output is deterministic: the same build writes the same bytes, so regenerating the committed
// corpus changes nothing unless the list below changes.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

#include "damage.h"
#include "jpeg_builder.h"
#include "segment_writer.h"

using namespace tarnel::testing;

namespace {

// Option byte pairs in the fuzz target's encoding (see fuzz/fuzz_args.h): a = format | scale << 2
// | dct << 4 | grayscale 0x40 | nosmooth 0x80; b = colors 0x01 (count 2 + (b >> 3)) | onepass 0x02
// | dither 0x04 (mode b >> 6) | maxmemory 1 0x20, and without colors (b >> 3) & 3 times -verbose.
// Files take them in turn, and the kernel level (the third byte: the processor's own, scalar,
// sse2, avx2-bmi2) advances once per round of pairs, so that every pair meets every level.
constexpr uint8_t OPTION_PAIRS[][2] = {
    {0x00, 0x00},  // BMP, 1/1, accurate integer IDCT
    {0x01, 0x00},  // OS/2 BMP
    {0x02, 0x00},  // GIF
    {0x03, 0x00},  // Targa
    {0x04, 0x20},  // 1/2, memory budget 1 (backing stores)
    {0x18, 0x00},  // 1/4, fast IDCT
    {0x2C, 0x00},  // 1/8, float IDCT
    {0x40, 0x00},  // grayscale
    {0x80, 0x00},  // no block smoothing
    {0x00, 0x73},  // 16 colours, one pass, ordered dither
    {0x00, 0x45},  // 10 colours, two pass, no dither
    {0x02, 0x97},  // GIF, 20 colours, one pass, Floyd-Steinberg
    {0x05, 0x21},  // OS/2 BMP 1/2, two pass with memory budget 1
    {0x43, 0x06},  // Targa grayscale, one pass with default dither
    {0x00, 0x08},  // trace level 1: markers traced, comments shown
    {0x09, 0x18},  // OS/2 BMP 1/4, trace level 3: every warning shown, restarts traced
};
// Derived from the table, so adding a pair lengthens both the rotation in add() and the option
// sweep.
constexpr size_t OPTION_COUNT = sizeof(OPTION_PAIRS) / sizeof(OPTION_PAIRS[0]);

class Corpus {
 public:
  explicit Corpus(std::filesystem::path dir) : dir_(std::move(dir)) {}

  // Option pair `option` of OPTION_PAIRS, or the next in turn when it is -1.
  void add(const std::string& name, const Bytes& jpeg, int option = -1) {
    const uint8_t* opt =
        OPTION_PAIRS[option >= 0 ? static_cast<size_t>(option) : count_ % OPTION_COUNT];
    char prefix[8];
    std::snprintf(prefix, sizeof prefix, "%03zu-", count_);
    std::ofstream out(dir_ / (prefix + name), std::ios::binary);
    out.put(static_cast<char>(opt[0]));
    out.put(static_cast<char>(opt[1]));
    out.put(static_cast<char>(third_option_byte()));
    out.write(reinterpret_cast<const char*>(jpeg.data()),
              static_cast<std::streamsize>(jpeg.size()));
    if (!out) throw std::runtime_error("cannot write " + name);
    ++count_;
    bytes_ += jpeg.size() + 3;
  }
  size_t count() const { return count_; }

  // Kernel level in bits 0-1; simulated memory drivers in bits 2-3 and their small capacity in
  // 0x10 (fuzz target only), varied so that the pairs with a memory budget of 1 meet each kind.
  uint8_t third_option_byte() const {
    size_t level = (count_ / OPTION_COUNT) % 4;
    size_t drivers = (count_ / OPTION_COUNT + count_ / 4) % 4;
    size_t small = (count_ / 32) % 2;
    return static_cast<uint8_t>(level | drivers << 2 | small << 4);
  }
  size_t bytes() const { return bytes_; }

 private:
  std::filesystem::path dir_;
  size_t count_ = 0;
  size_t bytes_ = 0;
};

// Encodes a plan with generated coefficients rather than a picture, so no colour transform is
// involved and the seed alone varies the content. A headers-only plan has no scan data to code and
// gets an empty coefficient set.
BuiltJpeg build(const JpegPlan& spec, uint32_t seed = 1) {
  if (spec.headers_only) return build_jpeg(spec, Coefficients{});
  return build_jpeg(spec, pattern_coefficients(spec, seed));
}

// Works on its own copy, so a caller can write build(optimal(p)) and go on using p with its former
// Huffman mode.
JpegPlan optimal(JpegPlan spec) {
  spec.huffman = HuffmanMode::Optimal;  // small tables keep the files short
  return spec;
}

JpegPlan many_components(int width, int height, int count) {
  JpegPlan s;
  s.width = width;
  s.height = height;
  for (int i = 0; i < count; ++i) {
    // Mixes sampling factors by index: component 0 is 2x1, component 1 is 1x2, component 2 is 1x1,
    // and component 9 meets both conditions and becomes 2x2. With more than four components the
    // image cannot be coded as one interleaved scan, as a JPEG scan holds at most four.
    int h = (i % 3 == 0) ? 2 : 1, v = (i % 4 == 1) ? 2 : 1;
    s.components.push_back({i + 1, h, v, i % 4, i % 2, i % 2});
  }
  return s;
}

// Progressive scripts other than the builder's default.
std::vector<ScanPlan> spectral_only(int components) {
  // Splits the coefficients by frequency only, with every value sent at full precision. For three
  // components this gives 1 + 3 * 2 = 7 scans.
  std::vector<ScanPlan> scans;
  std::vector<int> all;
  for (int c = 0; c < components; ++c) all.push_back(c);
  scans.push_back(scan(all, 0, 0));
  for (int c = 0; c < components; ++c) {
    // Progressive AC scans may name only one component, unlike the DC scan above, which
    // interleaves them all.
    scans.push_back(scan({c}, 1, 9));
    scans.push_back(scan({c}, 10, 63));
  }
  return scans;
}

std::vector<ScanPlan> partial_script(int components) {
  // DC at reduced precision and the low AC band only: the image stays incomplete.
  std::vector<ScanPlan> scans;
  std::vector<int> all;
  for (int c = 0; c < components; ++c) all.push_back(c);
  // The last two arguments are the previous and the new low bit position. DC is sent first without
  // its two lowest bits.
  scans.push_back(scan(all, 0, 0, 0, 2));
  scans.push_back(scan({0}, 1, 5, 0, 1));
  // Refines DC from bit 2 to bit 1, so its lowest bit is never sent. The scan before it likewise
  // leaves out the lowest bit of component 0's coefficients 1 to 5, and the other components get
  // no AC data.
  scans.push_back(scan(all, 0, 0, 2, 1));
  return scans;
}

void add_frames(Corpus& corpus) {
  corpus.add("gray-16x16", build(JpegPlan::gray(16, 16)).bytes);
  corpus.add("gray-1x1", build(JpegPlan::gray(1, 1)).bytes);
  corpus.add("gray-63x5", build(optimal(JpegPlan::gray(63, 5))).bytes);
  const struct {
    Sampling sampling;
    const char* name;
  } samplings[] = {{Sampling::s444, "444"},
                   {Sampling::s422, "422"},
                   {Sampling::s420, "420"},
                   {Sampling::s411, "411"},
                   {Sampling::s440, "440"}};
  // Each sampling gives three files: sequential with the default tables, sequential with optimal
  // tables, and progressive. The sizes are not multiples of the MCU size, so edge blocks are
  // partly padding: 17x9 in 4:2:0, with 16x16 MCUs, takes two MCUs across and one down.
  for (const auto& s : samplings) {
    corpus.add(std::string("seq-") + s.name + "-17x9",
               build(JpegPlan::color(17, 9, s.sampling)).bytes);
    corpus.add(std::string("seq-") + s.name + "-40x33-optimal",
               build(optimal(JpegPlan::color(40, 33, s.sampling)), 2).bytes);
    JpegPlan p = JpegPlan::color(24, 17, s.sampling);
    make_progressive(p);
    corpus.add(std::string("prog-") + s.name + "-24x17", build(p, 3).bytes);
  }
  {
    JpegPlan s = JpegPlan::color(32, 32, Sampling::s420);
    JpegPlan image_spec = s;
    corpus.add("seq-420-32x32-photo",
               build_jpeg(image_spec, synthetic_image(32, 32), ColorTransform::RgbToYcbcr).bytes);
    make_progressive(s);
    corpus.add("prog-420-32x32-photo",
               build_jpeg(s, synthetic_image(32, 32), ColorTransform::RgbToYcbcr).bytes);
  }
  {
    JpegPlan s = JpegPlan::color(16, 16, Sampling::s444);
    s.frame_marker = marker::SOF1;
    QuantTableDef q16 = quant_table_for(s, 0);
    // Even an 8-bit maximum of 255 gives 255 * 37 = 9435, which fits the 16-bit entry.
    for (auto& v : q16.values) v = static_cast<uint16_t>(v * 37);  // beyond 8 bits
    // Selects 16-bit table entries. Baseline frames allow only 8-bit ones, hence the SOF1 marker
    // above.
    q16.precision = 1;
    s.quant_tables[0] = q16;
    corpus.add("sof1-dqt16", build(s).bytes);
  }
  {
    JpegPlan s = JpegPlan::gray(16, 16);
    s.frame_marker = marker::SOF3;
    // SOF3 announces lossless coding, which DCT coefficients cannot express, so the file carries
    // headers alone.
    s.headers_only = true;
    corpus.add("sof3-header", build(s).bytes);
    JpegPlan a = JpegPlan::color(16, 16);
    // SOF9 announces sequential arithmetic coding. Only the frame marker is changed; the rest of
    // the plan stays as for a Huffman-coded image.
    a.frame_marker = marker::SOF9;
    corpus.add("sof9", build(a).bytes);
  }
  {
    JpegPlan s = JpegPlan::cmyk(16, 16);
    corpus.add("cmyk-adobe0", build(s).bytes);
    // Needs the Adobe information to be present in the plan made by cmyk(). The first file has
    // already been built, so this change and the progressive script affect only the second.
    s.adobe->transform = 2;
    make_progressive(s);
    corpus.add("ycck-adobe2-prog", build(s).bytes);
    JpegPlan two = JpegPlan::gray(16, 8);
    two.components.push_back({2, 1, 1, 0, 0, 0});
    corpus.add("two-components", build(two).bytes);
  }
  {
    JpegPlan s = optimal(many_components(16, 16, 10));
    corpus.add("ten-components-seq", build(s).bytes);
    make_progressive(s);
    corpus.add("ten-components-prog", build(s).bytes);
  }
  {
    JpegPlan s = JpegPlan::color(16, 16, Sampling::s444);
    // Ten blocks is the most JPEG allows in an interleaved MCU, so this seed sits exactly on the
    // limit; mcu-18-blocks in add_hostile_headers goes past it.
    s.components[0].h = 4, s.components[0].v = 2;  // 8 + 1 + 1 = 10 blocks per MCU
    corpus.add("ten-blocks-mcu", build(optimal(s)).bytes);
  }
  {
    JpegPlan s = JpegPlan::gray(64, 64);
    corpus.add("gray-64x64-photo", build_jpeg(s, synthetic_image(64, 64, 1)).bytes);
    // The largest seeds: many MCU rows and several kilobytes of data for long mutations.
    JpegPlan c = JpegPlan::color(64, 64, Sampling::s420);
    // 64x64 in 4:2:0 is 4 * 4 = 16 MCUs, so an interval of 3 puts five restart markers in the scan
    // and leaves a last interval of one MCU.
    c.restart_interval = 3;
    corpus.add("seq-420-64x64-pattern-restart", build(c, 9).bytes);
    JpegPlan p = JpegPlan::color(64, 64, Sampling::s444);
    make_progressive(p);
    corpus.add("prog-444-64x64-photo",
               build_jpeg(p, synthetic_image(64, 64), ColorTransform::RgbToYcbcr).bytes);
  }
}

void add_progressive_scripts(Corpus& corpus) {
  JpegPlan base = JpegPlan::color(24, 24, Sampling::s420);
  // The frame marker is set by hand because these plans bring their own scripts and do not go
  // through make_progressive.
  base.frame_marker = marker::SOF2;
  base.scans = spectral_only(3);
  corpus.add("prog-spectral-only", build(base).bytes);
  base.scans = partial_script(3);
  corpus.add("prog-partial", build(base).bytes);
  JpegPlan gray = JpegPlan::gray(32, 8);
  gray.frame_marker = marker::SOF2;
  // Each refinement must start at the bit where the previous pass stopped: AC goes out down to bit
  // 3, then 3 to 2, 2 to 1 and 1 to 0. DC starts at bit 1 and gets its last bit only at the very
  // end, after all the AC scans.
  gray.scans = {scan({0}, 0, 0, 0, 1),  scan({0}, 1, 63, 0, 3), scan({0}, 1, 63, 3, 2),
                scan({0}, 1, 63, 2, 1), scan({0}, 1, 63, 1, 0), scan({0}, 0, 0, 1, 0)};
  corpus.add("prog-gray-refinements", build(gray).bytes);
  gray.scans = {scan({0}, 0, 0), scan({0}, 1, 63)};
  // The standard AC tables have no codes for end-of-band runs longer than one block, so such runs
  // need tables made for the data.
  gray.huffman = HuffmanMode::Optimal;
  corpus.add("prog-gray-eob-runs", build(gray, 5).bytes);
  JpegPlan p = JpegPlan::gray(40, 40);
  make_progressive(p);
  // 40x40 gray is 25 blocks, one per MCU, so each full scan has 12 restart markers here and 24
  // with the interval of 1 below. End-of-band runs cannot cross a restart, so short intervals keep
  // cutting them off.
  p.restart_interval = 2;
  corpus.add("prog-restart-2", build(optimal(p), 6).bytes);
  p.restart_interval = 1;
  corpus.add("prog-restart-1", build(p, 7).bytes);
}

void add_markers(Corpus& corpus) {
  // Shared starting point for most groups below. Each takes its own copy, so header changes in one
  // group do not leak into the next.
  JpegPlan s = JpegPlan::color(16, 16, Sampling::s420);
  s.huffman = HuffmanMode::Optimal;
  {
    JpegPlan j = s;
    // A 2x1 RGB thumbnail takes 2 * 1 * 3 = 6 bytes, which is exactly what is supplied.
    j.jfif = JfifInfo{1, 2, 1, 72, 72, 2, 1, Bytes(6, 0x80)};
    corpus.add("jfif-thumbnail", build(j).bytes);
    j.jfif = JfifInfo{2, 1, 2, 300, 300, 0, 0, {}};
    corpus.add("jfif-version2", build(j).bytes);
    // 3x3 RGB pixels would take 27 bytes, but only 5 follow.
    j.jfif = JfifInfo{1, 1, 0, 1, 1, 3, 3, Bytes(5, 1)};  // thumbnail size does not match
    corpus.add("jfif-thumbnail-short", build(j).bytes);
  }
  {
    JpegPlan j = s;
    // JFXX extension codes 0x10, 0x11 and 0x13 stand for JPEG, palette and RGB thumbnails. 0x42 is
    // not a defined code, and its segment has no data after the code.
    j.extra = {{after_soi(), jfxx_segment(0x10, Bytes(10, 0xAB))},
               {before_frame(), jfxx_segment(0x11, Bytes(20, 0x01))},
               {before_frame(), jfxx_segment(0x13, Bytes(12, 0x02))},
               {before_frame(), jfxx_segment(0x42, {})}};
    corpus.add("jfxx", build(j).bytes);
  }
  {
    JpegPlan j = s;
    // Without the JFIF header, the Adobe transform byte is left to say how the three components
    // are coded.
    j.jfif.reset();
    // Transforms 0, 1 and 2 are defined for Adobe markers; 7 is an unknown value.
    for (int t : {0, 1, 2, 7}) {
      j.adobe = AdobeInfo{101, 0x8000, 0, static_cast<uint8_t>(t)};
      corpus.add("adobe-transform" + std::to_string(t), build(j).bytes);
    }
    j.adobe.reset();
    // A complete Adobe segment has 12 data bytes and this one stops after 7. The plan's own Adobe
    // data is cleared first so that the short segment is the only one.
    j.extra = {{before_frame(), app_segment(14, Bytes{'A', 'd', 'o', 'b', 'e', 0, 100})}};
    corpus.add("adobe-short", build(j).bytes);
    // Seven of the 14 bytes of a JFIF header. The plan's own JFIF header is still switched off
    // from above, so this is the only one in the file.
    j.extra = {{before_frame(), app_segment(0, Bytes{'J', 'F', 'I', 'F', 0, 1, 1})}};
    corpus.add("jfif-short", build(j).bytes);
  }
  {
    JpegPlan j = s;
    // The comments sit at four different places in the stream. Their text includes line breaks, a
    // tab, a zero byte, bytes above 0x7F and a backslash, which matter when comments are printed,
    // and one comment is empty.
    j.extra = {{after_soi(), com_segment("a comment\nwith two lines\r\n\ttab")},
               {before_frame(), com_segment(Bytes{0x00, 0x7F, 0xFF, 0x80, '\\', 'x'})},
               {before_scan(0), com_segment("")},
               {before_eoi(), com_segment("trailing comment")}};
    corpus.add("com", build(j).bytes);
  }
  {
    JpegPlan j = s;
    for (int n = 1; n < 16; ++n) {
      Bytes data;
      // APPn gets 3 * n bytes, from 3 for APP1 to 45 for APP15. The cast keeps the low byte, so
      // the last value of APP15, 44 * 15 = 660, becomes 148.
      for (int k = 0; k < n * 3; ++k) data.push_back(static_cast<uint8_t>(k * n));
      j.extra.push_back({before_frame(), app_segment(n, data)});
    }
    j.extra.push_back({before_frame(), app_segment(12, Bytes{'D', 'u', 'c', 'k', 'y', 0, 1})});
    corpus.add("appn-all", build(j).bytes);
  }
  {
    // Tables and a new restart interval between the scans of a progressive image.
    JpegPlan p = JpegPlan::color(16, 16, Sampling::s422);
    make_progressive(p);
    p.huffman = HuffmanMode::Optimal;
    QuantTableDef q = quant_table_for(p, 0);
    // Adding one keeps every divisor nonzero: 16 becomes 9 and 1 stays 1.
    for (auto& v : q.values) v = static_cast<uint16_t>(v / 2 + 1);
    // The default script is made explicit so that single scans can be edited. The indexes used
    // below need a script of at least six scans.
    p.scans = default_scans(p);
    p.scans[2].restart_interval = 1;  // the builder writes the DRI segments and codes the RSTs
    // Switches restarts off again, so only scan 2 is coded with them.
    p.scans[3].restart_interval = 0;
    p.extra = {{before_scan(1), dqt_segment(0, q.values)},
               {before_scan(4), dht_segment(1, 3, standard_ac_chrominance())},
               {before_scan(5), com_segment("between scans")}};
    corpus.add("prog-tables-between-scans", build(p).bytes);
    JpegPlan q2 = JpegPlan::color(16, 16, Sampling::s444);
    q2.huffman = HuffmanMode::Optimal;
    // One scan for each component, which leaves gaps in a sequential image where table 1 can be
    // redefined after the first component has been coded.
    q2.scans = {scan({0}), scan({1}), scan({2})};
    q2.scans[2].restart_interval = 1;
    q2.extra = {{before_scan(1), dqt_segment(1, q.values, 1)}};
    corpus.add("seq-noninterleaved-tables-between", build(q2).bytes);
  }
  {
    JpegPlan j = s;
    // JPEG permits extra 0xFF bytes ahead of a marker. Both ordinary markers and restart markers
    // get them here, and the interval of 1 supplies the restart markers.
    j.marker_fill = 3;
    j.rst_fill = 2;
    j.restart_interval = 1;
    corpus.add("fill-bytes", build(j).bytes);
  }
  {
    // Markers the scanner passes over: RSTn and TEM between segments, DNL and DAC segments.
    JpegPlan j = s;
    // RST3 followed by TEM. Neither has a length field, so a scanner that tried to read one would
    // lose its place.
    Bytes odd{0xFF, 0xD3, 0xFF, 0x01};
    // The payload 0x0010 gives 16 lines, the same as the frame height. The segment is placed after
    // the scan data, just before EOI.
    Bytes dnl = SegmentWriter().segment(0xDC, Bytes{0x00, 0x10}).take();
    Bytes dac = SegmentWriter().segment(0xCC, Bytes{0x00, 0x10}).take();
    // A length of 2 covers only the length field itself, the smallest legal value.
    Bytes app2 = SegmentWriter().segment_with_length(0xE2, 2, {}).take();
    j.extra = {
        {before_frame(), odd}, {before_frame(), dac}, {before_frame(), app2}, {before_eoi(), dnl}};
    corpus.add("odd-markers", build(j).bytes);
  }
}

void add_restarts(Corpus& corpus) {
  // The 4:2:0 frames have 2 * 2 = 4 MCUs, so interval 1 gives three restart markers, 2 gives one,
  // and 7 gives none although an interval is declared. Interval 3 uses 4:4:4, whose 4 * 3 = 12
  // MCUs give three markers; none follows the last MCU.
  for (int interval : {1, 2, 3, 7}) {
    JpegPlan s = JpegPlan::color(32, 24, interval == 3 ? Sampling::s444 : Sampling::s420);
    s.huffman = HuffmanMode::Optimal;
    s.restart_interval = interval;
    corpus.add("restart-" + std::to_string(interval), build(s, 10 + interval).bytes);
  }
  JpegPlan g = JpegPlan::gray(64, 16);  // 16 MCUs: the RST numbers wrap past 7
  g.huffman = HuffmanMode::Optimal;
  g.restart_interval = 1;
  corpus.add("restart-wrap", build(g).bytes);
}

void add_damage(Corpus& corpus) {
  JpegPlan seq = JpegPlan::color(64, 32, Sampling::s420);  // 8 MCUs, 7 RST markers
  seq.huffman = HuffmanMode::Optimal;
  seq.restart_interval = 1;
  BuiltJpeg r = build(seq, 21);
  JpegPlan prog = JpegPlan::color(24, 16, Sampling::s422);
  make_progressive(prog);
  prog.huffman = HuffmanMode::Optimal;
  BuiltJpeg p = build(prog, 22);
  JpegPlan plain = JpegPlan::gray(24, 24);
  plain.huffman = HuffmanMode::Optimal;
  BuiltJpeg g = build(plain, 23);

  for (double f : {0.0, 0.3, 0.8}) {
    corpus.add("truncated-seq-" + std::to_string(static_cast<int>(f * 10)),
               truncate_scan_at_fraction(r.bytes, r.layout, 0, f));
  }
  for (int sc : {0, 2, 5, 9}) {
    corpus.add("truncated-prog-scan" + std::to_string(sc),
               truncate_scan_at_fraction(p.bytes, p.layout, sc, 0.5));
  }
  for (size_t cut :
       {size_t{1}, size_t{2}, size_t{7}, g.layout.markers[g.layout.find(marker::DHT)].offset + 9}) {
    corpus.add("truncated-header-" + std::to_string(cut), truncate_at(g.bytes, cut));
  }
  corpus.add("drop-rst", drop_rst(r.bytes, r.layout, 0, 1));
  corpus.add("drop-two-rst", drop_rst(drop_rst(r.bytes, r.layout, 0, 3), r.layout, 0, 1));
  corpus.add("renumber-rst-ahead", renumber_rst(r.bytes, r.layout, 0, 1, 3));
  corpus.add("renumber-rst-behind", renumber_rst(r.bytes, r.layout, 0, 2, 0));
  corpus.add("renumber-rst-far", renumber_rst(r.bytes, r.layout, 0, 1, 6));
  corpus.add("duplicate-rst", duplicate_rst(r.bytes, r.layout, 0, 2));
  corpus.add("garbage-before-dqt",
             insert_garbage_before_marker(g.bytes, g.layout, g.layout.find(marker::DQT),
                                          Bytes{1, 2, 0xFF, 0x00, 5}));
  corpus.add("garbage-before-eoi",
             insert_garbage_before_marker(p.bytes, p.layout, p.layout.find(marker::EOI),
                                          Bytes{0xFF, 0x00, 0x12, 0x34}));
  corpus.add(
      "garbage-before-sos2",
      insert_garbage_before_marker(p.bytes, p.layout, p.layout.scans[2].sos_index, Bytes(9, 0x55)));
  int flips = 0;
  for (const auto& [src, scan_no, offset, mask] :
       std::vector<std::tuple<const BuiltJpeg*, int, size_t, uint8_t>>{{&g, 0, 3, 0x10},
                                                                       {&g, 0, 12, 0x81},
                                                                       {&r, 0, 5, 0x04},
                                                                       {&p, 0, 1, 0x40},
                                                                       {&p, 3, 2, 0x01},
                                                                       {&p, 6, 4, 0x22},
                                                                       {&p, 9, 0, 0x08}}) {
    // Pick the first byte at or after the offset that the helper accepts.
    for (size_t at = offset; at < offset + 16; ++at) {
      try {
        corpus.add("flip-" + std::to_string(flips++),
                   flip_bits_in_scan(src->bytes, src->layout, scan_no, at, mask));
        break;
      } catch (const std::invalid_argument&) {
      }
    }
  }
  size_t dht_g = g.layout.find(marker::DHT);
  size_t dht_p = p.layout.find(marker::DHT, 2);  // an AC table between scans
  corpus.add("huffman-overfull",
             corrupt_huffman_table(g.bytes, g.layout, dht_g, HuffmanCorruption::OverfullLength));
  corpus.add("huffman-counts-past-segment",
             corrupt_huffman_table(g.bytes, g.layout, dht_g, HuffmanCorruption::CountsPastSegment));
  corpus.add("huffman-dc-symbol16",
             corrupt_huffman_table(g.bytes, g.layout, dht_g, HuffmanCorruption::DcSymbol16));
  corpus.add("huffman-overfull-prog",
             corrupt_huffman_table(p.bytes, p.layout, dht_p, HuffmanCorruption::OverfullLength));
  corpus.add("no-eoi-seq", drop_eoi(g.bytes));
  corpus.add("no-eoi-prog", drop_eoi(p.bytes));
  corpus.add("junk-appended", append_junk(g.bytes, Bytes{0x00, 0xFF, 0xD8, 0xFF, 0xC0, 0x12}));
  corpus.add("second-image-appended", append_junk(g.bytes, g.bytes));
}

// Two complete images (sequential 4:2:0 and progressive 4:4:4) under every option pair, so that
// each writer, scale, IDCT and quantizer path starts from a clean decode.
void add_option_sweep(Corpus& corpus) {
  JpegPlan seq = JpegPlan::color(48, 40, Sampling::s420);
  seq.huffman = HuffmanMode::Optimal;
  Bytes a = build_jpeg(seq, synthetic_image(48, 40), ColorTransform::RgbToYcbcr).bytes;
  JpegPlan prog = JpegPlan::color(40, 24, Sampling::s444);
  make_progressive(prog);
  prog.huffman = HuffmanMode::Optimal;
  Bytes b = build_jpeg(prog, synthetic_image(40, 24), ColorTransform::RgbToYcbcr).bytes;
  // Passes an explicit index instead of taking the next pair in turn, so each of the 16 pairs
  // meets both images, 32 files in all.
  for (size_t k = 0; k < OPTION_COUNT; ++k) {
    corpus.add("sweep-seq-" + std::to_string(k), a, static_cast<int>(k));
    corpus.add("sweep-prog-" + std::to_string(k), b, static_cast<int>(k));
  }
}

void add_hostile_headers(Corpus& corpus) {
  auto headers = [](JpegPlan s) {
    s.headers_only = true;
    return build(s).bytes;
  };
  JpegPlan big = JpegPlan::gray(65500, 8);
  corpus.add("width-65500", headers(big));
  big.width = 65501;
  corpus.add("width-65501", headers(big));
  JpegPlan zero = JpegPlan::gray(0, 8);
  corpus.add("width-0", headers(zero));
  JpegPlan five = JpegPlan::color(16, 16, Sampling::s444);
  five.components[1].h = 5;
  corpus.add("sampling-5", headers(five));
  JpegPlan wide = JpegPlan::color(16, 16, Sampling::s444);
  wide.components[0].h = 4, wide.components[0].v = 4;
  wide.scans = {scan({0, 1, 2})};
  corpus.add("mcu-18-blocks", headers(wide));
  JpegPlan undefined = JpegPlan::gray(16, 16);
  undefined.write_dqt = false;
  corpus.add("no-dqt", headers(undefined));
  JpegPlan slots = JpegPlan::gray(16, 16);
  slots.scans = {scan({0})};
  slots.scans[0].dc_slots = {5};
  corpus.add("huffman-slot-5", headers(slots));
  JpegPlan sel = JpegPlan::gray(16, 16);
  sel.frame_marker = marker::SOF2;
  sel.scans = {scan({0}, 0, 5)};
  corpus.add("prog-bad-Se", headers(sel));
  // Frames one MCU row tall at the widest size the decoder takes: every row kernel and writer at
  // its longest rows (the fuzz target lets such frames through at any width).
  corpus.add("wide-420-one-mcu-row", headers(JpegPlan::color(65500, 16, Sampling::s420)));
  corpus.add("wide-422-one-mcu-row", headers(JpegPlan::color(65500, 8, Sampling::s422)));
  corpus.add("wide-gray-one-mcu-row", headers(JpegPlan::gray(65500, 8)));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s DIRECTORY\n", argv[0]);
    return 1;
  }
  std::filesystem::path dir = argv[1];
  std::filesystem::create_directories(dir);
  Corpus corpus(dir);
  try {
    // The order of these calls fixes the number of each file and the option pair it gets by
    // default, so new seeds disturb the existing files least when added near the end.
    add_frames(corpus);
    add_progressive_scripts(corpus);
    add_markers(corpus);
    add_restarts(corpus);
    add_damage(corpus);
    add_hostile_headers(corpus);
    add_option_sweep(corpus);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "make_seed_corpus: %s\n", e.what());
    return 1;
  }
  std::printf("%zu files, %zu bytes in %s\n", corpus.count(), corpus.bytes(), dir.c_str());
  return 0;
}
