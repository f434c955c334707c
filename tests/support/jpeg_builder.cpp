/*
 * Turns a JpegPlan and quantized coefficients into a JPEG datastream plus a map of its byte
 * positions. build_jpeg checks the plan, pads the grids, resolves the scans and writes the
 * segments through Assembler, which notes each marker's position as it appends. A coded scan goes
 * through code_scan twice with the same ScanJob: CountingSink gathers symbol counts so that
 * Huffman tables can be chosen and written, then EmittingSink writes bits with the codes of those
 * tables. image_coefficients feeds this path from pixels, while expected_coefficients_after and
 * reference_component_samples work out what a decoder should arrive at. Both sides share
 * component_geometry and quant_table_for, so a change there moves the stream and the expectation
 * together.
 */
#include "jpeg_builder.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <map>
#include <stdexcept>
#include <string>

#include "scan_encoder.h"

namespace tarnel::testing {
namespace {

// Expects a >= 0 and b > 0. ceil_div(17, 8) is 24 / 8 = 3, and ceil_div(0, 8) is 7 / 8 = 0, so an
// empty dimension has no blocks.
int ceil_div(long a, long b) {
  return static_cast<int>((a + b - 1) / b);
}

void require(bool ok, const std::string& what) {
  if (!ok) throw std::invalid_argument(what);
}

// The arithmetic-coding codes 0xCA and 0xCE count too: the result selects progressive scans and
// coding, while the entropy coding stays Huffman.
bool progressive_code(uint8_t code) {
  return code == 0xC2 || code == 0xC6 || code == 0xCA || code == 0xCE;
}

int blocks_in_mcu(const JpegPlan& plan, const std::vector<int>& comps) {
  // A scan of one component has one block per MCU whatever its sampling factors. With more
  // components the factors count: 4:2:0 gives 2 * 2 + 1 + 1 = 6.
  if (comps.size() == 1) return 1;
  int n = 0;
  for (int c : comps) n += plan.components[c].h * plan.components[c].v;
  return n;
}

// Splits the frame's components into consecutive groups of at most 4 components and 10 blocks.
std::vector<std::vector<int>> interleave_groups(const JpegPlan& plan) {
  std::vector<std::vector<int>> groups;
  std::vector<int> current;
  for (int c = 0; c < static_cast<int>(plan.components.size()); ++c) {
    std::vector<int> trial = current;
    trial.push_back(c);
    // Greedy: a group is closed when the next component would break a limit. Three components of
    // 2x2 give 8 blocks for two and 12 for three, so the groups are {0, 1} and {2}. The empty
    // check keeps an empty group from being pushed.
    if (!current.empty() && (trial.size() > 4 || blocks_in_mcu(plan, trial) > 10)) {
      groups.push_back(current);
      current = {c};
    } else {
      current = trial;
    }
  }
  if (!current.empty()) groups.push_back(current);
  return groups;
}

// Where the next bytes go, recording every marker written.
class Assembler {
 public:
  explicit Assembler(int fill) : fill_(fill) {}

  // Appends one or more complete segments; records each marker it can parse.
  void segments(const Bytes& seg, int fill) {
    size_t i = 0;
    while (i + 1 < seg.size() && seg[i] == 0xFF) {
      uint8_t code = seg[i + 1];
      size_t len = 2;
      bool standalone =
          code == 0xD8 || code == 0xD9 || code == 0x01 || (code >= 0xD0 && code <= 0xD7);
      if (!standalone) {
        if (i + 3 >= seg.size()) break;
        // The length field counts its own two bytes but not the marker, hence the added 2: FF FE
        // 00 05 is a segment of 7 bytes. A length running past the end stops the parsing, and the
        // rest is copied raw below.
        len = 2 + ((static_cast<size_t>(seg[i + 2]) << 8) | seg[i + 3]);
        if (i + len > seg.size()) break;
      }
      one(Bytes(seg.begin() + i, seg.begin() + i + len), i == 0 ? fill : 0);
      i += len;
    }
    // What does not parse as segments is written as it is and belongs to no marker.
    out.insert(out.end(), seg.begin() + static_cast<std::ptrdiff_t>(i), seg.end());
  }
  void segment(const Bytes& seg) { segments(seg, fill_); }

  // Writes seg without parsing it, so seg must hold at least the two marker bytes. Positions are
  // read from out.size() around each insert, so they stay valid only while out is appended to and
  // never edited earlier on.
  void one(const Bytes& seg, int fill) {
    MarkerPos pos;
    pos.begin = out.size();
    out.insert(out.end(), fill, 0xFF);
    pos.offset = out.size();
    out.insert(out.end(), seg.begin(), seg.end());
    pos.end = out.size();
    pos.code = seg[1];
    layout.markers.push_back(pos);
  }

  Bytes out;
  Layout layout;

 private:
  int fill_;
};

// First pass over a scan. Only Huffman symbols influence the choice of tables, so raw bits,
// restarts and the end of the scan are ignored.
class CountingSink : public SymbolSink {
 public:
  void symbol(int table_class, int slot, int value) override {
    counts[{table_class, slot}][value]++;
  }
  void bits(uint32_t, int) override {}
  void restart(int) override {}
  void finish() override {}
  // Keyed by (class, slot), with class 0 for DC. A new entry starts with all counts zero because
  // operator[] value-initializes it, and iteration visits DC tables before AC tables.
  std::map<std::pair<int, int>, std::array<uint32_t, 256>> counts;
};

// Second pass over a scan: appends the entropy-coded bytes to the shared output. It keeps
// references to the output, the scan layout and the codes, so all three must outlive it.
class EmittingSink : public SymbolSink {
 public:
  EmittingSink(Bytes& out, ScanLayout& scan, int rst_fill,
               const std::map<std::pair<int, int>, HuffmanCodes>& codes)
      : out_(out), writer_(out), scan_(scan), rst_fill_(rst_fill), codes_(codes) {}
  void symbol(int table_class, int slot, int value) override {
    // Both a missing table, where at() throws, and a zero-length code mean that this pass produced
    // a symbol the counting pass did not see.
    const HuffmanCode& c = codes_.at({table_class, slot}).of[value];
    if (c.length == 0) throw std::logic_error("symbol without a code");
    writer_.put(c.code, c.length);
  }
  void bits(uint32_t value, int count) override { writer_.put(value, count); }
  void restart(int n) override {
    // Bits still pending in the writer belong before the marker, so they must be flushed before
    // marker bytes are appended to the same vector directly.
    writer_.flush();
    MarkerPos pos;
    pos.begin = out_.size();
    out_.insert(out_.end(), rst_fill_, 0xFF);
    pos.offset = out_.size();
    out_.push_back(0xFF);
    // n has to be 0..7 to give an RSTn code. The position goes to the scan's own list, so
    // Layout::find does not see restart markers.
    out_.push_back(static_cast<uint8_t>(0xD0 + n));
    pos.end = out_.size();
    pos.code = static_cast<uint8_t>(0xD0 + n);
    scan_.rst.push_back(pos);
  }
  void finish() override { writer_.flush(); }

 private:
  Bytes& out_;
  BitWriter writer_;
  ScanLayout& scan_;
  int rst_fill_;
  const std::map<std::pair<int, int>, HuffmanCodes>& codes_;
};

const HuffmanTable& standard_table(int table_class, int slot) {
  if (table_class == 0) return slot == 0 ? standard_dc_luminance() : standard_dc_chrominance();
  return slot == 0 ? standard_ac_luminance() : standard_ac_chrominance();
}

// One used symbol without a code rejects the table as a whole, since a slot has a single table
// during a scan.
bool covers(const HuffmanTable& table, const std::array<uint32_t, 256>& counts) {
  HuffmanCodes codes = assign_codes(table);
  for (int s = 0; s < 256; ++s) {
    if (counts[s] != 0 && !codes.has(s)) return false;
  }
  return true;
}

// Headers-only streams may carry values no coded stream can (no components, sampling factor 0,
// quantization slot above 3), for refusal tests.
void check_plan(const JpegPlan& plan) {
  require(plan.width >= 0 && plan.width <= 0xFFFF && plan.height >= 0 && plan.height <= 0xFFFF,
          "width and height must be 0..65535");
  require(plan.components.size() <= 255, "at most 255 components");
  require(plan.headers_only || !plan.components.empty(), "no components");
  // Sampling factors of 0 pass only for headers-only plans; the upper bound of 15 is what fits the
  // four bits each factor has in the SOF.
  int low = plan.headers_only ? 0 : 1;
  for (const auto& c : plan.components) {
    require(c.h >= low && c.h <= 15 && c.v >= low && c.v <= 15, "sampling factor out of range");
    // Coded plans stop at 3 because quant_tables has four entries; a headers-only plan may use any
    // value that fits the SOF byte.
    require(c.quant_slot >= 0 && c.quant_slot <= (plan.headers_only ? 255 : 3),
            "quantization slot out of range");
    require(c.dc_slot >= 0 && c.dc_slot <= 15 && c.ac_slot >= 0 && c.ac_slot <= 15,
            "Huffman slots 0..15");
  }
}

// A scan with its Huffman slots filled in: after resolve(), dc_slots[i] and ac_slots[i] belong to
// the scan's i-th component.
struct ResolvedScan {
  ScanPlan plan;
  std::vector<int> dc_slots, ac_slots;
};

ResolvedScan resolve(const JpegPlan& plan, const ScanPlan& s) {
  ResolvedScan r{s, s.dc_slots, s.ac_slots};
  require(!s.components.empty(), "scan without components");
  // The indices are checked first because the slot defaults below index plan.components without a
  // bounds check.
  for (int c : s.components) {
    require(c >= 0 && c < static_cast<int>(plan.components.size()), "scan names no component");
  }
  // DC and AC slots default independently, so a scan can override one list and leave the other
  // empty.
  if (r.dc_slots.empty()) {
    for (int c : s.components) r.dc_slots.push_back(plan.components[c].dc_slot);
  }
  if (r.ac_slots.empty()) {
    for (int c : s.components) r.ac_slots.push_back(plan.components[c].ac_slot);
  }
  require(r.dc_slots.size() == s.components.size() && r.ac_slots.size() == s.components.size(),
          "one Huffman slot per scan component");
  return r;
}

// Brings every component's grid to the padded size (zero dummy blocks).
std::vector<std::vector<Block>> padded_grids(const JpegPlan& plan, const Coefficients& coefs) {
  require(coefs.size() == plan.components.size(), "one coefficient grid per component");
  std::vector<std::vector<Block>> out(coefs.size());
  for (size_t c = 0; c < coefs.size(); ++c) {
    ComponentGeometry g = component_geometry(plan, static_cast<int>(c));
    const auto& in = coefs[c];
    // The padded size is tested first. When real and padded sizes are equal, both readings
    // describe the same grid, so a plain copy is right.
    if (static_cast<int>(in.size()) == g.padded_blocks()) {
      out[c] = in;
      continue;
    }
    require(static_cast<int>(in.size()) == g.real_blocks(),
            "component " + std::to_string(c) + ": grid of " + std::to_string(in.size()) +
                " blocks, expected " + std::to_string(g.real_blocks()) + " or " +
                std::to_string(g.padded_blocks()));
    out[c].assign(static_cast<size_t>(g.padded_blocks()), Block{});
    for (int y = 0; y < g.height_blocks; ++y) {
      for (int x = 0; x < g.width_blocks; ++x) {
        // Rows change stride here. At 17x9 in 4:2:0 the luma grid is 3x2 real and 4x2 padded, so
        // the first block of row 1 moves from index 3 to index 4 and column 3 stays zero.
        out[c][static_cast<size_t>(y) * g.padded_width_blocks + x] =
            in[static_cast<size_t>(y) * g.width_blocks + x];
      }
    }
  }
  return out;
}

Bytes sof_segment(const JpegPlan& plan) {
  Bytes p;
  p.push_back(static_cast<uint8_t>(plan.precision));
  // The frame header stores height before width.
  put_u16(p, static_cast<uint16_t>(plan.height));
  put_u16(p, static_cast<uint16_t>(plan.width));
  p.push_back(static_cast<uint8_t>(plan.components.size()));
  for (const auto& c : plan.components) {
    p.push_back(static_cast<uint8_t>(c.id));
    // Horizontal factor in the high nibble: 2x1 becomes 0x21.
    p.push_back(static_cast<uint8_t>((c.h << 4) | c.v));
    p.push_back(static_cast<uint8_t>(c.quant_slot));
  }
  return SegmentWriter().segment(plan.frame_marker, p).take();
}

Bytes sos_segment(const JpegPlan& plan, const ResolvedScan& r) {
  Bytes p;
  p.push_back(static_cast<uint8_t>(r.plan.components.size()));
  for (size_t i = 0; i < r.plan.components.size(); ++i) {
    // A non-empty component_ids replaces all selectors, and at() throws std::out_of_range if the
    // list is shorter than the scan. Coding still goes by component index, so these ids change
    // nothing but the header.
    int id = r.plan.component_ids.empty() ? plan.components[r.plan.components[i]].id
                                          : r.plan.component_ids.at(i);
    p.push_back(static_cast<uint8_t>(id));
    p.push_back(static_cast<uint8_t>((r.dc_slots[i] << 4) | r.ac_slots[i]));
  }
  p.push_back(static_cast<uint8_t>(r.plan.Ss));
  p.push_back(static_cast<uint8_t>(r.plan.Se));
  // The previous bit position sits in the high nibble: a refinement from Ah 2 to Al 1 is written
  // as 0x21.
  p.push_back(static_cast<uint8_t>((r.plan.Ah << 4) | r.plan.Al));
  return SegmentWriter().segment(marker::SOS, p).take();
}

}  // namespace

bool JpegPlan::progressive() const {
  return progressive_code(frame_marker);
}

int JpegPlan::max_h() const {
  // Starting at 1 keeps the divisors in component_geometry and mcus_across non-zero for plans with
  // no components or with all factors 0.
  int m = 1;
  for (const auto& c : components) m = std::max(m, c.h);
  return m;
}

int JpegPlan::max_v() const {
  int m = 1;
  for (const auto& c : components) m = std::max(m, c.v);
  return m;
}

JpegPlan JpegPlan::gray(int width, int height) {
  JpegPlan s;
  s.width = width;
  s.height = height;
  // The initializers follow ComponentPlan: id, h, v, quantization slot, DC slot, AC slot.
  s.components = {{1, 1, 1, 0, 0, 0}};
  s.quant_tables[0] = QuantTableDef{standard_luminance_quant(75), 0};
  s.jfif = JfifInfo{};
  return s;
}

JpegPlan JpegPlan::color(int width, int height, Sampling sampling) {
  JpegPlan s;
  s.width = width;
  s.height = height;
  // Chroma stays at 1x1 and luma carries the ratio: for 4:2:0 luma is 2x2, so chroma has half the
  // samples in each direction.
  int h = 1, v = 1;
  switch (sampling) {
    case Sampling::s444:
      break;
    case Sampling::s422:
      h = 2;
      break;
    case Sampling::s420:
      h = 2, v = 2;
      break;
    case Sampling::s411:
      h = 4;
      break;
    case Sampling::s440:
      v = 2;
      break;
  }
  s.components = {{1, h, v, 0, 0, 0}, {2, 1, 1, 1, 1, 1}, {3, 1, 1, 1, 1, 1}};
  s.quant_tables[0] = QuantTableDef{standard_luminance_quant(75), 0};
  s.quant_tables[1] = QuantTableDef{standard_chrominance_quant(75), 0};
  s.jfif = JfifInfo{};
  return s;
}

JpegPlan JpegPlan::cmyk(int width, int height) {
  JpegPlan s;
  s.width = width;
  s.height = height;
  s.components = {{1, 1, 1, 0, 0, 0}, {2, 1, 1, 0, 0, 0}, {3, 1, 1, 0, 0, 0}, {4, 1, 1, 0, 0, 0}};
  s.quant_tables[0] = QuantTableDef{standard_luminance_quant(75), 0};
  s.adobe = AdobeInfo{100, 0, 0, 0};
  return s;
}

void make_progressive(JpegPlan& plan) {
  plan.frame_marker = marker::SOF2;
  // Scans already in the plan are dropped so that effective_scans falls back to the progressive
  // default script. A custom script must therefore be set after this call.
  plan.scans.clear();
}

ComponentGeometry component_geometry(const JpegPlan& plan, int component) {
  const ComponentPlan& c = plan.components.at(static_cast<size_t>(component));
  ComponentGeometry g;
  // Rounding happens twice, to samples and then to blocks. At width 17 with max_h 2, chroma (h =
  // 1) has 9 samples and 2 blocks; luma (h = 2) has 17 samples and 3 blocks, padded to 2 MCUs * 2
  // = 4.
  g.width_samples = ceil_div(static_cast<long>(plan.width) * c.h, plan.max_h());
  g.height_samples = ceil_div(static_cast<long>(plan.height) * c.v, plan.max_v());
  g.width_blocks = ceil_div(g.width_samples, 8);
  g.height_blocks = ceil_div(g.height_samples, 8);
  g.padded_width_blocks = mcus_across(plan) * c.h;
  g.padded_height_blocks = mcus_down(plan) * c.v;
  return g;
}

int mcus_across(const JpegPlan& plan) {
  return ceil_div(plan.width, 8L * plan.max_h());
}
int mcus_down(const JpegPlan& plan) {
  return ceil_div(plan.height, 8L * plan.max_v());
}

std::vector<ScanPlan> default_scans(const JpegPlan& plan) {
  std::vector<ScanPlan> scans;
  int n = static_cast<int>(plan.components.size());
  if (n == 0) return scans;
  if (!plan.progressive()) {
    std::vector<int> all;
    for (int c = 0; c < n; ++c) all.push_back(c);
    // 4:2:0 needs 6 blocks and fits in one scan; three components of 2x2 need 12 and get a scan
    // each.
    if (n <= 4 && blocks_in_mcu(plan, all) <= 10) {
      scans.push_back(scan(all));
    } else {
      for (int c = 0; c < n; ++c) scans.push_back(scan({c}));
    }
    return scans;
  }
  auto groups = interleave_groups(plan);
  for (const auto& g : groups) scans.push_back(scan(g, 0, 0, 0, 1));
  // The standard allows interleaving for DC scans only, so AC scans take one component each while
  // the DC scans reuse the groups. Both AC bands must come before the 1..63 refinements, whose Ah
  // of 2 relies on the Al of 2 they leave.
  for (int c = 0; c < n; ++c) {
    scans.push_back(scan({c}, 1, 5, 0, 2));
    scans.push_back(scan({c}, 6, 63, 0, 2));
    scans.push_back(scan({c}, 1, 63, 2, 1));
    scans.push_back(scan({c}, 1, 63, 1, 0));
  }
  for (const auto& g : groups) scans.push_back(scan(g, 0, 0, 1, 0));
  return scans;
}

std::vector<ScanPlan> effective_scans(const JpegPlan& plan) {
  return plan.scans.empty() ? default_scans(plan) : plan.scans;
}

size_t Layout::find(uint8_t code, int n) const {
  for (size_t i = 0; i < markers.size(); ++i) {
    // n is decremented only on a code match because of the short circuit, so it counts matches to
    // skip: n = 1 passes over the first and returns the second.
    if (markers[i].code == code && n-- == 0) return i;
  }
  throw std::out_of_range("no such marker in the layout");
}

QuantTableDef quant_table_for(const JpegPlan& plan, int slot) {
  // at() throws std::out_of_range for a slot outside 0..3, which also covers the unchecked index
  // after it.
  if (plan.quant_tables.at(static_cast<size_t>(slot))) return *plan.quant_tables[slot];
  return {slot == 0 ? standard_luminance_quant(75) : standard_chrominance_quant(75), 0};
}

BuiltJpeg build_jpeg(const JpegPlan& plan, const Coefficients& coefficients) {
  check_plan(plan);
  std::vector<std::vector<Block>> grids;
  if (!plan.headers_only) grids = padded_grids(plan, coefficients);
  std::vector<ResolvedScan> scans;
  // Every scan is resolved before the first byte is written, so a bad component index or slot list
  // throws early, even in a headers-only plan that writes just the first scan.
  for (const auto& s : effective_scans(plan)) scans.push_back(resolve(plan, s));

  Assembler a(plan.marker_fill);
  // Writes the extra segments for one place, in the order they have in the plan. The scan number
  // is compared only for BeforeScan.
  auto extras = [&](Placement::Kind kind, int scan) {
    for (const auto& e : plan.extra) {
      if (e.at.kind == kind && (kind != Placement::BeforeScan || e.at.scan == scan)) {
        a.segment(e.bytes);
      }
    }
  };
  a.one({0xFF, marker::SOI}, 0);
  extras(Placement::AfterSoi, 0);
  if (plan.jfif) a.segment(jfif_segment(*plan.jfif));
  if (plan.adobe) a.segment(adobe_segment(*plan.adobe));
  extras(Placement::BeforeFrame, 0);
  if (plan.write_dqt) {
    bool used[4] = {};
    for (const auto& c : plan.components) {
      // Slots above 3 can occur in headers-only plans and would overrun the array.
      if (c.quant_slot < 4) used[c.quant_slot] = true;
    }
    for (int slot = 0; slot < 4; ++slot) {
      // A table given in the plan is written even when no component names its slot.
      if (used[slot] || plan.quant_tables[slot]) {
        QuantTableDef q = quant_table_for(plan, slot);
        a.segment(dqt_segment(slot, q.values, q.precision));
      }
    }
  }
  if (plan.restart_interval != 0) {
    a.segment(dri_segment(static_cast<uint16_t>(plan.restart_interval)));
  }
  a.segment(sof_segment(plan));

  // The table each (class, slot) currently holds on the decoder's side. Huffman tables persist
  // across scans, so a DHT is needed only when the table for a key is new or differs.
  std::map<std::pair<int, int>, HuffmanTable> emitted;
  bool progressive = plan.progressive();
  int interval = plan.restart_interval;
  for (size_t k = 0; k < scans.size(); ++k) {
    const ResolvedScan& r = scans[k];
    extras(Placement::BeforeScan, static_cast<int>(k));
    // interval follows the value in force, so repeating it writes nothing. Changing to 0 does
    // write a DRI, which is how restarts are switched off again.
    if (r.plan.restart_interval && *r.plan.restart_interval != interval) {
      interval = *r.plan.restart_interval;
      a.segment(dri_segment(static_cast<uint16_t>(interval)));
    }
    ScanJob job;
    job.progressive = progressive;
    job.Ss = r.plan.Ss, job.Se = r.plan.Se, job.Ah = r.plan.Ah, job.Al = r.plan.Al;
    job.restart_interval = interval;
    job.interleaved = r.plan.components.size() > 1;
    job.mcus_across = mcus_across(plan);
    job.mcus_down = mcus_down(plan);
    for (size_t i = 0; i < r.plan.components.size(); ++i) {
      int c = r.plan.components[i];
      ComponentGeometry g = component_geometry(plan, c);
      ScanJob::Component jc;
      // Points into grids, which must not be resized while jobs are in use. Headers-only plans
      // have no grids and never run code_scan, so null is enough.
      jc.blocks = plan.headers_only ? nullptr : &grids[c];
      // The row stride is the padded width even for a scan that codes only width_blocks per row.
      jc.grid_width = g.padded_width_blocks;
      jc.width_blocks = g.width_blocks;
      jc.height_blocks = g.height_blocks;
      jc.h = plan.components[c].h;
      jc.v = plan.components[c].v;
      jc.dc_slot = r.dc_slots[i];
      jc.ac_slot = r.ac_slots[i];
      job.components.push_back(jc);
    }
    std::map<std::pair<int, int>, HuffmanCodes> codes;
    if (!plan.headers_only) {
      CountingSink counting;
      code_scan(job, counting);
      HuffmanMode mode = r.plan.huffman.value_or(plan.huffman);
      for (const auto& [key, counts] : counting.counts) {
        // The optimal table is the fallback: it stays unless the mode is Standard and the standard
        // table has a code for each counted symbol. The decision is made per key, so one scan can
        // mix both kinds.
        HuffmanTable table = optimal_table(counts);
        if (mode == HuffmanMode::Standard &&
            covers(standard_table(key.first, key.second), counts)) {
          table = standard_table(key.first, key.second);
        }
        auto it = emitted.find(key);
        if (it == emitted.end() || it->second != table) {
          a.segment(dht_segment(key.first, key.second, table));
          emitted[key] = table;
        }
        // Codes are needed even when no DHT was written, because the scan then reuses the table
        // from an earlier one.
        codes[key] = assign_codes(table);
      }
    } else {
      // Headers only: define the standard tables the first scan names.
      for (size_t i = 0; i < r.plan.components.size(); ++i) {
        for (int cls = 0; cls < 2; ++cls) {
          std::pair<int, int> key{cls, cls == 0 ? r.dc_slots[i] : r.ac_slots[i]};
          // Components that share a slot, such as both chroma components in color(), produce a
          // single DHT.
          if (!emitted.count(key)) {
            emitted[key] = standard_table(key.first, key.second);
            a.segment(dht_segment(key.first, key.second, emitted[key]));
          }
        }
      }
    }
    a.segment(sos_segment(plan, r));
    ScanLayout scan;
    // The SOS has just been recorded, so it is the last marker. This and data_begin must be taken
    // before the sink appends scan data.
    scan.sos_index = a.layout.markers.size() - 1;
    scan.data_begin = a.out.size();
    if (!plan.headers_only) {
      EmittingSink sink(a.out, scan, plan.rst_fill, codes);
      // The job must be unchanged since the counting pass, or symbols without a code could appear.
      code_scan(job, sink);
    }
    scan.data_end = a.out.size();
    a.layout.scans.push_back(scan);
    if (plan.headers_only) break;
  }
  extras(Placement::BeforeEoi, 0);
  a.segment({0xFF, marker::EOI});
  return {std::move(a.out), std::move(a.layout)};
}

Coefficients image_coefficients(const JpegPlan& plan, const Image& image,
                                ColorTransform transform) {
  check_plan(plan);
  require(image.width == plan.width && image.height == plan.height, "image size differs");
  // Copied because the colour transforms change the planes in place and the caller's image is
  // const.
  std::vector<std::vector<uint8_t>> planes = image.planes;
  for (const auto& p : planes) {
    require(p.size() == static_cast<size_t>(image.width) * image.height, "plane size differs");
  }
  if (transform == ColorTransform::RgbToYcbcr) rgb_to_ycbcr(planes);
  if (transform == ColorTransform::CmykToYcck) cmyk_to_ycck(planes);
  require(planes.size() == plan.components.size(), "one plane per component");
  Coefficients out(planes.size());
  for (size_t c = 0; c < planes.size(); ++c) {
    const ComponentPlan& cs = plan.components[c];
    ComponentGeometry g = component_geometry(plan, static_cast<int>(c));
    std::vector<uint8_t> comp =
        downsample(planes[c], image.width, image.height, cs.h, cs.v, plan.max_h(), plan.max_v());
    QuantTableDef q = quant_table_for(plan, cs.quant_slot);
    // Padded size, so the blocks beyond the real ones carry replicated edge samples instead of the
    // zeros padded_grids would add.
    out[c].resize(static_cast<size_t>(g.padded_blocks()));
    for (int by = 0; by < g.padded_height_blocks; ++by) {
      for (int bx = 0; bx < g.padded_width_blocks; ++bx) {
        std::array<uint8_t, 64> samples;
        for (int y = 0; y < 8; ++y) {
          // Clamping to the last row and column replicates the edge: luma 17 samples wide fills 4
          // blocks, and columns 17..31 all read column 16. With a zero dimension there are no
          // blocks, so index -1 is never used.
          int sy = std::min(by * 8 + y, g.height_samples - 1);
          for (int x = 0; x < 8; ++x) {
            int sx = std::min(bx * 8 + x, g.width_samples - 1);
            samples[y * 8 + x] = comp[static_cast<size_t>(sy) * g.width_samples + sx];
          }
        }
        out[c][static_cast<size_t>(by) * g.padded_width_blocks + bx] =
            quantize(forward_dct(samples), q.values);
      }
    }
  }
  return out;
}

BuiltJpeg build_jpeg(const JpegPlan& plan, const Image& image, ColorTransform transform) {
  return build_jpeg(plan, image_coefficients(plan, image, transform));
}

Coefficients expected_coefficients_after(const JpegPlan& plan, const Coefficients& coefficients) {
  check_plan(plan);
  auto grids = padded_grids(plan, coefficients);
  size_t n = plan.components.size();
  // Last Al received per component and zigzag position; -1: never.
  std::vector<std::array<int, 64>> last(n);
  for (auto& row : last) row.fill(-1);
  bool progressive = plan.progressive();
  for (const auto& s : effective_scans(plan)) {
    for (int c : s.components) {
      require(c >= 0 && c < static_cast<int>(n), "scan names no component");
      if (!progressive) {
        // A sequential scan delivers all 64 coefficients at full precision, hence Al 0 for the
        // whole block.
        last[c].fill(0);
        continue;
      }
      // A progressive scan starting at 0 is treated as DC only, whatever its Se.
      int lo = s.Ss, hi = s.Ss == 0 ? 0 : s.Se;
      for (int k = lo; k <= hi && k < 64; ++k) {
        if (s.Ah == 0) {
          require(last[c][k] < 0, "a second first scan for a coefficient");
        } else {
          // In the default script an AC position goes from -1 to 2, then 1, then 0. Each
          // refinement must start from the stored value and lower it by exactly one; a refinement
          // with no first scan fails too, since -1 matches no valid Ah.
          require(last[c][k] == s.Ah && s.Al == s.Ah - 1, "a refinement out of sequence");
        }
        last[c][k] = s.Al;
      }
    }
  }
  Coefficients out(n);
  for (size_t c = 0; c < n; ++c) {
    ComponentGeometry g = component_geometry(plan, static_cast<int>(c));
    out[c].resize(static_cast<size_t>(g.real_blocks()));
    for (int y = 0; y < g.height_blocks; ++y) {
      for (int x = 0; x < g.width_blocks; ++x) {
        // Reads with the padded stride and writes with the real one, which leaves out the dummy
        // blocks.
        const Block& in = grids[c][static_cast<size_t>(y) * g.padded_width_blocks + x];
        Block& o = out[c][static_cast<size_t>(y) * g.width_blocks + x];
        o.fill(0);
        for (int k = 0; k < 64; ++k) {
          int al = last[c][k];
          // A coefficient that no scan delivered stays 0.
          if (al < 0) continue;
          int pos = zigzag_to_natural[k];
          int v = in[pos];
          // The two roundings differ for negative values. With al = 1, a DC of -5 becomes -3 * 2 =
          // -6, rounding down, while an AC of -5 becomes -(2 * 2) = -4, rounding towards zero.
          int r =
              k == 0 ? (v >> al) * (1 << al) : (v >= 0 ? (v >> al) << al : -(((-v) >> al) << al));
          o[pos] = static_cast<int16_t>(r);
        }
      }
    }
  }
  return out;
}

Coefficients zero_coefficients(const JpegPlan& plan) {
  Coefficients out(plan.components.size());
  for (size_t c = 0; c < out.size(); ++c) {
    out[c].assign(static_cast<size_t>(component_geometry(plan, static_cast<int>(c)).real_blocks()),
                  Block{});
  }
  return out;
}

Coefficients pattern_coefficients(const JpegPlan& plan, uint32_t seed) {
  uint32_t state = seed * 2654435761u + 12345u;
  auto next = [&state]() {
    state = state * 1664525u + 1013904223u;
    // The low bits of such a generator repeat with short periods, so they are dropped. Each call
    // advances the shared state, so adding, removing or reordering calls changes all later
    // coefficients for a seed.
    return state >> 8;
  };
  Coefficients out(plan.components.size());
  for (size_t c = 0; c < plan.components.size(); ++c) {
    ComponentGeometry g = component_geometry(plan, static_cast<int>(c));
    out[c].resize(static_cast<size_t>(g.real_blocks()));
    for (int i = 0; i < g.real_blocks(); ++i) {
      Block b{};
      // Gives -300..300.
      b[0] = static_cast<int16_t>(static_cast<int>(next() % 601) - 300);
      uint32_t kind = next() % 8;
      if (kind == 0) {
        // DC only.
      } else if (kind == 1) {
        // 39 zeros precede position 40 and 22 lie between it and 63, so both runs exceed the 15 a
        // single symbol can hold, and the block ends without an EOB. With Al 2 both values shift
        // to 0, so in the default progressive script they first appear in refinements.
        b[zigzag_to_natural[40]] = static_cast<int16_t>(next() % 2 ? 3 : -3);  // long zero run
        b[zigzag_to_natural[63]] = -1;
      } else {
        for (int k = 1; k < 64; ++k) {
          uint32_t r = next() % 100;
          // Density and size fall with frequency: 60% of positions 1..5 with magnitudes up to 200,
          // 25% of 6..19 up to 20, and 8% of the rest up to 4.
          int limit = k < 6 ? 60 : (k < 20 ? 25 : 8);
          if (static_cast<int>(r) < limit) {
            int mag = 1 + static_cast<int>(next() % (k < 6 ? 200 : (k < 20 ? 20 : 4)));
            b[zigzag_to_natural[k]] = static_cast<int16_t>(next() % 2 ? mag : -mag);
          }
        }
      }
      out[c][static_cast<size_t>(i)] = b;
    }
  }
  return out;
}

Image synthetic_image(int width, int height, int channels) {
  Image img;
  img.width = width;
  img.height = height;
  img.planes.assign(static_cast<size_t>(channels),
                    std::vector<uint8_t>(static_cast<size_t>(width) * height));
  double cx = width * 0.62, cy = height * 0.45, radius = std::min(width, height) * 0.28;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      // A picture one sample wide or high would otherwise divide by zero.
      double fx = width > 1 ? static_cast<double>(x) / (width - 1) : 0;
      double fy = height > 1 ? static_cast<double>(y) / (height - 1) : 0;
      double v[4] = {40 + 180 * fx, 50 + 160 * fy, 200 - 120 * fx * fy, 30 + 100 * fy};
      double dx = x - cx, dy = y - cy;
      if (dx * dx + dy * dy < radius * radius) {  // a warm disc
        v[0] = 230, v[1] = 170 - 40 * fy, v[2] = 60;
      }
      // At width 96 the bar covers x = 13..20. The max with 2 keeps it at least one column wide in
      // small pictures, provided that column exists.
      if (x > width / 8 && x < width / 8 + std::max(2, width / 10)) {  // a dark vertical bar
        v[0] *= 0.35, v[1] *= 0.35, v[2] *= 0.5;
      }
      for (int c = 0; c < channels; ++c) {
        // Channels beyond the fourth repeat the first four. The fourth is a plain gradient,
        // untouched by the disc and the bar.
        img.planes[c][static_cast<size_t>(y) * width + x] =
            static_cast<uint8_t>(std::clamp(std::lround(v[c % 4]), 0L, 255L));
      }
    }
  }
  return img;
}

std::vector<std::vector<uint8_t>> reference_component_samples(const JpegPlan& plan,
                                                              const Coefficients& coefficients) {
  check_plan(plan);
  auto grids = padded_grids(plan, coefficients);
  std::vector<std::vector<uint8_t>> out(grids.size());
  for (size_t c = 0; c < grids.size(); ++c) {
    ComponentGeometry g = component_geometry(plan, static_cast<int>(c));
    QuantTableDef q = quant_table_for(plan, plan.components[c].quant_slot);
    out[c].resize(static_cast<size_t>(g.width_samples) * g.height_samples);
    for (int by = 0; by < g.height_blocks; ++by) {
      for (int bx = 0; bx < g.width_blocks; ++bx) {
        const Block& b = grids[c][static_cast<size_t>(by) * g.padded_width_blocks + bx];
        std::array<double, 64> f;
        // Blocks and table values are both in natural order, so they multiply index by index;
        // doubles avoid rounding before the transform.
        for (int i = 0; i < 64; ++i) f[i] = b[i] * static_cast<double>(q.values[i]);
        std::array<double, 64> s = reference_idct(f);
        // Edge blocks are cut to the component's size: at 17 samples the third block contributes
        // one column.
        for (int y = 0; y < 8 && by * 8 + y < g.height_samples; ++y) {
          for (int x = 0; x < 8 && bx * 8 + x < g.width_samples; ++x) {
            // No level shift is added here, so the output of reference_idct is taken as already
            // being in sample range.
            out[c][static_cast<size_t>(by * 8 + y) * g.width_samples + bx * 8 + x] =
                static_cast<uint8_t>(std::clamp(std::lround(s[y * 8 + x]), 0L, 255L));
          }
        }
      }
    }
  }
  return out;
}

BuiltJpeg build_example(bool progressive) {
  JpegPlan plan = JpegPlan::color(96, 64, Sampling::s420);
  // Replaces the quality-75 tables that color() installed.
  plan.quant_tables[0] = QuantTableDef{standard_luminance_quant(85), 0};
  plan.quant_tables[1] = QuantTableDef{standard_chrominance_quant(85), 0};
  if (progressive) {
    make_progressive(plan);
    plan.huffman = HuffmanMode::Optimal;
  }
  // The picture must have the plan's 96 x 64 size, or image_coefficients throws.
  return build_jpeg(plan, synthetic_image(96, 64), ColorTransform::RgbToYcbcr);
}

}  // namespace tarnel::testing
