#include <algorithm>
#include <vector>

#include "postproc_fixture.h"

namespace tarnel {
namespace {

using testing::Geometry;
using testing::set_geometry;
using testing::TestDecoder;

// An upsampler that makes rows whose samples all equal the image row number. Like the real one
// it makes max_v_sampling rows per row group and hands on the rest of a group at the next call.
struct FakeUpsampler {
  Upsampler pub;
  int group_row_next;
  int rows_left;
  int next_row;
};
FakeUpsampler* fake_upsampler = nullptr;

void fake_upsample(Decompressor& d, SampleImage, Dimension* input_group, Dimension,
                   SampleArray output, Dimension& output_row, Dimension output_rows_available) {
  FakeUpsampler& u = *fake_upsampler;
  if (u.group_row_next >= d.max_v_sampling) u.group_row_next = 0;
  int n = std::min(
      {d.max_v_sampling - u.group_row_next, u.rows_left, output_rows_available - output_row});
  const int width = d.scaled_width * d.output_color_components;
  for (int i = 0; i < n; ++i) {
    std::fill_n(output[output_row + i], width, static_cast<Sample>(u.next_row++));
  }
  output_row = static_cast<Dimension>(output_row + n);
  u.rows_left -= n;
  u.group_row_next += n;
  if (u.group_row_next >= d.max_v_sampling) ++*input_group;
}

// A quantizer that records the rows it sees and writes row + 100 as the index of every pixel.
struct FakeQuantizer {
  ColorQuantizer pub;
  std::vector<int> rows_seen;
  std::vector<int> counts;
  bool output_given = false;
};
FakeQuantizer* fake_quantizer = nullptr;

void fake_quantize(Decompressor& d, SampleArray source, SampleArray output, int row_total) {
  fake_quantizer->counts.push_back(row_total);
  fake_quantizer->output_given = output != nullptr;
  for (int i = 0; i < row_total; ++i) {
    fake_quantizer->rows_seen.push_back(source[i][0]);
    if (output != nullptr) {
      std::fill_n(output[i], d.scaled_width, static_cast<Sample>(source[i][0] + 100));
    }
  }
}

struct Harness {
  Harness(const Geometry& g, bool image_sized) {
    set_geometry(t, g);
    Decompressor& d = t.d;
    upsampler.pub.upsample_rows = fake_upsample;
    upsampler.group_row_next = d.max_v_sampling;
    upsampler.rows_left = d.scaled_height;
    fake_upsampler = &upsampler;
    d.upsampler = &upsampler.pub;
    quantizer.pub.quantize_rows = fake_quantize;
    fake_quantizer = &quantizer;
    d.color_quantizer = &quantizer.pub;
    create_post_controller(d, image_sized);
    d.memory->realize_arrays(d);
    output.assign(d.scaled_height + 4, std::vector<Sample>(d.scaled_width, 0));
    for (auto& r : output) rows.push_back(r.data());
  }
  ~Harness() {
    fake_upsampler = nullptr;
    fake_quantizer = nullptr;
  }
  void call(Dimension& output_row, Dimension room, bool with_output = true) {
    t.d.post_controller->post_process_rows(t.d, nullptr, &group, 1,
                                           with_output ? rows.data() : nullptr, output_row,
                                           static_cast<Dimension>(output_row + room));
  }
  std::vector<int> first_samples() {
    std::vector<int> v;
    for (auto& r : output) v.push_back(r[0]);
    return v;
  }
  TestDecoder t;
  FakeUpsampler upsampler{};
  FakeQuantizer quantizer{};
  std::vector<std::vector<Sample>> output;
  std::vector<SampleRow> rows;
  Dimension group = 0;
};

Geometry quantized(Geometry g) {
  g.quantize = true;
  return g;
}

TEST(PostController, WithoutQuantizationTheUpsamplerIsTheOperation) {
  Harness h({8, 8, {{2, 2}, {1, 1}, {1, 1}}}, false);
  h.t.d.post_controller->begin_pass(h.t.d, BufferMode::PassThrough);
  EXPECT_EQ(h.t.d.post_controller->post_process_rows, &fake_upsample);
}

TEST(PostController, RefusesModesWithoutTheirBuffer) {
  struct Case {
    bool quantize, image_sized;
    BufferMode mode;
  };
  const Case cases[] = {
      {false, false, BufferMode::SaveAndPass}, {true, false, BufferMode::SaveAndPass},
      {true, false, BufferMode::FromSaved},    {true, true, BufferMode::SaveSource},
      {false, false, BufferMode::SaveSource},
  };
  for (const Case& c : cases) {
    Geometry g{8, 8, {{1, 1}, {1, 1}, {1, 1}}};
    g.quantize = c.quantize;
    Harness h(g, c.image_sized);
    EXPECT_FATAL_TEXT(h.t.d.post_controller->begin_pass(h.t.d, c.mode), Msg::BogusBufferMode,
                      "Bogus buffer control mode");
  }
}

TEST(PostController, OnePassQuantizesAtMostTheRoomOffered) {
  Harness h(quantized({4, 5, {{2, 2}, {1, 1}, {1, 1}}}), false);  // strips of 2 rows
  h.t.d.post_controller->begin_pass(h.t.d, BufferMode::PassThrough);
  Dimension row = 0;
  h.call(row, 1);  // fewer rows than a strip: the upsampler keeps the second for later
  EXPECT_EQ(row, 1);
  EXPECT_EQ(h.group, 0);
  h.call(row, 5);
  EXPECT_EQ(row, 2);
  EXPECT_EQ(h.group, 1);
  h.call(row, 5);
  h.call(row, 5);
  EXPECT_EQ(row, 5);
  EXPECT_EQ(h.quantizer.counts, (std::vector<int>{1, 1, 2, 1}));
  EXPECT_EQ(h.first_samples(), (std::vector<int>{100, 101, 102, 103, 104, 0, 0, 0, 0}));
}

TEST(PostController, TwoPassSavesTheImageThenReplaysItUpToTheLastRow) {
  // Strips of 4 rows; the image's 6 rows end part-way through the second strip.
  Harness h(quantized({3, 6, {{1, 4}, {1, 1}, {1, 1}}}), true);
  Decompressor& d = h.t.d;
  d.post_controller->begin_pass(d, BufferMode::SaveAndPass);
  Dimension row = 0;
  std::vector<int> advances;
  for (int calls = 0; row < d.scaled_height && calls < 20; ++calls) {
    const Dimension before = row;
    h.call(row, 0, false);  // the statistics pass gives no output rows
    advances.push_back(row - before);
  }
  EXPECT_EQ(advances, (std::vector<int>{4, 2}));
  EXPECT_FALSE(h.quantizer.output_given);
  EXPECT_EQ(h.quantizer.rows_seen, (std::vector<int>{0, 1, 2, 3, 4, 5}));

  h.quantizer.rows_seen.clear();
  d.post_controller->begin_pass(d, BufferMode::FromSaved);
  row = 0;
  h.call(row, 3);  // rows 0-2
  h.call(row, 3);  // the rest of the strip: row 3
  h.call(row, 1);  // row 4, then the strip is resumed with room for more than is left
  h.call(row, 4);
  EXPECT_EQ(row, 6);
  EXPECT_EQ(h.quantizer.counts.back(), 1);
  EXPECT_EQ(h.first_samples(), (std::vector<int>{100, 101, 102, 103, 104, 105, 0, 0, 0, 0}));
}

}  // namespace
}  // namespace tarnel
