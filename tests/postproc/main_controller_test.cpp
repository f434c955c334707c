#include <algorithm>
#include <vector>

#include "postproc_fixture.h"

namespace tarnel {
namespace {

using testing::Geometry;
using testing::set_geometry;
using testing::TestDecoder;

// The sample at (row, column) of component ci. Samples 0 to 2 of a row tell its row number and
// component, so that the rows handed on can be identified.
Sample sample_at(int ci, int row, int col) {
  if (col == 0) return static_cast<Sample>(row & 255);
  if (col == 1) return static_cast<Sample>(row >> 8);
  if (col == 2) return static_cast<Sample>(ci);
  return static_cast<Sample>((row * 37 + col * 11 + ci * 101) & 255);
}

int row_of(const Sample* row, int ci) {
  EXPECT_EQ(row[2], ci);
  return row[0] | row[1] << 8;
}

// A coefficient controller that writes block rows of known samples through the rows it is
// given, and can be made to suspend on every other call.
struct FakeCoef {
  CoefController pub;
  int block_rows = 0;
  int calls = 0;
  bool suspend_alternately = false;
};
FakeCoef* fake_coef = nullptr;

int fake_decode(Decompressor& d, SampleImage output) {
  FakeCoef& f = *fake_coef;
  if (f.suspend_alternately && f.calls++ % 2 == 0) return 0;
  for (int ci = 0; ci < d.component_count; ++ci) {
    const ComponentInfo& c = d.components[ci];
    const int h = c.v_sampling * c.block_output_size;
    const int width = c.width_blocks * c.block_output_size;
    for (int i = 0; i < h; ++i) {
      for (int col = 0; col < width; ++col)
        output[ci][i][col] = sample_at(ci, f.block_rows * h + i, col);
    }
  }
  ++f.block_rows;
  return 1;
}

// A post-processing controller that records, per row group handed on and per component, the
// row numbers of the group's rows (with one context row above and below in context mode); one
// output row per row group, as far as the room allows.
struct FakePost {
  PostController pub;
  std::vector<std::vector<std::vector<int>>> groups;
  int saved_calls = 0;
};
FakePost* fake_post = nullptr;

void fake_post_rows(Decompressor& d, SampleImage input, Dimension* input_group,
                    Dimension input_groups_available, SampleArray, Dimension& output_row,
                    Dimension output_rows_available) {
  if (input == nullptr) {
    EXPECT_EQ(input_group, nullptr);
    EXPECT_EQ(input_groups_available, 0);
    ++fake_post->saved_calls;
    ++output_row;
    return;
  }
  while (*input_group < input_groups_available && output_row < output_rows_available) {
    std::vector<std::vector<int>> group;
    for (int ci = 0; ci < d.component_count; ++ci) {
      const ComponentInfo& c = d.components[ci];
      const int r = c.v_sampling * c.block_output_size / d.min_block_output_size;
      std::vector<int> rows;
      const int margin = d.upsampler->needs_context_rows ? 1 : 0;
      for (int k = -margin; k < r + margin; ++k) {
        rows.push_back(row_of(input[ci][*input_group * r + k], ci));
      }
      group.push_back(rows);
    }
    fake_post->groups.push_back(group);
    ++*input_group;
    ++output_row;
  }
}

struct FakeUpsampler {
  Upsampler pub;
};

struct Harness {
  Harness(const Geometry& g, bool context) {
    set_geometry(t, g);
    Decompressor& d = t.d;
    upsampler.pub.needs_context_rows = context;
    d.upsampler = &upsampler.pub;
    coef.pub.decode_rows = fake_decode;
    fake_coef = &coef;
    d.coef_controller = &coef.pub;
    post.pub.post_process_rows = fake_post_rows;
    fake_post = &post;
    d.post_controller = &post.pub;
  }
  ~Harness() {
    fake_coef = nullptr;
    fake_post = nullptr;
  }
  int r(int ci) {
    const ComponentInfo& c = t.d.components[ci];
    return c.v_sampling * c.block_output_size / t.d.min_block_output_size;
  }
  // Calls deliver_rows with `room` rows each time until `groups` row groups are handed on.
  void drive(size_t groups, int room) {
    Dimension row = 0;
    for (int calls = 0; post.groups.size() < groups && calls < 10000; ++calls) {
      const size_t before = post.groups.size();
      t.d.main_controller->deliver_rows(t.d, nullptr, row, static_cast<Dimension>(row + room));
      EXPECT_LE(post.groups.size() - before, static_cast<size_t>(room));
    }
  }
  TestDecoder t;
  FakeUpsampler upsampler{};
  FakeCoef coef{};
  FakePost post{};
};

Geometry scaled(Geometry g, int den) {
  g.scale_denominator = den;
  return g;
}

TEST(MainController, ContextRowsAreTheTrueNeighboursAcrossBlockRowsAndEdges) {
  const auto g420 = [](int height) { return Geometry{24, height, {{2, 2}, {1, 1}, {1, 1}}}; };
  const Geometry cases[] = {
      g420(17),  // two block rows, one real row in the second
      g420(16),  // a single block row, exactly full
      g420(8),   // a single block row, half full
      g420(1),
      g420(32),
      g420(40),
      g420(50),
      scaled({40, 70, {{4, 4}, {1, 1}, {1, 1}}}, 2),  // M = 4, two rows per chroma row group
      scaled(g420(45), 4),                            // M = 2
  };
  for (const Geometry& g : cases) {
    for (int room : {1, 1000}) {
      for (bool suspend : {false, true}) {
        SCOPED_TRACE(::testing::Message() << "height " << g.height << " 1/" << g.scale_denominator
                                          << " room " << room << " suspend " << suspend);
        Harness h(g, true);
        Decompressor& d = h.t.d;
        h.coef.suspend_alternately = suspend;
        create_main_controller(d, false);
        d.main_controller->begin_pass(d, BufferMode::PassThrough);
        const ComponentInfo& y = d.components[0];
        const size_t groups = ceil_divide(y.sampled_height, h.r(0));
        h.drive(groups, room);
        ASSERT_EQ(h.post.groups.size(), groups);
        EXPECT_EQ(h.coef.block_rows, d.total_block_rows);
        for (size_t k = 0; k < groups; ++k) {
          for (int ci = 0; ci < d.component_count; ++ci) {
            const int r = h.r(ci);
            std::vector<int> expected;
            for (int i = -1; i <= r; ++i) {
              const int row = static_cast<int>(k) * r + i;
              expected.push_back(std::clamp(row, 0, d.components[ci].sampled_height - 1));
            }
            EXPECT_EQ(h.post.groups[k][ci], expected) << "group " << k << " component " << ci;
          }
        }
      }
    }
  }
}

TEST(MainController, SeventeenRowsAtTwoByTwoEndWithOneRowGroup) {
  Harness h({16, 17, {{2, 2}, {1, 1}, {1, 1}}}, true);
  create_main_controller(h.t.d, false);
  h.t.d.main_controller->begin_pass(h.t.d, BufferMode::PassThrough);
  h.drive(9, 1000);
  ASSERT_EQ(h.post.groups.size(), 9u);  // 8 in the first block row, 1 in the second
  // Row 16 is the only real row of the second block row: it is its own lower context and
  // fills the rest of the group.
  EXPECT_EQ(h.post.groups[8][0], (std::vector<int>{15, 16, 16, 16}));
  EXPECT_EQ(h.post.groups[8][1], (std::vector<int>{7, 8, 8}));
}

TEST(MainController, SimpleModeHandsOnWholeBlockRowsWithoutContext) {
  for (int room : {1, 1000}) {
    Harness h({16, 40, {{2, 2}, {1, 1}, {1, 1}}}, false);
    create_main_controller(h.t.d, false);
    h.t.d.main_controller->begin_pass(h.t.d, BufferMode::PassThrough);
    h.coef.suspend_alternately = true;
    h.drive(24, room);  // 3 block rows of 8 row groups
    ASSERT_EQ(h.post.groups.size(), 24u);
    EXPECT_EQ(h.coef.block_rows, 3);
    for (int k = 0; k < 24; ++k) {
      EXPECT_EQ(h.post.groups[k][0], (std::vector<int>{2 * k, 2 * k + 1}));
      EXPECT_EQ(h.post.groups[k][1], (std::vector<int>{k}));
    }
  }
}

TEST(MainController, SavedPassHandsNoInputToThePostController) {
  Harness h({16, 16, {{1, 1}}, ColorSpace::Grayscale, ColorSpace::Grayscale}, false);
  create_main_controller(h.t.d, false);
  h.t.d.main_controller->begin_pass(h.t.d, BufferMode::FromSaved);
  Dimension row = 3;
  h.t.d.main_controller->deliver_rows(h.t.d, nullptr, row, 10);
  EXPECT_EQ(h.post.saved_calls, 1);
  EXPECT_EQ(row, 4);
  EXPECT_EQ(h.coef.block_rows, 0);
}

TEST(MainController, RefusesWholeImageBuffersOtherModesAndContextAtOneEighth) {
  {
    Harness h({16, 16, {{2, 2}, {1, 1}, {1, 1}}}, false);
    EXPECT_FATAL_TEXT(create_main_controller(h.t.d, true), Msg::BogusBufferMode,
                      "Bogus buffer control mode");
  }
  {
    Harness h({16, 16, {{2, 2}, {1, 1}, {1, 1}}}, true);
    create_main_controller(h.t.d, false);
    EXPECT_FATAL_TEXT(h.t.d.main_controller->begin_pass(h.t.d, BufferMode::SaveAndPass),
                      Msg::BogusBufferMode, "Bogus buffer control mode");
  }
  {
    Harness h(scaled({16, 16, {{2, 2}, {1, 1}, {1, 1}}}, 8), true);
    EXPECT_FATAL_TEXT(create_main_controller(h.t.d, false), Msg::NotImplemented,
                      "Not implemented yet");
  }
}

// The real smooth upsampler behind the controller: every upsampled chroma plane equals the
// whole-image filter, whose edges repeat the first and last rows.
TEST(MainController, WithTheSmoothUpsamplerMatchesTheWholeImageFilter) {
  for (int height : {17, 40, 16}) {
    for (int room : {1, 2}) {
      SCOPED_TRACE(::testing::Message() << "height " << height << " room " << room);
      Geometry g{27, height, {{2, 2}, {1, 1}, {1, 1}}};
      g.smooth = true;
      Harness h(g, false);
      Decompressor& d = h.t.d;
      testing::CapturingConverter converter{};
      converter.pub.convert_rows = testing::capture_rows;
      converter.planes.resize(3);
      testing::capture = &converter;
      d.color_converter = &converter.pub;
      create_upsampler(d);
      ASSERT_TRUE(d.upsampler->needs_context_rows);
      create_post_controller(d, false);
      create_main_controller(d, false);
      d.upsampler->begin_pass(d);
      d.post_controller->begin_pass(d, BufferMode::PassThrough);
      d.main_controller->begin_pass(d, BufferMode::PassThrough);
      std::vector<std::vector<Sample>> out(d.scaled_height, std::vector<Sample>(3 * 27));
      std::vector<SampleRow> rows;
      for (auto& r : out) rows.push_back(r.data());
      Dimension row = 0;
      for (int calls = 0; row < d.scaled_height && calls < 1000; ++calls) {
        d.main_controller->deliver_rows(d, rows.data(), row, static_cast<Dimension>(row + room));
      }
      ASSERT_EQ(row, d.scaled_height);
      for (int ci = 0; ci < 3; ++ci) {
        const ComponentInfo& c = d.components[ci];
        testing::Rows plane(c.sampled_height, std::vector<int>(c.sampled_width));
        for (int i = 0; i < c.sampled_height; ++i) {
          for (int j = 0; j < c.sampled_width; ++j) plane[i][j] = sample_at(ci, i, j);
        }
        testing::Rows expected = ci == 0 ? plane : testing::reference_smooth_2x2(plane);
        expected.resize(d.scaled_height);
        for (auto& r : expected) r.resize(d.scaled_width);
        EXPECT_EQ(converter.planes[ci], expected) << "component " << ci;
      }
      testing::capture = nullptr;
    }
  }
}

}  // namespace
}  // namespace tarnel
