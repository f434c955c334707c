#include <vector>

#include "postproc_fixture.h"

namespace tarnel {
namespace {

using testing::Geometry;
using testing::Plane;
using testing::set_geometry;
using testing::TestDecoder;

constexpr Sample UNTOUCHED = 0xA5;

struct Result {
  std::vector<Sample> pixels;  // scaled_height + 2 rows; the last two must stay untouched
  Dimension groups_used;
  int calls;
};

// Upsamples and converts a whole image of random samples, offering `room` rows per call.
Result run(const Geometry& g, bool merged, int room) {
  TestDecoder t;
  set_geometry(t, g);
  Decompressor& d = t.d;
  EXPECT_EQ(merged_upsampling_possible(d), true);
  if (merged) {
    create_merged_upsampler(d);
  } else {
    create_color_converter(d);
    create_upsampler(d);
    d.color_converter->begin_pass(d);
  }
  d.upsampler->begin_pass(d);
  testing::SampleNoise noise;
  std::vector<Plane> planes;
  std::vector<SampleArray> input;
  const int groups = ceil_divide(d.scaled_height, d.max_v_sampling);
  for (int ci = 0; ci < 3; ++ci) {
    const ComponentInfo& c = d.components[ci];
    planes.emplace_back(c.width_blocks * c.block_output_size, groups * c.v_sampling);
    for (auto& s : planes.back().data) s = noise.next();
  }
  planes[1].data[0] = 255, planes[2].data[0] = 0;  // both clamps at the first pixel
  for (auto& p : planes) input.push_back(p.array());

  const int row_samples = d.scaled_width * 3;
  Result r{std::vector<Sample>((d.scaled_height + 2) * row_samples, UNTOUCHED), 0, 0};
  std::vector<SampleRow> rows;
  for (int i = 0; i < d.scaled_height + 2; ++i) rows.push_back(&r.pixels[i * row_samples]);
  Dimension out = 0;
  while (out < d.scaled_height && r.calls < 1000) {
    d.upsampler->upsample_rows(d, input.data(), &r.groups_used, static_cast<Dimension>(groups),
                               rows.data(), out, static_cast<Dimension>(out + room));
    ++r.calls;
  }
  EXPECT_EQ(out, d.scaled_height);
  return r;
}

TEST(MergedUpsampler, EqualsTheSeparateUpsamplerAndConverterPixelForPixel) {
  struct Case {
    int width, height, v;
  };
  // 70 and 67 end with a vector step that overlaps the one before.
  const Case cases[] = {{32, 16, 2}, {33, 17, 2}, {31, 2, 2}, {1, 1, 2}, {70, 6, 2},
                        {67, 5, 2},  {32, 8, 1},  {33, 9, 1}, {3, 1, 1}, {67, 3, 1}};
  for (const Case& c : cases) {
    const Geometry g{c.width, c.height, {{2, c.v}, {1, 1}, {1, 1}}};
    for (int room : {1, 2}) {
      SCOPED_TRACE(::testing::Message()
                   << c.width << "x" << c.height << " v" << c.v << " room " << room);
      const Result merged = run(g, true, room);
      const Result separate = run(g, false, room);
      EXPECT_EQ(merged.pixels, separate.pixels);
      EXPECT_EQ(merged.groups_used, separate.groups_used);
      // The rows after the image stay untouched: an odd height's held row is never delivered.
      const size_t image = static_cast<size_t>(c.width) * 3 * c.height;
      EXPECT_EQ(std::vector<Sample>(merged.pixels.begin() + image, merged.pixels.end()),
                std::vector<Sample>(merged.pixels.size() - image, UNTOUCHED));
    }
  }
}

TEST(MergedUpsampler, OneRowAtATimeAlternatesBetweenComputingAndTheHeldRow) {
  const Geometry g{10, 5, {{2, 2}, {1, 1}, {1, 1}}};
  const Result one = run(g, true, 1);
  const Result two = run(g, true, 2);
  EXPECT_EQ(one.pixels, two.pixels);
  EXPECT_EQ(one.calls, 5);
  EXPECT_EQ(two.calls, 3);
  // Two row groups are used up; the third keeps its second row held back.
  EXPECT_EQ(one.groups_used, 2);
  EXPECT_EQ(two.groups_used, 2);
}

}  // namespace
}  // namespace tarnel
