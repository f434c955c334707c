// Round trips of the builder's output through a small independent reader written here: a marker
// parser, a bit-at-a-time Huffman decoder and the sequential and progressive coefficient
// reconstruction, kept simple and strict (it throws on anything unexpected, padding included).
#include "jpeg_builder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <iterator>
#include <map>
#include <stdexcept>
#include <string>

namespace tarnel::testing {
namespace {

// All parsing and decoding happens inside the constructor, and later callers read only the decoded
// members. Several tests construct a Reader from a temporary, so the `bytes` reference must not be
// used once construction is over.
struct Reader {
  struct Comp {
    int id = 0, h = 1, v = 1, tq = 0;
    // The first pair counts the blocks that hold real samples. The grid pair is rounded up to
    // whole MCUs, and grid_w is the row stride of `blocks`. At width 33 with 2x1 luma, luma has 5
    // real blocks across in a grid of 6.
    int width_blocks = 0, height_blocks = 0, grid_w = 0, grid_h = 0;
    std::vector<Block> blocks;  // padded grid
  };
  struct ScanInfo {
    std::vector<int> comps;
    // Ss and Se bound the zigzag band of the scan, both ends included. Ah is the bit position
    // reached before it (0 for a first scan) and Al the one it reaches.
    int Ss = 0, Se = 0, Ah = 0, Al = 0;
    int restarts = 0;
  };
  using Table = std::map<std::pair<int, int>, int>;  // (length, code) -> symbol

  explicit Reader(const Bytes& b) : bytes(b) { parse(); }

  const Bytes& bytes;
  size_t pos = 0;
  // Set by the frame header. decode_scan compares it only with 0xC2 and treats every other value
  // as sequential.
  uint8_t frame_code = 0;
  // hmax and vmax start at 1 and grow as the frame header is read. An interval of 0 means no
  // restart markers, and a value once set holds for later scans until another DRI replaces it.
  int precision = 0, width = 0, height = 0, hmax = 1, vmax = 1, interval = 0;
  std::vector<Comp> comps;
  // Kept in natural order like the blocks, so that a coefficient and its divisor share one index.
  std::array<std::array<uint16_t, 64>, 4> quant{};
  // A table stays in force for later scans until another DHT defines the same class and slot.
  std::map<std::pair<int, int>, Table> tables;  // (class, slot)
  std::vector<uint8_t> markers;                 // codes outside entropy-coded data
  std::vector<ScanInfo> scans;

  [[noreturn]] void fail(const std::string& why) const {
    throw std::runtime_error(why + " at byte " + std::to_string(pos));
  }
  uint8_t byte() {
    if (pos >= bytes.size()) fail("unexpected end");
    return bytes[pos++];
  }
  // The high byte is read in its own statement because the order of two byte() calls within one
  // expression is not guaranteed.
  int u16() {
    int hi = byte();
    return (hi << 8) | byte();
  }

  // Walks from marker to marker, keeping tables and frame state in members for the scans that
  // follow. A segment must begin exactly where the last one or its scan data ended, so a stray
  // byte between segments is an error.
  void parse() {
    if (byte() != 0xFF || byte() != 0xD8) fail("no SOI");
    markers.push_back(0xD8);
    for (;;) {
      if (byte() != 0xFF) fail("marker expected");
      // Any number of 0xFF fill bytes may come before the code; they are skipped and not recorded.
      uint8_t code = byte();
      while (code == 0xFF) code = byte();
      markers.push_back(code);
      if (code == 0xD9) {
        if (pos != bytes.size()) fail("bytes after EOI");
        return;
      }
      // The length field counts its own two bytes, so the end is measured from before it.
      size_t start = pos;
      int length = u16();
      size_t end = start + static_cast<size_t>(length);
      if (code == 0xC4) {
        // One segment may hold several tables back to back, so this runs until the segment's end.
        while (pos < end) {
          int tc = byte();
          std::array<int, 17> counts{};
          for (int l = 1; l <= 16; ++l) counts[l] = byte();
          Table t;
          // Codes are canonical: consecutive within a length, then doubled for the next. With one
          // code of length 2 and two of length 3, they come out as 00, 010 and 011. The length is
          // part of the key because 0 and 00 have the same numeric value.
          int c = 0;
          for (int l = 1; l <= 16; ++l) {
            for (int i = 0; i < counts[l]; ++i) t[{l, c++}] = byte();
            // Here c is one past the last code assigned. Reaching 1 << l means that the all-ones
            // code was taken: two codes of length 1 leave c at 2, which fails.
            if (c >= (1 << l)) fail("code space overflow or all-ones code used");
            c <<= 1;
          }
          tables[{tc >> 4, tc & 15}] = t;
        }
      } else if (code == 0xDB) {
        while (pos < end) {
          // The high nibble chooses 8-bit or 16-bit entries and the low nibble the slot.
          int pq = byte();
          for (int k = 0; k < 64; ++k) {
            // Entries arrive in zigzag order and are put into natural order here.
            quant[pq & 15][zigzag_to_natural[k]] =
                static_cast<uint16_t>((pq >> 4) ? u16() : byte());
          }
        }
      } else if (code == 0xDD) {
        interval = u16();
      } else if (code >= 0xC0 && code <= 0xCF && code != 0xC4 && code != 0xC8 && code != 0xCC) {
        // The codes left out of this range are not frame headers: 0xC4 is DHT, 0xC8 is reserved
        // and 0xCC sets arithmetic coding conditions.
        frame_code = code;
        precision = byte();
        height = u16();
        width = u16();
        int n = byte();
        for (int i = 0; i < n; ++i) {
          Comp c;
          c.id = byte();
          int hv = byte();
          c.h = hv >> 4, c.v = hv & 15;
          c.tq = byte();
          hmax = std::max(hmax, c.h), vmax = std::max(vmax, c.v);
          comps.push_back(c);
        }
        // The grids need the final hmax and vmax, so they are computed in a second pass once all
        // components are read.
        int mx = (width + 8 * hmax - 1) / (8 * hmax), my = (height + 8 * vmax - 1) / (8 * vmax);
        for (auto& c : comps) {
          // Sample counts round up before blocks are counted. At width 33 with a maximum of 2, a
          // component with h = 1 has 17 samples and so 3 blocks.
          int sw = (width * c.h + hmax - 1) / hmax, sh = (height * c.v + vmax - 1) / vmax;
          c.width_blocks = (sw + 7) / 8, c.height_blocks = (sh + 7) / 8;
          c.grid_w = mx * c.h, c.grid_h = my * c.v;
          // Blocks start at zero because progressive scans add to what earlier scans left, and
          // coefficients that no scan codes must read as zero.
          c.blocks.assign(static_cast<size_t>(c.grid_w) * c.grid_h, Block{});
        }
      } else if (code == 0xDA) {
        ScanInfo s;
        int n = byte();
        std::vector<std::pair<int, int>> slots;
        for (int i = 0; i < n; ++i) {
          int id = byte(), t = byte();
          // Scans name components by id. The index found here is what the rest of the reader uses,
          // and it keeps the order of the scan header.
          int index = -1;
          for (size_t j = 0; j < comps.size(); ++j) {
            if (comps[j].id == id) index = static_cast<int>(j);
          }
          if (index < 0) fail("unknown component");
          s.comps.push_back(index);
          slots.push_back({t >> 4, t & 15});
        }
        s.Ss = byte(), s.Se = byte();
        int a = byte();
        s.Ah = a >> 4, s.Al = a & 15;
        // Entropy-coded data begins right at this position, so a length that disagrees with the
        // fields read would misplace every bit after it.
        if (pos != end) fail("SOS length");
        // Decoding comes before the push because it counts restarts in s, and the list stores a
        // copy.
        decode_scan(s, slots);
        scans.push_back(s);
        // decode_scan has already moved pos to the next marker. Falling through to the assignment
        // below would rewind it to the start of the scan data.
        continue;
      }
      // Segments with no branch above, such as APPn and COM, are skipped by their length alone.
      pos = end;
    }
  }

  // Entropy-coded data.
  int bit_buf = 0, bits_left = 0;
  // Delivers bits from the most significant down. A data byte of 0xFF must be followed by a
  // stuffed 0x00, which is consumed together with it and yields no bits.
  int bit() {
    if (bits_left == 0) {
      uint8_t b = byte();
      if (b == 0xFF) {
        if (byte() != 0x00) fail("marker inside data");
      }
      bit_buf = b, bits_left = 8;
    }
    --bits_left;
    return (bit_buf >> bits_left) & 1;
  }
  // A count of 0 reads nothing and returns 0, which is how a zero DC difference is coded.
  int receive(int n) {
    int v = 0;
    for (int i = 0; i < n; ++i) v = (v << 1) | bit();
    return v;
  }
  // Turns s raw bits into a signed value: a leading 1 means positive as it stands, a leading 0
  // means negative. For s = 3, the raw values 4 to 7 stay, while 0 to 3 become -7 to -4; raw 2
  // gives 2 - 8 + 1 = -5.
  static int extend(int v, int s) {
    return s == 0 ? 0 : (v < (1 << (s - 1)) ? v - (1 << s) + 1 : v);
  }
  // Lengthens the code one bit at a time and stops at the first match, which is enough because no
  // code is a prefix of another.
  int decode(const Table& t) {
    int code = 0;
    for (int l = 1; l <= 16; ++l) {
      code = (code << 1) | bit();
      auto it = t.find({l, code});
      if (it != t.end()) return it->second;
    }
    fail("no Huffman code matches");
  }
  // End of an interval or scan: the partial byte must be padded with ones.
  void align() {
    // Unread bits are the low ones of bit_buf. With 3 left, the mask is 7 and all three must be
    // set. If the buffered byte was 0xFF, bit() has already taken its stuffed zero, so pos stands
    // at the marker.
    if (bits_left > 0 && (bit_buf & ((1 << bits_left) - 1)) != (1 << bits_left) - 1) {
      fail("padding bits are not all ones");
    }
    // Drops the padding, so that the next bit() call starts on a fresh byte.
    bits_left = 0;
  }

  // Decodes one scan straight into the components' blocks, so successive progressive scans sharpen
  // the same coefficients. Predictors and the end-of-band run live only for this call, and the
  // scan must finish with no run pending and a marker next.
  void decode_scan(ScanInfo& s, const std::vector<std::pair<int, int>>& slots) {
    bool progressive = frame_code == 0xC2;
    std::vector<const Table*> dc(s.comps.size()), ac(s.comps.size());
    for (size_t i = 0; i < s.comps.size(); ++i) {
      // DC refinement scans carry raw bits and need no table, and a progressive scan codes either
      // DC or AC but not both. Only the tables needed are looked up; a missing one makes at()
      // throw.
      bool needs_dc = !progressive || (s.Ss == 0 && s.Ah == 0);
      bool needs_ac = !progressive || s.Ss != 0;
      if (needs_dc) dc[i] = &tables.at({0, slots[i].first});
      if (needs_ac) ac[i] = &tables.at({1, slots[i].second});
    }
    // Indexed by position within the scan, as are dc and ac, not by component index.
    std::vector<int> pred(s.comps.size(), 0);
    // In a first AC scan this counts the further blocks that are entirely zero in the band. In a
    // refinement scan it also includes the current block until its remaining corrections are read.
    int eobrun = 0;
    auto sequential = [&](Block& b, size_t i) {
      int s0 = decode(*dc[i]);
      pred[i] += extend(receive(s0), s0);
      b[0] = static_cast<int16_t>(pred[i]);
      for (int k = 1; k < 64;) {
        int rs = decode(*ac[i]), r = rs >> 4, sz = rs & 15;
        // Size 0 with run 15 stands for sixteen zeros and decoding goes on; with a smaller run it
        // ends the block. A block whose last coefficient is nonzero has no end symbol, because k
        // reaches 64.
        if (sz == 0) {
          if (r != 15) break;
          k += 16;
          continue;
        }
        k += r;
        if (k > 63) fail("run past the block");
        b[zigzag_to_natural[k++]] = static_cast<int16_t>(extend(receive(sz), sz));
      }
    };
    // Moves a nonzero coefficient away from zero by one step when its correction bit is 1: -6 with
    // p1 = 1 becomes -7. The bit is read first in the condition, so it is consumed even when the
    // coefficient is left alone.
    auto refine = [&](int16_t& c, int p1) {
      if (bit() && (std::abs(c) & p1) == 0) c = static_cast<int16_t>(c >= 0 ? c + p1 : c - p1);
    };
    // Handles the four kinds of progressive scan: DC first, DC refinement, AC first and AC
    // refinement. Each updates b in place.
    auto progressive_block = [&](Block& b, size_t i) {
      if (s.Ss == 0) {
        if (s.Ah == 0) {
          int s0 = decode(*dc[i]);
          pred[i] += extend(receive(s0), s0);
          // The predictor stays in units of 1 << Al and only the stored value is scaled. It
          // multiplies rather than shifts because the value may be negative.
          b[0] = static_cast<int16_t>(pred[i] * (1 << s.Al));
        } else if (bit()) {
          // DC was reduced with an arithmetic shift, so its lower bits can be put back with OR
          // even when negative: -4 | 1 is -3.
          b[0] = static_cast<int16_t>(b[0] | (1 << s.Al));
        }
        return;
      }
      if (s.Ah == 0) {
        // A block inside a run takes no bits from the stream in a first scan.
        if (eobrun > 0) {
          --eobrun;
          return;
        }
        for (int k = s.Ss; k <= s.Se;) {
          int rs = decode(*ac[i]), r = rs >> 4, sz = rs & 15;
          if (sz == 0) {
            if (r == 15) {
              k += 16;
              // Landing exactly one past Se is allowed, since the sixteen zeros then fill the band
              // to its end.
              if (k > s.Se + 1) fail("ZRL past the band");
              continue;
            }
            // The run length is 1 << r plus r extra bits and includes this block, hence the -1.
            // With r = 3 and extra bits 010, the run covers 10 blocks and 9 remain.
            eobrun = (1 << r) + receive(r) - 1;
            break;
          }
          k += r;
          if (k > s.Se) fail("run past the band");
          b[zigzag_to_natural[k++]] = static_cast<int16_t>(extend(receive(sz), sz) * (1 << s.Al));
        }
        return;
      }
      int p1 = 1 << s.Al;
      // Declared outside the loop because, when a run begins partway through the band, the
      // corrections below carry on from the same position.
      int k = s.Ss;
      if (eobrun == 0) {
        while (k <= s.Se) {
          int rs = decode(*ac[i]), r = rs >> 4, sz = rs & 15;
          int value = 0;
          if (sz != 0) {
            if (sz != 1) fail("refinement value of more than one bit");
            // The sign bit of a new coefficient comes before the correction bits of the
            // coefficients passed on the way to it, so it is read before the walk. A new value has
            // magnitude p1, as it was still zero at the previous bit position.
            value = bit() ? p1 : -p1;
          } else if (r != 15) {
            // Unlike in the first scan, nothing is subtracted: this block still has corrections to
            // read below, and the decrement there counts it.
            eobrun = (1 << r) + receive(r);
            break;
          }
          bool placed = false;
          // Only coefficients that are still zero use up the run; nonzero ones on the way take a
          // correction bit. For run 15 with size 0, fifteen zeros are passed and the sixteenth is
          // "placed" with the value 0, which makes sixteen in all.
          while (k <= s.Se) {
            int16_t& c = b[zigzag_to_natural[k++]];
            if (c != 0) {
              refine(c, p1);
            } else if (r == 0) {
              c = static_cast<int16_t>(value);
              placed = true;
              break;
            } else {
              --r;
            }
          }
          // The band ended before the run found its zero position, so the symbol cannot belong to
          // this block.
          if (!placed) fail("refinement run past the band");
        }
      }
      if (eobrun > 0) {
        // Reads the corrections for the rest of the band, or for all of it when the run began in
        // an earlier block. Coefficients that are zero stay zero and use no bits.
        for (; k <= s.Se; ++k) {
          int16_t& c = b[zigzag_to_natural[k]];
          if (c != 0) refine(c, p1);
        }
        --eobrun;
      }
    };
    auto code_block = [&](Block& b, size_t i) {
      if (progressive) {
        progressive_block(b, i);
      } else {
        sequential(b, i);
      }
    };

    bool interleaved = s.comps.size() > 1;
    long total;
    if (interleaved) {
      // With several components the unit is an MCU, and partial MCUs at the right and bottom edges
      // count as whole ones.
      total = static_cast<long>((width + 8 * hmax - 1) / (8 * hmax)) *
              ((height + 8 * vmax - 1) / (8 * vmax));
    } else {
      // With one component the unit is a single block and dummy blocks are not coded. For luma of
      // 17 x 9 at 2x2 that makes 3 * 2 = 6 units, though its grid has 8 blocks. The restart
      // interval counts the same units.
      total = static_cast<long>(comps[s.comps[0]].width_blocks) * comps[s.comps[0]].height_blocks;
    }
    int mx = (width + 8 * hmax - 1) / (8 * hmax);
    int expected_rst = 0;
    for (long m = 0; m < total; ++m) {
      // Markers stand only between intervals, never before the first unit or after the last: 20
      // units at interval 2 give 9 markers.
      if (interval > 0 && m > 0 && m % interval == 0) {
        // The padding has to be checked and dropped first, because the marker begins on a byte
        // boundary.
        align();
        if (byte() != 0xFF) fail("RST expected");
        uint8_t code = byte();
        while (code == 0xFF) code = byte();
        if (code != 0xD0 + expected_rst) fail("wrong RST number");
        expected_rst = (expected_rst + 1) % 8;
        ++s.restarts;
        // DC prediction starts from zero after each restart, so an interval decodes without the
        // one before it.
        std::fill(pred.begin(), pred.end(), 0);
        if (eobrun != 0) fail("EOB run crosses a restart");
      }
      if (interleaved) {
        int x0 = static_cast<int>(m % mx), y0 = static_cast<int>(m / mx);
        for (size_t i = 0; i < s.comps.size(); ++i) {
          Comp& c = comps[s.comps[i]];
          for (int y = 0; y < c.v; ++y) {
            for (int x = 0; x < c.h; ++x) {
              // The block lies at (x, y) within MCU (x0, y0) of the padded grid. The index i is
              // the position in the scan, which selects the tables and the predictor.
              code_block(c.blocks[static_cast<size_t>(y0 * c.v + y) * c.grid_w + x0 * c.h + x], i);
            }
          }
        }
      } else {
        Comp& c = comps[s.comps[0]];
        int x = static_cast<int>(m % c.width_blocks), y = static_cast<int>(m / c.width_blocks);
        // x stops at the real width, but rows are still grid_w apart.
        code_block(c.blocks[static_cast<size_t>(y) * c.grid_w + x], 0);
      }
    }
    if (eobrun != 0) fail("EOB run past the end of the scan");
    align();
    // An 0xFF followed by 0x00 would be a stuffed data byte, meaning that the scan holds more data
    // than its blocks account for.
    if (pos + 1 >= bytes.size() || bytes[pos] != 0xFF || bytes[pos + 1] == 0) {
      fail("scan data does not end at a marker");
    }
  }

  // Real blocks of component c, row-major.
  std::vector<Block> real_blocks(int c) const {
    // Dummy blocks on the right and bottom are left out, because single-component scans do not
    // code them and their contents therefore vary with the scan script.
    const Comp& k = comps[static_cast<size_t>(c)];
    std::vector<Block> out;
    for (int y = 0; y < k.height_blocks; ++y) {
      for (int x = 0; x < k.width_blocks; ++x)
        out.push_back(k.blocks[static_cast<size_t>(y) * k.grid_w + x]);
    }
    return out;
  }
};

// Compares the reader's real blocks with the expected ones; reports the first difference.
void expect_coefficients(const Reader& r, const Coefficients& expected, const std::string& what) {
  // The size checks guard the indexing below. A failed ASSERT leaves only this helper, so the
  // calling test goes on to its next statement.
  ASSERT_EQ(r.comps.size(), expected.size()) << what;
  for (size_t c = 0; c < expected.size(); ++c) {
    std::vector<Block> got = r.real_blocks(static_cast<int>(c));
    ASSERT_EQ(got.size(), expected[c].size()) << what << " component " << c;
    for (size_t b = 0; b < got.size(); ++b) {
      for (int i = 0; i < 64; ++i) {
        ASSERT_EQ(got[b][i], expected[c][b][i])
            << what << ": component " << c << " block " << b << " coefficient " << i;
      }
    }
  }
}

// Takes one (h, v) pair per component. Ids count from 1; the first component uses slot 0 for all
// three tables and the others use slot 1.
std::vector<ComponentPlan> sampled(std::initializer_list<std::pair<int, int>> hv) {
  std::vector<ComponentPlan> out;
  int id = 1;
  for (auto [h, v] : hv) {
    int slot = out.empty() ? 0 : 1;
    out.push_back({id++, h, v, slot, slot, slot});
  }
  return out;
}

// Covers ratios that do not divide evenly, such as 20 samples at 1 of 3, which round up to 7. At
// 33 wide with a maximum of 4, the second component has 9 samples in 2 blocks.
TEST(ComponentGeometry, FollowsTheFrameHeaderRules) {
  struct Case {
    int w, h;
    std::vector<ComponentPlan> comps;
    int c;
    ComponentGeometry want;
  };
  // 17 x 9 at 2x2: Y is 3 x 2 blocks in a 4 x 2 MCU grid, chroma 9 x 5 samples, 2 x 1 blocks.
  const Case cases[] = {
      {17, 9, sampled({{2, 2}, {1, 1}, {1, 1}}), 0, {17, 9, 3, 2, 4, 2}},
      {17, 9, sampled({{2, 2}, {1, 1}, {1, 1}}), 1, {9, 5, 2, 1, 2, 1}},
      {1, 1, sampled({{1, 1}}), 0, {1, 1, 1, 1, 1, 1}},
      {20, 8, sampled({{3, 1}, {1, 1}}), 0, {20, 8, 3, 1, 3, 1}},
      {20, 8, sampled({{3, 1}, {1, 1}}), 1, {7, 8, 1, 1, 1, 1}},
      {33, 17, sampled({{4, 1}, {1, 1}}), 1, {9, 17, 2, 3, 2, 3}},
  };
  for (const auto& k : cases) {
    JpegPlan plan;
    plan.width = k.w, plan.height = k.h, plan.components = k.comps;
    ComponentGeometry g = component_geometry(plan, k.c);
    EXPECT_EQ(g.width_samples, k.want.width_samples) << k.w << "x" << k.h << " c" << k.c;
    EXPECT_EQ(g.height_samples, k.want.height_samples) << k.w << "x" << k.h << " c" << k.c;
    EXPECT_EQ(g.width_blocks, k.want.width_blocks) << k.w << "x" << k.h << " c" << k.c;
    EXPECT_EQ(g.height_blocks, k.want.height_blocks) << k.w << "x" << k.h << " c" << k.c;
    EXPECT_EQ(g.padded_width_blocks, k.want.padded_width_blocks) << k.w << "x" << k.h;
    EXPECT_EQ(g.padded_height_blocks, k.want.padded_height_blocks) << k.w << "x" << k.h;
  }
}

// One row of the round-trip table, with defaults for a plain baseline file. When scans is empty,
// the script is the one that effective_scans gives for the plan.
struct RoundTrip {
  std::string name;
  int width, height;
  std::vector<ComponentPlan> comps;
  uint8_t frame = marker::SOF0;
  int restart = 0;
  HuffmanMode huffman = HuffmanMode::Standard;
  std::vector<ScanPlan> scans = {};
};

// Varies ids, sampling and table slots independently, so that mixing up any two of them shows.
// Component 4 gets id 38, sampling 2x2 and slots 0, 0 and 1.
std::vector<ComponentPlan> many_components(int n) {
  std::vector<ComponentPlan> out;
  for (int i = 0; i < n; ++i) {
    out.push_back({10 + 7 * i, 1 + i % 3, 1 + (i / 3) % 2, i % 4, i % 4, (i + 1) % 4});
  }
  return out;
}

JpegPlan plan_for(const RoundTrip& t) {
  JpegPlan plan;
  plan.frame_marker = t.frame;
  plan.width = t.width, plan.height = t.height;
  plan.components = t.comps;
  plan.restart_interval = t.restart;
  plan.huffman = t.huffman;
  plan.scans = t.scans;
  if (t.frame == marker::SOF1) {
    // many_components refers to slots 0 to 3, so the SOF1 plans fill all four.
    for (int s = 0; s < 4; ++s) {
      plan.quant_tables[s] = QuantTableDef{standard_luminance_quant(10 + 20 * s, 2000), 1};
    }
  }
  return plan;
}

TEST(BuildJpeg, CoefficientsSurviveEveryFrameSamplingAndInterval) {
  // Builds a script without interleaving, in which restarts count blocks of one component and not
  // MCUs.
  auto one_per_component = [](int n) {
    std::vector<ScanPlan> s;
    for (int c = 0; c < n; ++c) s.push_back(scan({c}));
    return s;
  };
  const std::vector<RoundTrip> cases = {
      {"gray 1x1", 1, 1, sampled({{1, 1}})},
      {"gray 17x9 restart 1", 17, 9, sampled({{1, 1}}), marker::SOF0, 1},
      {"4:4:4 16x16", 16, 16, sampled({{1, 1}, {1, 1}, {1, 1}})},
      {"4:2:2 33x17 restart 2", 33, 17, sampled({{2, 1}, {1, 1}, {1, 1}}), marker::SOF0, 2},
      {"4:2:0 17x9", 17, 9, sampled({{2, 2}, {1, 1}, {1, 1}})},
      {"4:2:0 17x9 optimal restart 3", 17, 9, sampled({{2, 2}, {1, 1}, {1, 1}}), marker::SOF0, 3,
       HuffmanMode::Optimal},
      {"4:1:1 40x20", 40, 20, sampled({{4, 1}, {1, 1}, {1, 1}})},
      {"3x1 + 1x1 interleaved", 50, 12, sampled({{3, 1}, {1, 1}, {1, 1}})},
      {"3x1 + 1x1 one scan each", 50, 12, sampled({{3, 1}, {1, 1}, {1, 1}}), marker::SOF0, 5,
       HuffmanMode::Standard, one_per_component(3)},
      {"4x4 + 1x1 too many blocks for one scan", 35, 35, sampled({{4, 4}, {1, 1}, {1, 1}})},
      {"cmyk", 24, 16, sampled({{1, 1}, {1, 1}, {1, 1}, {1, 1}}), marker::SOF0, 4},
      {"10 components", 30, 20, many_components(10), marker::SOF0, 0, HuffmanMode::Optimal},
      {"SOF1 16-bit DQT four slots", 21, 13, many_components(4), marker::SOF1, 2},
      {"SOF1 grouped scans",
       21,
       13,
       many_components(4),
       marker::SOF1,
       0,
       HuffmanMode::Standard,
       {scan({2, 0}), scan({3}), scan({1})}},
      {"progressive 4:2:0 17x9", 17, 9, sampled({{2, 2}, {1, 1}, {1, 1}}), marker::SOF2},
      {"progressive gray 1x1", 1, 1, sampled({{1, 1}}), marker::SOF2},
      {"progressive 4:2:2 restart 1", 33, 17, sampled({{2, 1}, {1, 1}, {1, 1}}), marker::SOF2, 1},
      {"progressive 4:1:1 restart 5 optimal", 40, 20, sampled({{4, 1}, {1, 1}, {1, 1}}),
       marker::SOF2, 5, HuffmanMode::Optimal},
      {"progressive 10 components", 30, 20, many_components(10), marker::SOF2, 2},
      {"progressive spectral only",
       24,
       24,
       sampled({{1, 1}}),
       marker::SOF2,
       0,
       HuffmanMode::Standard,
       {scan({0}), scan({0}, 1, 1), scan({0}, 2, 40), scan({0}, 41, 63)}},
      {"progressive deep approximation",
       24,
       24,
       sampled({{2, 1}, {1, 1}}),
       marker::SOF2,
       3,
       HuffmanMode::Standard,
       {scan({0, 1}, 0, 0, 0, 4), scan({0}, 1, 63, 0, 5), scan({1}, 1, 63, 0, 1),
        scan({0, 1}, 0, 0, 4, 3), scan({0}, 1, 63, 5, 4), scan({0}, 1, 63, 4, 3),
        scan({0}, 1, 63, 3, 2), scan({0}, 1, 63, 2, 1), scan({0}, 1, 63, 1, 0),
        scan({1}, 1, 63, 1, 0), scan({0, 1}, 0, 0, 3, 2), scan({0, 1}, 0, 0, 2, 1),
        scan({0, 1}, 0, 0, 1, 0)}},
  };
  for (const auto& t : cases) {
    JpegPlan plan = plan_for(t);
    Coefficients coefs = pattern_coefficients(plan, 7);
    Coefficients expected = expected_coefficients_after(plan, coefs);
    BuiltJpeg jpeg = build_jpeg(plan, coefs);
    // The strict reader throws at the first problem. Catching it here names the failing case and
    // lets the remaining ones run.
    try {
      Reader r(jpeg.bytes);
      EXPECT_EQ(r.frame_code, t.frame) << t.name;
      EXPECT_EQ(r.scans.size(), effective_scans(plan).size()) << t.name;
      expect_coefficients(r, expected, t.name);
      // A complete script ends with the coefficients as given.
      expect_coefficients(r, coefs, t.name);
      for (int s = 0; s < 4; ++s) {
        if (plan.quant_tables[s]) {
          EXPECT_EQ(r.quant[s], plan.quant_tables[s]->values) << t.name;
        }
      }
    } catch (const std::exception& e) {
      ADD_FAILURE() << t.name << ": " << e.what();
    }
  }
}

TEST(BuildJpeg, PartialScriptsLeaveWhatExpectedCoefficientsAfterSays) {
  JpegPlan plan = JpegPlan::color(24, 16, Sampling::s422);
  plan.frame_marker = marker::SOF2;
  // Each script stops short of full precision or leaves out components or bands. The last codes
  // only component 2 and skips zigzag 1 to 5, so components 0 and 1 and that band must stay zero.
  const std::vector<std::vector<ScanPlan>> scripts = {
      {scan({0, 1, 2}, 0, 0, 0, 1)},
      {scan({0, 1, 2}, 0, 0, 0, 0), scan({0}, 1, 5, 0, 2)},
      {scan({0, 1, 2}, 0, 0, 0, 2), scan({1}, 1, 63, 0, 1), scan({0, 1, 2}, 0, 0, 2, 1)},
      {scan({2}, 0, 0, 0, 0), scan({2}, 6, 63, 0, 3), scan({2}, 6, 63, 3, 2)},
  };
  Coefficients coefs = pattern_coefficients(plan, 3);
  for (size_t i = 0; i < scripts.size(); ++i) {
    plan.scans = scripts[i];
    Reader r(build_jpeg(plan, coefs).bytes);
    expect_coefficients(r, expected_coefficients_after(plan, coefs), "script " + std::to_string(i));
  }
}

TEST(ExpectedCoefficientsAfter, DropsLowBitsTowardMinusInfinityForDcAndTowardZeroForAc) {
  JpegPlan plan = JpegPlan::gray(8, 8);
  plan.frame_marker = marker::SOF2;
  Block b{};
  // These are natural positions: 1, 8 and 9 are zigzag 1, 2 and 4. That is why the band 1 to 2 in
  // the second case reaches the first two but not the third.
  b[0] = -3, b[1] = -3, b[8] = 5, b[9] = -1;
  struct Case {
    std::vector<ScanPlan> scans;
    int16_t dc, ac1, ac8, ac9;
  };
  const Case cases[] = {
      {{scan({0}, 0, 0, 0, 1), scan({0}, 1, 63, 0, 1)}, -4, -2, 4, 0},
      {{scan({0}, 0, 0, 0, 2), scan({0}, 1, 2, 0, 2)}, -4, 0, 4, 0},
      {{scan({0}, 0, 0, 0, 1), scan({0}, 0, 0, 1, 0)}, -3, 0, 0, 0},
      {{scan({0}, 0, 0, 0, 0), scan({0}, 1, 1, 0, 1), scan({0}, 1, 1, 1, 0)}, -3, -3, 0, 0},
  };
  // With Al = 1, DC -3 shifts to -2 and returns as -4, while AC -3 keeps magnitude 1 and returns
  // as -2. Coefficients outside every band come back as 0.
  for (const auto& c : cases) {
    plan.scans = c.scans;
    Block e = expected_coefficients_after(plan, {{b}})[0][0];
    EXPECT_EQ(e[0], c.dc);
    EXPECT_EQ(e[1], c.ac1);
    EXPECT_EQ(e[8], c.ac8);
    EXPECT_EQ(e[9], c.ac9);
  }
  // Scripts that break the progression.
  const std::vector<std::vector<ScanPlan>> bad = {
      {scan({0}, 0, 0, 0, 1), scan({0}, 0, 0, 0, 1)},
      {scan({0}, 0, 0, 0, 2), scan({0}, 0, 0, 1, 0)},
      {scan({0}, 0, 0, 0, 0), scan({0}, 1, 63, 1, 0)},
  };
  // In order, these code DC twice at the same level, refine from level 1 when DC stands at level
  // 2, and refine AC that had no first scan.
  for (const auto& s : bad) {
    plan.scans = s;
    EXPECT_THROW(expected_coefficients_after(plan, {{b}}), std::invalid_argument);
  }
}

TEST(BuildJpeg, RefinementCorrectionBitsAcrossZeroRunsAndEndOfBandRuns) {
  // Blocks chosen so that refinements need ZRLs with correction bits pending, runs of blocks
  // with nothing new but corrections, and a new coefficient at the very end of the band.
  JpegPlan plan = JpegPlan::gray(40, 8);
  plan.frame_marker = marker::SOF2;
  plan.huffman = HuffmanMode::Optimal;
  std::vector<Block> blocks = zero_coefficients(plan)[0];
  ASSERT_EQ(blocks.size(), 5u);
  blocks[0][zigzag_to_natural[1]] = 8;
  blocks[0][zigzag_to_natural[30]] = 2;
  // Goes through the scans as -12, -12 and -13: its magnitude 13 has a 0 at bit 1 and a 1 at bit
  // 0.
  blocks[0][zigzag_to_natural[50]] = -13;
  blocks[1][zigzag_to_natural[2]] = -7;
  // Enters in the first refinement, after 62 zeros: three runs of sixteen, then a run of 14 that
  // ends on the last position of the band.
  blocks[2][zigzag_to_natural[63]] = 3;
  blocks[3][zigzag_to_natural[17]] = 6;
  blocks[3][zigzag_to_natural[45]] = -5;
  blocks[4][zigzag_to_natural[20]] = 1;
  plan.scans = {scan({0}, 0, 0, 0, 0), scan({0}, 1, 63, 0, 2), scan({0}, 1, 63, 2, 1),
                scan({0}, 1, 63, 1, 0)};
  // With 0, a run may span all five blocks; with 2, it may cover at most a pair; with 1, each
  // block has to end its own run.
  for (int restart : {0, 1, 2}) {
    plan.restart_interval = restart;
    Reader r(build_jpeg(plan, {blocks}).bytes);
    expect_coefficients(r, {blocks}, "restart " + std::to_string(restart));
  }
}

TEST(BuildJpeg, EndOfBandRunsStopAt32767Blocks) {
  // 256 x 129 blocks with no AC coefficients: the AC first scan needs two runs.
  JpegPlan plan = JpegPlan::gray(2048, 1032);
  plan.frame_marker = marker::SOF2;
  plan.scans = {scan({0}, 0, 0, 0, 0), scan({0}, 1, 63, 0, 0)};
  std::vector<Block> blocks(256 * 129, Block{});
  for (size_t i = 0; i < blocks.size(); i += 1000) blocks[i][0] = static_cast<int16_t>(i % 50);
  BuiltJpeg jpeg = build_jpeg(plan, {blocks});
  Reader r(jpeg.bytes);
  expect_coefficients(r, {blocks}, "long run");
  // The AC scan codes 33024 blocks as EOB runs of 32767 and 257 (symbols 0xE0 and 0x80): a
  // handful of bytes.
  const ScanLayout& ac = jpeg.layout.scans[1];
  // The two runs carry 14 and 8 extra bits besides their codes. The bound leaves room for padding
  // and for zeros stuffed after 0xFF bytes.
  EXPECT_LT(ac.data_end - ac.data_begin, 8u);
}

TEST(BuildJpeg, StandardTablesWhenTheyCoverTheScanOptimalOtherwise) {
  JpegPlan plan = JpegPlan::color(16, 16, Sampling::s420);
  Coefficients coefs = pattern_coefficients(plan);
  BuiltJpeg baseline = build_jpeg(plan, coefs);
  Reader r(baseline.bytes);
  Reader::Table want;
  {
    Bytes dht = dht_segment(0, 0, standard_dc_luminance());
    // A file of only SOI, one DHT and EOI is enough for the reader to expand the standard table
    // into the same map form as the real file's.
    Reader probe(SegmentWriter().marker(marker::SOI).raw(dht).marker(marker::EOI).bytes());
    want = probe.tables.at({0, 0});
  }
  EXPECT_EQ(r.tables.at({0, 0}), want);
  // Each DHT in the baseline file is one of the four standard tables.
  for (const MarkerPos& m : baseline.layout.markers) {
    if (m.code != marker::DHT) continue;
    // The slice starts at offset, the marker's own 0xFF, so fill bytes would not be part of it.
    // Byte 4, after marker and length, holds class and slot.
    Bytes seg(baseline.bytes.begin() + static_cast<long>(m.offset),
              baseline.bytes.begin() + static_cast<long>(m.end));
    int cls = seg[4] >> 4, slot = seg[4] & 15;
    const HuffmanTable& std_table =
        cls == 0 ? (slot == 0 ? standard_dc_luminance() : standard_dc_chrominance())
                 : (slot == 0 ? standard_ac_luminance() : standard_ac_chrominance());
    EXPECT_EQ(seg, dht_segment(cls, slot, std_table));
  }
  // Progressive AC first scans code EOB runs, which the standard AC tables lack: the file still
  // decodes because those scans get optimal tables.
  make_progressive(plan);
  Reader p(build_jpeg(plan, coefs).bytes);
  expect_coefficients(p, coefs, "progressive with standard mode");
}

TEST(BuildJpeg, RestartMarkersCycleAndTheLayoutFindsThem) {
  JpegPlan plan = JpegPlan::gray(80, 16);  // 20 MCUs
  plan.restart_interval = 2;
  plan.rst_fill = 2;
  plan.marker_fill = 1;
  BuiltJpeg jpeg = build_jpeg(plan, pattern_coefficients(plan));
  const ScanLayout& s = jpeg.layout.scans.at(0);
  ASSERT_EQ(s.rst.size(), 9u);
  for (size_t k = 0; k < s.rst.size(); ++k) {
    const MarkerPos& m = s.rst[k];
    // begin is the first fill byte and offset the 0xFF right before the code, so their distance is
    // the number of fill bytes.
    EXPECT_EQ(m.offset - m.begin, 2u);
    EXPECT_EQ(jpeg.bytes[m.begin], 0xFF);
    EXPECT_EQ(jpeg.bytes[m.offset], 0xFF);
    // The ninth marker, k = 8, wraps round to 0xD0.
    EXPECT_EQ(jpeg.bytes[m.offset + 1], 0xD0 + k % 8);
    EXPECT_EQ(m.code, 0xD0 + k % 8);
    EXPECT_GT(m.begin, s.data_begin);
    EXPECT_LT(m.end, s.data_end);
  }
  Reader r(jpeg.bytes);
  EXPECT_EQ(r.scans[0].restarts, 9);
  EXPECT_EQ(r.interval, 2);
}

TEST(BuildJpeg, SegmentsGoWhereTheyArePlaced) {
  JpegPlan plan = JpegPlan::color(32, 8, Sampling::s422);
  plan.adobe = AdobeInfo{};
  plan.frame_marker = marker::SOF2;
  plan.scans = {scan({0, 1, 2}, 0, 0), scan({1}, 1, 63), scan({2}, 1, 63), scan({0}, 1, 63)};
  // Listed out of file order on purpose: placement decides where a segment goes, and the two
  // comments for scan 0 must keep their order in this list.
  plan.extra = {
      {before_eoi(), com_segment("end")},    {before_scan(2), dqt_segment(3, flat_quant(2))},
      {after_soi(), app_segment(5, {1, 2})}, {before_frame(), com_segment("frame")},
      {before_scan(0), com_segment("a")},    {before_scan(0), com_segment("b")}};
  plan.scans[3].restart_interval = 1;
  plan.huffman = HuffmanMode::Optimal;
  plan.marker_fill = 2;
  BuiltJpeg jpeg = build_jpeg(plan, pattern_coefficients(plan));
  std::vector<uint8_t> codes;
  for (const MarkerPos& m : jpeg.layout.markers) {
    codes.push_back(m.code);
    EXPECT_EQ(jpeg.bytes[m.offset], 0xFF);
    EXPECT_EQ(jpeg.bytes[m.offset + 1], m.code);
    // SOI opens the file and takes no fill bytes, even with marker_fill set.
    EXPECT_EQ(m.offset - m.begin, m.code == marker::SOI ? 0u : 2u);
  }
  const std::vector<uint8_t> want = {
      0xD8, 0xE5, 0xE0, 0xEE, 0xFE, 0xDB, 0xDB, 0xC2,  // SOI, APP5, JFIF, Adobe, COM, 2 DQT, SOF
      0xFE, 0xFE, 0xC4, 0xC4, 0xDA,                    // scan 0: COM a, COM b, 2 DC tables, SOS
      0xC4, 0xDA,                                      // scan 1
      0xDB, 0xC4, 0xDA,                                // scan 2 after the new DQT
      0xDD, 0xC4, 0xDA,                                // scan 3 with its restart interval
      0xFE, 0xD9};
  EXPECT_EQ(codes, want);
  Reader r(jpeg.bytes);
  EXPECT_EQ(r.markers, want);
  // Component 0 has 4 x 1 blocks here, and interval 1 in a scan of its own puts a marker between
  // each pair of neighbours.
  EXPECT_EQ(r.scans[3].restarts, 3);
  EXPECT_EQ(r.quant[3], flat_quant(2));
  for (size_t k = 0; k < jpeg.layout.scans.size(); ++k) {
    const ScanLayout& s = jpeg.layout.scans[k];
    EXPECT_EQ(jpeg.layout.markers[s.sos_index].code, marker::SOS);
    EXPECT_EQ(jpeg.layout.markers[s.sos_index].end, s.data_begin);
  }
}

TEST(BuildJpeg, HeadersOnlyAllowsSizesAndFramesNoDecoderTakes) {
  struct Case {
    uint8_t frame;
    int width, height, precision;
  };
  const Case cases[] = {{marker::SOF3, 8, 8, 8},
                        {marker::SOF9, 16, 8, 8},
                        {0xC0, 65535, 65535, 8},
                        {0xC0, 0, 16, 8},
                        {0xC1, 16, 16, 12}};
  for (const auto& c : cases) {
    JpegPlan plan = JpegPlan::gray(c.width, c.height);
    plan.frame_marker = c.frame;
    plan.precision = c.precision;
    plan.headers_only = true;
    // No coefficients are supplied because no scan data is coded. The bytes are checked by offset,
    // since Reader goes on to decode data after an SOS.
    BuiltJpeg jpeg = build_jpeg(plan, Coefficients{});
    const Bytes& b = jpeg.bytes;
    size_t sof = jpeg.layout.markers[jpeg.layout.find(c.frame)].offset;
    // Counted from the marker: two bytes of code, two of length, then precision, height and width,
    // with height first.
    EXPECT_EQ(b[sof + 4], c.precision);
    EXPECT_EQ((b[sof + 5] << 8) | b[sof + 6], c.height);
    EXPECT_EQ((b[sof + 7] << 8) | b[sof + 8], c.width);
    ASSERT_GE(jpeg.layout.markers.size(), 2u);
    EXPECT_EQ(jpeg.layout.markers[jpeg.layout.markers.size() - 2].code, marker::SOS);
    EXPECT_EQ(b.size() - 2, jpeg.layout.scans[0].data_end);
    EXPECT_EQ(b.back(), marker::EOI);
  }
}

TEST(BuildJpeg, HeadersOnlyCarriesImpossibleComponents) {
  JpegPlan plan = JpegPlan::color(16, 16);
  plan.headers_only = true;
  plan.components[1].h = 0;
  plan.components[2].quant_slot = 7;
  plan.scans = {scan({0, 1})};
  // Overrides the ids written in the scan header while the table slots still come from components
  // 0 and 1. Id 9 is not in the frame, yet it is written with slots 0x11.
  plan.scans[0].component_ids = {1, 9};
  BuiltJpeg jpeg = build_jpeg(plan, Coefficients{});
  const Bytes& b = jpeg.bytes;
  size_t sof = jpeg.layout.markers[jpeg.layout.find(marker::SOF0)].offset;
  // Component entries start 10 bytes after the marker and take 3 bytes each: id, sampling and
  // quantization slot. The zero h of the second shows as 0x01.
  EXPECT_EQ(Bytes(b.begin() + static_cast<long>(sof) + 10, b.begin() + static_cast<long>(sof) + 19),
            (Bytes{1, 0x22, 0, 2, 0x01, 1, 3, 0x11, 7}));
  size_t sos = jpeg.layout.markers[jpeg.layout.find(marker::SOS)].offset;
  EXPECT_EQ(Bytes(b.begin() + static_cast<long>(sos), b.begin() + static_cast<long>(sos) + 10),
            (Bytes{0xFF, 0xDA, 0, 10, 2, 1, 0x00, 9, 0x11, 0}));
  std::vector<uint8_t> codes;
  for (const MarkerPos& m : jpeg.layout.markers) codes.push_back(m.code);
  EXPECT_EQ(codes, (std::vector<uint8_t>{0xD8, 0xE0, 0xDB, 0xDB, 0xC0, 0xC4, 0xC4, 0xC4, 0xC4, 0xDA,
                                         0xD9}));

  // A plan with no components and no scans is accepted only while headers_only is set.
  plan.components.clear();
  plan.scans.clear();
  EXPECT_NO_THROW(build_jpeg(plan, Coefficients{}));
  plan.headers_only = false;
  EXPECT_THROW(build_jpeg(plan, Coefficients{}), std::invalid_argument);
}

TEST(BuildJpeg, TableSwitches) {
  JpegPlan plan = JpegPlan::gray(16, 8);
  plan.write_dqt = false;
  BuiltJpeg no_dqt = build_jpeg(plan, pattern_coefficients(plan));
  // find throws when the marker is absent, so the exception itself proves that no DQT was written.
  EXPECT_THROW(no_dqt.layout.find(marker::DQT), std::out_of_range);

  // One scan of two asks for optimal tables: only its DHT segments differ from the standard.
  plan = JpegPlan::color(16, 16, Sampling::s444);
  plan.scans = {scan({0}), scan({1, 2})};
  plan.scans[1].huffman = HuffmanMode::Optimal;
  BuiltJpeg jpeg = build_jpeg(plan, pattern_coefficients(plan));
  // Returns the nth DHT segment, counting from 0 and without fill bytes. Each scan writes its DC
  // table before its AC table, so 0 and 1 belong to the first scan and 2 and 3 to the second.
  auto dht = [&](int n) {
    const MarkerPos& m = jpeg.layout.markers[jpeg.layout.find(marker::DHT, n)];
    return Bytes(jpeg.bytes.begin() + static_cast<long>(m.offset),
                 jpeg.bytes.begin() + static_cast<long>(m.end));
  };
  EXPECT_EQ(dht(0), dht_segment(0, 0, standard_dc_luminance()));
  EXPECT_EQ(dht(1), dht_segment(1, 0, standard_ac_luminance()));
  EXPECT_NE(dht(2), dht_segment(0, 1, standard_dc_chrominance()));
  EXPECT_NE(dht(3), dht_segment(1, 1, standard_ac_chrominance()));
  Reader r(jpeg.bytes);
  expect_coefficients(r, pattern_coefficients(plan), "per-scan optimal");
}

TEST(BuildJpeg, RejectsInputsItCannotCode) {
  JpegPlan plan = JpegPlan::color(17, 9);
  Coefficients coefs = pattern_coefficients(plan);
  coefs[1].pop_back();
  EXPECT_THROW(build_jpeg(plan, coefs), std::invalid_argument);
  // The plan has three components, so index 3 refers to none of them.
  plan.scans = {scan({0, 3})};
  EXPECT_THROW(build_jpeg(plan, pattern_coefficients(plan)), std::invalid_argument);
  // Clears the bad script first; otherwise it could be what throws below, and the DC range would
  // go untested.
  plan.scans = {};
  Coefficients big = pattern_coefficients(plan);
  big[0][0][0] = 32767;
  // The difference is -32768 - 32767 = -65535, whose magnitude needs 16 bits.
  big[0][1][0] = -32768;  // a DC difference of 16 bits
  EXPECT_THROW(build_jpeg(plan, big), std::invalid_argument);
}

// Decoded samples of one component: dequantize, inverse DCT, round and clamp.
std::vector<uint8_t> decode_plane(const Reader& r, int c, int width, int height) {
  const Reader::Comp& k = r.comps[static_cast<size_t>(c)];
  std::vector<uint8_t> out(static_cast<size_t>(width) * height);
  for (int by = 0; by * 8 < height; ++by) {
    for (int bx = 0; bx * 8 < width; ++bx) {
      // Width and height are those of the component, but block rows in the padded grid are grid_w
      // apart.
      const Block& b = k.blocks[static_cast<size_t>(by) * k.grid_w + bx];
      std::array<double, 64> f;
      for (int i = 0; i < 64; ++i) f[i] = b[i] * static_cast<double>(r.quant[k.tq][i]);
      auto s = reference_idct(f);
      // Edge blocks are cropped to the real samples: at width 37, the fifth block across
      // contributes 5 columns.
      for (int y = 0; y < 8 && by * 8 + y < height; ++y) {
        for (int x = 0; x < 8 && bx * 8 + x < width; ++x) {
          // Nothing is added for the level shift here, so this relies on reference_idct returning
          // samples already centred on 128.
          out[static_cast<size_t>(by * 8 + y) * width + bx * 8 + x] =
              static_cast<uint8_t>(std::clamp(std::lround(s[y * 8 + x]), 0L, 255L));
        }
      }
    }
  }
  return out;
}

TEST(BuildJpeg, ImagesComeBackWithinQuantizationError) {
  struct Case {
    Sampling sampling;
    bool progressive;
    int quality;
    int tolerance;
  };
  const Case cases[] = {{Sampling::s444, false, 100, 2},
                        {Sampling::s420, false, 100, 2},
                        {Sampling::s422, true, 100, 2},
                        {Sampling::s420, true, 90, 16}};
  for (const auto& c : cases) {
    JpegPlan plan = JpegPlan::color(37, 21, c.sampling);
    plan.quant_tables[0] = QuantTableDef{standard_luminance_quant(c.quality), 0};
    plan.quant_tables[1] = QuantTableDef{standard_chrominance_quant(c.quality), 0};
    if (c.progressive) make_progressive(plan);
    Image rgb = synthetic_image(37, 21);
    Reader r(build_jpeg(plan, rgb, ColorTransform::RgbToYcbcr).bytes);
    // The expected planes go through the same colour conversion and downsampling as the input, so
    // the comparison measures DCT and quantization error alone, with no upsampling involved.
    std::vector<std::vector<uint8_t>> ycc = rgb.planes;
    rgb_to_ycbcr(ycc);
    for (int comp = 0; comp < 3; ++comp) {
      const ComponentPlan& cs = plan.components[comp];
      ComponentGeometry g = component_geometry(plan, comp);
      std::vector<uint8_t> want =
          downsample(ycc[comp], 37, 21, cs.h, cs.v, plan.max_h(), plan.max_v());
      std::vector<uint8_t> got = decode_plane(r, comp, g.width_samples, g.height_samples);
      int worst = 0;
      for (size_t i = 0; i < want.size(); ++i) worst = std::max(worst, std::abs(want[i] - got[i]));
      EXPECT_LE(worst, c.tolerance) << "component " << comp << " quality " << c.quality;
    }
  }
}

TEST(ReferenceComponentSamples, RecoversTheDownsampledPlanes) {
  struct Case {
    const char* name;
    JpegPlan plan;
    ColorTransform transform;
    int channels;
  };
  JpegPlan gray = JpegPlan::gray(19, 11);
  JpegPlan ycck = JpegPlan::cmyk(19, 11);
  // Transform 2 marks the file as YCCK. With h = 2 on the first component only, the other three
  // are halved horizontally.
  ycck.adobe->transform = 2;
  ycck.components[0].h = 2;
  JpegPlan cmyk = JpegPlan::cmyk(19, 11);
  JpegPlan ycc = JpegPlan::color(19, 11, Sampling::s411);
  const Case cases[] = {{"gray", gray, ColorTransform::None, 1},
                        {"ycck 2x1", ycck, ColorTransform::CmykToYcck, 4},
                        {"cmyk", cmyk, ColorTransform::None, 4},
                        {"ycc 4:1:1", ycc, ColorTransform::RgbToYcbcr, 3}};
  // Copied by value because the table is const and each plan gets new quantization tables below.
  for (auto c : cases) {
    // Divisors of 1 leave only the rounding of coefficients and samples, which is what makes a
    // tolerance of 1 possible.
    for (int s = 0; s < 4; ++s) c.plan.quant_tables[s] = QuantTableDef{flat_quant(1), 0};
    Image img = synthetic_image(19, 11, c.channels);
    auto got = reference_component_samples(c.plan, image_coefficients(c.plan, img, c.transform));
    std::vector<std::vector<uint8_t>> planes = img.planes;
    if (c.transform == ColorTransform::RgbToYcbcr) rgb_to_ycbcr(planes);
    if (c.transform == ColorTransform::CmykToYcck) cmyk_to_ycck(planes);
    ASSERT_EQ(got.size(), planes.size()) << c.name;
    for (size_t k = 0; k < planes.size(); ++k) {
      const ComponentPlan& cs = c.plan.components[k];
      auto want = downsample(planes[k], 19, 11, cs.h, cs.v, c.plan.max_h(), c.plan.max_v());
      ASSERT_EQ(got[k].size(), want.size()) << c.name;
      for (size_t i = 0; i < want.size(); ++i) {
        ASSERT_LE(std::abs(got[k][i] - want[i]), 1) << c.name << " component " << k << " @" << i;
      }
    }
  }
}

TEST(ImageCoefficients, ReplicatesEdgesIntoDummyBlocks) {
  // 9 x 9 gray at 2x2 in one component: samples 9 x 9, blocks 2 x 2; a flat image gives the same
  // DC in every block, the dummy ones included, and no AC.
  JpegPlan plan = JpegPlan::gray(9, 9);
  plan.quant_tables[0] = QuantTableDef{flat_quant(1), 0};
  Image img{9, 9, {std::vector<uint8_t>(81, 200)}};
  Coefficients coefs = image_coefficients(plan, img);
  ASSERT_EQ(coefs[0].size(), 4u);
  for (const Block& b : coefs[0]) {
    // A flat block's DC is 8 times its level-shifted sample: 8 * 72 = 576, unchanged by the
    // divisor of 1.
    EXPECT_EQ(b[0], 8 * (200 - 128));
    for (int i = 1; i < 64; ++i) EXPECT_EQ(b[i], 0);
  }
}

}  // namespace
}  // namespace tarnel::testing

namespace tarnel::testing {
namespace {

TEST(Examples, BundledFilesAreWhatTheBuilderWritesAndTheyDecode) {
  for (bool progressive : {false, true}) {
    BuiltJpeg jpeg = build_example(progressive);
    Reader r(jpeg.bytes);
    EXPECT_EQ(r.frame_code, progressive ? marker::SOF2 : marker::SOF0);
    EXPECT_EQ(r.width, 96);
    EXPECT_EQ(r.height, 64);
    // Entry 0 is SOI, so entry 1 is the first segment of the file.
    EXPECT_EQ(r.markers[1], marker::APP0);
#ifdef TARNEL_SOURCE_DIR
    std::string path = std::string(TARNEL_SOURCE_DIR) + "/examples/" +
                       (progressive ? "progressive.jpg" : "baseline.jpg");
    std::ifstream f(path, std::ios::binary);
    ASSERT_TRUE(f) << path;
    // The extra parentheses round the first argument keep this from being parsed as a function
    // declaration.
    Bytes file((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    EXPECT_EQ(file, jpeg.bytes) << path << " is stale: run examples/regenerate.sh";
#endif
  }
}

}  // namespace
}  // namespace tarnel::testing

namespace tarnel::testing {
namespace {

TEST(BuildJpeg, LargestEightBitValuesUseTheLongestCodes) {
  // DC differences of category 11 and AC values of category 10 after 15 zeros (symbol 0xFA,
  // a 16-bit code in the standard luminance table), in every frame type.
  JpegPlan plan = JpegPlan::gray(24, 8);
  Coefficients coefs = zero_coefficients(plan);
  // The DC differences are -1024, 2047 and -2047, each needing 11 bits.
  coefs[0][0][0] = -1024;
  coefs[0][1][0] = 1023;
  coefs[0][2][0] = -1024;
  coefs[0][1][zigzag_to_natural[16]] = 1023;
  // Follows 46 zeros after zigzag 16: two runs of sixteen and then a run of 14. As it fills the
  // last position, the block needs no end symbol.
  coefs[0][1][zigzag_to_natural[63]] = -1023;
  coefs[0][2][zigzag_to_natural[1]] = -1;
  for (uint8_t frame : {marker::SOF0, marker::SOF1, marker::SOF2}) {
    plan.frame_marker = frame;
    BuiltJpeg jpeg = build_jpeg(plan, coefs);
    Reader r(jpeg.bytes);
    expect_coefficients(r, coefs, "frame " + std::to_string(frame));
  }
  // The sequential file uses the standard tables: they hold every symbol needed.
  plan.frame_marker = marker::SOF0;
  BuiltJpeg jpeg = build_jpeg(plan, coefs);
  // Index 1 is the second DHT, which holds the AC table.
  const MarkerPos& ac = jpeg.layout.markers[jpeg.layout.find(marker::DHT, 1)];
  EXPECT_EQ(Bytes(jpeg.bytes.begin() + static_cast<long>(ac.offset),
                  jpeg.bytes.begin() + static_cast<long>(ac.end)),
            dht_segment(1, 0, standard_ac_luminance()));
}

TEST(BuildJpeg, GarbageBytesGoInAsTheyAre) {
  JpegPlan plan = JpegPlan::gray(8, 8);
  plan.marker_fill = 1;
  // The three bytes have neither marker nor length, and no fill byte may be put before them; the
  // fill byte belongs to the DQT that follows.
  plan.extra = {{before_frame(), {0x01, 0x02, 0x03}}};
  BuiltJpeg jpeg = build_jpeg(plan, zero_coefficients(plan));
  const MarkerPos& dqt = jpeg.layout.markers[jpeg.layout.find(marker::DQT)];
  // JFIF, then the three bytes, then the DQT with its fill byte.
  const MarkerPos& jfif = jpeg.layout.markers[jpeg.layout.find(marker::APP0)];
  EXPECT_EQ(dqt.begin, jfif.end + 3);
  EXPECT_EQ(Bytes(jpeg.bytes.begin() + static_cast<long>(jfif.end),
                  jpeg.bytes.begin() + static_cast<long>(dqt.offset)),
            (Bytes{0x01, 0x02, 0x03, 0xFF}));
  // After JFIF the reader expects 0xFF and meets 0x01, so it throws.
  EXPECT_THROW(Reader{jpeg.bytes}, std::runtime_error);
}

}  // namespace
}  // namespace tarnel::testing
