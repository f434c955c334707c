/*
 * Checks how decoded component planes are brought up to output size before colour conversion. The
 * harness puts an image geometry on a test decoder, builds the upsampler for it and puts a
 * capturing converter behind it, so each test feeds input row groups in and compares the planes
 * the converter received with plainly written references. The converter callback finds its harness
 * through the global capture pointer, so only one harness may be alive at a time. Set-up order
 * matters: geometry, then converter, then upsampler, then begin_pass, and only then calls to run.
 */
#include <algorithm>
#include <vector>

#include "postproc_fixture.h"

namespace tarnel {
namespace {

using testing::capture;
using testing::capture_rows;
using testing::CapturingConverter;
using testing::Geometry;
using testing::Plane;
using testing::Rows;
using testing::set_geometry;
using testing::TestDecoder;

struct Harness {
  explicit Harness(const Geometry& g) {
    set_geometry(t, g);
    if (g.out == ColorSpace::Grayscale) create_color_converter(t.d);  // marks chroma not needed
    converter.pub.convert_rows = capture_rows;
    converter.planes.resize(g.sampling.size());
    capture = &converter;
    // Set after create_color_converter, which installs a converter of its own for grayscale
    // output.
    t.d.color_converter = &converter.pub;
    create_upsampler(t.d);
    t.d.upsampler->begin_pass(t.d);
    // Eight samples are enough for any image width because capture_rows writes only the first
    // sample of an output row. With max_v_sampling 2 there are three row pointers, just enough for
    // the three-row image that is taken in several calls.
    out_rows.assign(t.d.max_v_sampling + 1, std::vector<Sample>(8));
    for (auto& r : out_rows) out_pointers.push_back(r.data());
  }
  ~Harness() { capture = nullptr; }
  ComponentInfo& comp(int ci) { return t.d.components[ci]; }
  // Rows this component supplies per row group. At scale 1/2 with 4x4 luminance, chroma has
  // v_sampling 1 and 8-row blocks against a minimum of 4, giving 1 * 8 / 4 = 2 rows, while
  // luminance gives 4 * 4 / 4 = 4.
  int group_height(int ci) {
    return comp(ci).v_sampling * comp(ci).block_output_size / t.d.min_block_output_size;
  }
  // Runs one call with room for `room` rows, from input row group `group`.
  Dimension run(std::vector<SampleArray>& input, Dimension& group, Dimension output_row, int room) {
    // output_row is this function's own copy and is returned advanced; group is the caller's
    // variable and moves on only when its row group is used up.
    t.d.upsampler->upsample_rows(t.d, input.data(), &group, 1, out_pointers.data(), output_row,
                                 static_cast<Dimension>(output_row + room));
    return output_row;
  }
  TestDecoder t;
  CapturingConverter converter{};
  std::vector<std::vector<Sample>> out_rows;
  std::vector<SampleRow> out_pointers;
};

// One row group of a component: random rows, with the first and last rows repeated as context
// (as at the top and bottom of an image).
Plane group_plane(Harness& h, int ci, testing::SampleNoise& noise) {
  const ComponentInfo& c = h.comp(ci);
  const int rows = h.group_height(ci);
  // Rows are whole blocks wide, so they can be longer than the image: chroma of a 21-wide 4:2:0
  // image has 11 real samples in a 16-sample row. The margin of 1 makes rows -1 and rows reachable
  // through array().
  Plane p(c.width_blocks * c.block_output_size, rows, 1);
  for (auto& s : p.data) s = noise.next();
  p.pointers[0] = p.row(0);
  p.pointers[rows + 1] = p.row(rows - 1);
  // Moving a Plane keeps its row pointers valid, since the sample storage moves along; a copy
  // would still point into the original's samples.
  return p;
}

// Keeps the first width samples of each row, dropping block padding, and widens them to int for
// the references.
Rows to_rows(Plane& p, int width) {
  Rows r;
  for (int i = 0; i < p.rows; ++i) r.emplace_back(p.row(i), p.row(i) + width);
  return r;
}

Rows replicate(const Rows& s, int h, int v) {
  Rows o(s.size() * v, std::vector<int>(s[0].size() * h));
  for (size_t y = 0; y < o.size(); ++y) {
    // Integer division repeats each sample h times across and v times down: with h = 2, the row 10
    // 20 becomes 10 10 20 20.
    for (size_t x = 0; x < o[0].size(); ++x) o[y][x] = s[y / v][x / h];
  }
  return o;
}

// Smooth horizontal doubling written per output sample: 3/4 of the nearest input sample and 1/4
// of its neighbour on that side (the edge sample itself beyond the ends), rounding 1 then 2.
Rows reference_smooth_2x1(const Rows& s) {
  Rows o;
  for (const auto& row : s) {
    const int w = static_cast<int>(row.size());
    std::vector<int> r(2 * w);
    for (int x = 0; x < 2 * w; ++x) {
      const int k = x / 2;
      const int nk = std::clamp(x % 2 == 0 ? k - 1 : k + 1, 0, w - 1);
      r[x] = (3 * row[k] + row[nk] + (x % 2 == 0 ? 1 : 2)) >> 2;
    }
    o.push_back(r);
  }
  return o;
}

// Whole input samples are expanded, so a row can overshoot the output: 11 chroma samples double to
// 22 for a width of 21.
Rows crop(Rows r, int width) {
  for (auto& row : r) row.resize(width);
  return r;
}

// Skip expects a null plane at the converter and Pass the caller's own row pointers. Plain and
// Replicate share one check on repeated samples, and Smooth picks its reference by v.
enum class Kind { Skip, Pass, Plain, Smooth, Replicate };
struct Method {
  Kind kind;
  int h = 1, v = 1;
};

TEST(Upsampler, ChoosesTheMethodPerComponent) {
  const Method pass{Kind::Pass}, skip{Kind::Skip};
  struct Case {
    const char* name;
    Geometry g;
    std::vector<Method> methods;
    bool context;
  };
  auto smooth = [](Geometry g) {
    g.smooth = true;
    return g;
  };
  auto scaled = [](Geometry g, int den) {
    g.scale_denominator = den;
    return g;
  };
  const Geometry g420{21, 16, {{2, 2}, {1, 1}, {1, 1}}};
  // Asking for smoothing does not guarantee it: chroma only 2 samples wide, 4:1:1 and 1x2 sampling
  // all fall back to repetition. Context rows are expected only where some component is smoothed
  // in both directions.
  const Case cases[] = {
      {"4:2:0 smooth", smooth(g420), {pass, {Kind::Smooth, 2, 2}, {Kind::Smooth, 2, 2}}, true},
      {"4:2:0 nosmooth", g420, {pass, {Kind::Plain, 2, 2}, {Kind::Plain, 2, 2}}, false},
      // At 1/8 the IDCT already makes the chroma blocks 2 x 2.
      {"4:2:0 smooth 1/8", scaled(smooth(g420), 8), {pass, pass, pass}, false},
      {"4:2:2 smooth",
       smooth({21, 8, {{2, 1}, {1, 1}, {1, 1}}}),
       {pass, {Kind::Smooth, 2, 1}, {Kind::Smooth, 2, 1}},
       false},
      {"chroma 2 wide",
       smooth({4, 16, {{2, 2}, {1, 1}, {1, 1}}}),
       {pass, {Kind::Plain, 2, 2}, {Kind::Plain, 2, 2}},
       false},
      {"4:1:1",
       smooth({33, 8, {{4, 1}, {1, 1}, {1, 1}}}),
       {pass, {Kind::Replicate, 4, 1}, {Kind::Replicate, 4, 1}},
       false},
      {"vertical 1x2",
       smooth({9, 16, {{1, 2}, {1, 1}, {1, 1}}}),
       {pass, {Kind::Replicate, 1, 2}, {Kind::Replicate, 1, 2}},
       false},
      // 4x4 luminance at 1/2: chroma blocks come out 8 x 8, two rows per row group.
      {"4x4 at 1/2",
       scaled(smooth({37, 32, {{4, 4}, {1, 1}, {1, 1}}}), 2),
       {pass, {Kind::Smooth, 2, 2}, {Kind::Smooth, 2, 2}},
       true},
      {"grayscale",
       [] {
         Geometry g{21, 16, {{2, 2}, {1, 1}, {1, 1}}};
         g.out = ColorSpace::Grayscale;
         g.smooth = true;
         return g;
       }(),
       {pass, skip, skip},
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Harness h(c.g);
    Decompressor& d = h.t.d;
    EXPECT_EQ(d.upsampler->needs_context_rows, c.context);
    testing::SampleNoise noise;
    std::vector<Plane> planes;
    std::vector<SampleArray> input;
    for (int ci = 0; ci < d.component_count; ++ci) planes.push_back(group_plane(h, ci, noise));
    for (auto& p : planes) input.push_back(p.array());
    Dimension group = 0;
    EXPECT_EQ(h.run(input, group, 0, d.max_v_sampling), d.max_v_sampling);
    EXPECT_EQ(group, 1);
    for (int ci = 0; ci < d.component_count; ++ci) {
      SCOPED_TRACE(ci);
      const Method& m = c.methods[ci];
      Rows in = to_rows(planes[ci], h.comp(ci).sampled_width);
      const Rows& got = h.converter.planes[ci];
      switch (m.kind) {
        case Kind::Skip:
          EXPECT_EQ(h.converter.last_input[ci], nullptr);
          break;
        case Kind::Pass:
          EXPECT_EQ(h.converter.last_input[ci], input[ci]);  // the input rows themselves
          break;
        case Kind::Plain:
        case Kind::Replicate:
          EXPECT_EQ(got, crop(replicate(in, m.h, m.v), d.scaled_width));
          break;
        case Kind::Smooth:
          // The 2x2 reference clamps at the top and bottom rows, which matches the repeated edge
          // rows group_plane supplies as context.
          EXPECT_EQ(got,
                    crop(m.v == 2 ? testing::reference_smooth_2x2(in) : reference_smooth_2x1(in),
                         d.scaled_width));
          break;
      }
    }
  }
}

// These cases bypass Harness because its constructor calls create_upsampler itself, and the error
// has to be raised inside the macro.
TEST(Upsampler, RefusesCcir601AndFractionalRatios) {
  {
    TestDecoder t;
    set_geometry(t, {16, 16, {{2, 2}, {1, 1}, {1, 1}}});
    t.d.ccir601_sampling = true;
    EXPECT_FATAL_TEXT(create_upsampler(t.d), Msg::Ccir601NotImplemented,
                      "CCIR601 sampling not implemented yet");
  }
  {
    TestDecoder t;
    set_geometry(t, {24, 8, {{3, 1}, {2, 1}, {2, 1}}});  // 3/2
    EXPECT_FATAL_TEXT(create_upsampler(t.d), Msg::FractionalSamplingNotImplemented,
                      "Fractional sampling not implemented yet");
  }
}

TEST(Upsampler, Smooth2x1WorkedExample) {
  Geometry g{6, 8, {{2, 1}, {1, 1}, {1, 1}}};
  g.smooth = true;
  Harness h(g);
  Plane y(8, 1), c(8, 1);
  std::fill(y.data.begin(), y.data.end(), 0);
  // The five samples after 30 stay zero, so the last output shows whether the edge sample is
  // repeated: (3 * 30 + 30 + 2) >> 2 = 30, whereas using the zero beside it would give 23. The
  // second output is (3 * 10 + 20 + 2) >> 2 = 13.
  std::copy_n(std::vector<Sample>{10, 20, 30}.begin(), 3, c.row(0));
  std::vector<SampleArray> input{y.array(), c.array(), c.array()};
  Dimension group = 0;
  h.run(input, group, 0, 1);
  EXPECT_EQ(h.converter.planes[1][0], (std::vector<int>{10, 13, 17, 23, 27, 30}));
}

TEST(Upsampler, Smooth2x2UsesTheContextRowsAboveAndBelow) {
  Geometry g{27, 16, {{2, 2}, {1, 1}, {1, 1}}};  // chroma 14 wide, odd output width
  g.smooth = true;
  Harness h(g);
  testing::SampleNoise noise;
  Plane y(32, 2), c(16, 3, 0);
  for (auto& s : c.data) s = noise.next();
  std::vector<SampleArray> input{y.array(), c.array() + 1, c.array() + 1};  // row 1, context 0, 2
  Dimension group = 0;
  h.run(input, group, 0, 2);
  // The reference expands all three rows to six; the middle input row accounts for output rows 2
  // and 3, which blend with rows 0 and 2 respectively.
  const Rows full = testing::reference_smooth_2x2(to_rows(c, 14));
  EXPECT_EQ(h.converter.planes[1], crop(Rows(full.begin() + 2, full.begin() + 4), 27));
}

TEST(Upsampler, CallerTakingOneRowAtATimeGetsTheRestFromTheSameGroup) {
  Harness h({5, 3, {{2, 2}, {1, 1}, {1, 1}}});  // 3 output rows: two row groups
  Plane y(16, 4), c(8, 2);
  for (int i = 0; i < 8; ++i) c.row(0)[i] = static_cast<Sample>(10 + i);
  for (int i = 0; i < 8; ++i) c.row(1)[i] = static_cast<Sample>(50 + i);
  std::vector<SampleArray> input{y.array(), c.array(), c.array()};
  Dimension group = 0;
  Dimension row = h.run(input, group, 0, 1);
  EXPECT_EQ(row, 1);
  EXPECT_EQ(group, 0);
  c.row(0)[0] = 99;  // not upsampled again for the second row
  row = h.run(input, group, row, 1);
  EXPECT_EQ(row, 2);
  EXPECT_EQ(group, 1);
  row = h.run(input, group, row, 5);  // the last row group has one real row
  EXPECT_EQ(row, 3);
  EXPECT_EQ(h.run(input, group, row, 5), 3);  // nothing left in the image
  // Three chroma samples double to six and are cut to five. The first two rows come from one
  // group, and the third shows that the second group was read from its own input row.
  const Rows expected{{10, 10, 11, 11, 12}, {10, 10, 11, 11, 12}, {50, 50, 51, 51, 52}};
  EXPECT_EQ(h.converter.planes[1], expected);
}

}  // namespace
}  // namespace tarnel
