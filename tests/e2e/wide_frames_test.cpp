// Whole-program runs over images whose buffers exceed 64 KB: multi-scan frames with block rows of
// 512 blocks and more, tall images with row tables of more than 8189 entries, and output rows
// longer than 65512 bytes. Each must decode exactly as the model says under the default budget,
// under a budget that pages every whole-image buffer and under one that keeps them all in memory,
// and leave no temporary file behind.
#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <string>
#include <vector>

#include "e2e/output_files.h"
#include "e2e/reference_pipeline.h"
#include "e2e/run_tarnel.h"
#include "jpeg_builder.h"

namespace tarnel::testing {
namespace wide_frames {
namespace {

struct Outcome {
  RunResult run;
  Bytes file;          // the output file, empty when none was written
  bool paged = false;  // a temporary file was opened
  bool tmp_clean = true;
};

// Runs `tarnel -verbose SWITCHES in.jpg out` with the temporary files in a directory of its own.
Outcome decode(const Bytes& jpeg, std::vector<std::string> switches) {
  ScratchDir dir;
  std::filesystem::path tmp = dir / "tmp";
  std::filesystem::create_directory(tmp);
  write_file(dir / "in.jpg", jpeg);
  switches.insert(switches.begin(), "-verbose");
  switches.push_back("in.jpg");
  switches.push_back("out");
  Outcome r;
  r.run = run_tarnel(switches, dir, "TMP=" + shell_quote(tmp.string()));
  if (std::filesystem::exists(dir / "out")) r.file = read_file(dir / "out");
  r.paged = r.run.error_text.find("Opened temporary file") != std::string::npos;
  r.tmp_clean = std::filesystem::is_empty(tmp);
  return r;
}

// The three budgets every image is decoded under; `paged` is whether the whole-image buffers
// must go to a temporary file (unknown for the default budget, which depends on the image).
struct Budget {
  const char* name;
  std::vector<std::string> switches;
  int paged;  // 1 yes, 0 no, -1 either
};
const Budget kBudgets[] = {
    {"default budget", {}, -1},
    {"-maxmemory 1", {"-maxmemory", "1"}, 1},
    {"-maxmemory 100m", {"-maxmemory", "100m"}, 0},
};

// Decodes `jpeg` under every budget and hands each successful output file to `check`.
template <typename Check>
void decode_under_every_budget(const Bytes& jpeg, const std::vector<std::string>& switches,
                               Check check) {
  for (const Budget& budget : kBudgets) {
    SCOPED_TRACE(budget.name);
    std::vector<std::string> args = budget.switches;
    args.insert(args.end(), switches.begin(), switches.end());
    Outcome r = decode(jpeg, args);
    ASSERT_EQ(r.run.status, 0) << r.run.error_text;
    EXPECT_EQ(r.run.error_text.find("Corrupt"), std::string::npos) << r.run.error_text;
    if (budget.paged >= 0) {
      EXPECT_EQ(r.paged, budget.paged == 1) << r.run.error_text;
    }
    EXPECT_TRUE(r.tmp_clean) << "temporary files left behind";
    check(r.file);
  }
}

JpegPlan progressive(JpegPlan plan) {
  make_progressive(plan);
  return plan;
}

struct FrameCase {
  const char* name;
  JpegPlan plan;
};

std::vector<FrameCase> frame_cases() {
  std::vector<FrameCase> cases;
  // Luminance block rows of 1026, 513 and 512 blocks (131328, 65664 and 65536 bytes).
  cases.push_back({"progressive 4:2:0 8200 x 16", progressive(JpegPlan::color(8200, 16))});
  cases.push_back(
      {"progressive 4:4:4 4100 x 40", progressive(JpegPlan::color(4100, 40, Sampling::s444))});
  JpegPlan restarts = progressive(JpegPlan::color(4096, 32, Sampling::s422));
  restarts.restart_interval = 7;
  cases.push_back({"progressive 4:2:2 4096 x 32, restarts", restarts});
  JpegPlan three_scans = JpegPlan::color(6000, 8);
  three_scans.scans = {scan({0}), scan({1}), scan({2})};
  cases.push_back({"sequential in 3 scans 6000 x 8", three_scans});
  // Row tables of 20000, 9000 and 8190 entries in the whole-image buffers.
  cases.push_back({"gray 1 x 20000", JpegPlan::gray(1, 20000)});
  cases.push_back({"progressive gray 16 x 9000", progressive(JpegPlan::gray(16, 9000))});
  cases.push_back({"gray 1 x 8190", JpegPlan::gray(1, 8190)});
  cases.push_back({"gray 32 x 8190", JpegPlan::gray(32, 8190)});
  // BMP rows of 65532 bytes.
  cases.push_back({"4:4:4 21844 x 8", JpegPlan::color(21844, 8, Sampling::s444)});
  return cases;
}

TEST(WideFrames, BmpOutputMatchesTheModel) {
  for (const FrameCase& c : frame_cases()) {
    SCOPED_TRACE(c.name);
    Coefficients coefs = pattern_coefficients(c.plan, 7);
    Bytes jpeg = build_jpeg(c.plan, coefs).bytes;
    const e2e::ReferenceImage want =
        e2e::reference_output(c.plan, expected_coefficients_after(c.plan, coefs), {});
    decode_under_every_budget(jpeg, {}, [&](const Bytes& file) {
      e2e::ReferenceImage got = e2e::read_bmp_pixels(file);
      ASSERT_EQ(got.width, want.width);
      ASSERT_EQ(got.height, want.height);
      ASSERT_EQ(got.channels, want.channels);
      EXPECT_TRUE(got.samples == want.samples);
    });
  }
}

// The longest true-colour rows the output allows: 21845 pixels, 65535 bytes per Targa row (in
// three scans, so that there is a whole-image buffer to page).
TEST(WideFrames, TargaRowsOfAlmost64KB) {
  JpegPlan plan = JpegPlan::color(21845, 16, Sampling::s444);
  plan.scans = {scan({0}), scan({1}), scan({2})};
  Coefficients coefs = pattern_coefficients(plan, 11);
  Bytes jpeg = build_jpeg(plan, coefs).bytes;
  e2e::ReferenceImage img =
      e2e::reference_output(plan, expected_coefficients_after(plan, coefs), {});
  // Header: true colour, 21845 x 16, 24 bits, rows top down; then blue, green, red.
  Bytes want = {0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x55, 0x55, 16, 0, 24, 0x20};
  for (size_t i = 0; i < img.samples.size(); i += 3) {
    want.insert(want.end(), {img.samples[i + 2], img.samples[i + 1], img.samples[i]});
  }
  decode_under_every_budget(jpeg, {"-targa"},
                            [&](const Bytes& file) { EXPECT_TRUE(file == want); });

  // The BMP row of the same image would pad to 65536 bytes, which is still refused.
  Outcome bmp = decode(jpeg, {});
  EXPECT_EQ(bmp.run.status, 1);
  EXPECT_NE(bmp.run.error_text.find("Image too wide for this implementation\n"), std::string::npos)
      << bmp.run.error_text;
  EXPECT_TRUE(bmp.file.empty());
}

// Colour GIF goes through the two-pass quantizer, its whole-image buffer and its error row.
// Every colour of these images is the centre of its histogram cell, so the palette holds the
// colours themselves and dithering has no error to spread: the GIF shows the exact colours.
// Chroma is one flat value and luminance changes per block, so upsampling creates no colour.
TEST(WideFrames, GifOutputOfTallAndWideImages) {
  auto cell_centre = [](const std::array<uint8_t, 3>& c) {
    return c[0] % 8 == 4 && c[1] % 4 == 2 && c[2] % 8 == 4;
  };
  // The chroma values (as offsets from 128) with the most luminance values giving a cell centre.
  int best_cb = 0, best_cr = 0;
  std::vector<int> lumas;
  for (int cb = -40; cb <= 40; ++cb) {
    for (int cr = -40; cr <= 40; ++cr) {
      std::vector<int> found;
      for (int y = -100; y <= 100; ++y) {
        if (cell_centre(outputs::ycc_to_rgb(128 + y, 128 + cb, 128 + cr))) found.push_back(y);
      }
      if (found.size() > lumas.size()) lumas = found, best_cb = cb, best_cr = cr;
    }
  }
  ASSERT_GE(lumas.size(), 3u);
  const size_t n = lumas.size();
  auto dc = [&](int c, int bx, int by) {
    if (c == 1) return best_cb;
    if (c == 2) return best_cr;
    return lumas[static_cast<size_t>(bx * 5 + by) % n];
  };
  // A row table of 8189 entries (4:2:0, 1 pixel wide) and an error row of 66012 bytes.
  const std::pair<int, int> sizes[] = {{1, 8189}, {11000, 8}};
  for (const auto& [width, height] : sizes) {
    SCOPED_TRACE(std::to_string(width) + " x " + std::to_string(height));
    // With q = 8 a DC value d decodes to exactly 128 + d.
    outputs::DcImage img = outputs::make_dc_image(JpegPlan::color(width, height), 8, dc);
    outputs::Picture want{width, height, 3, {}};
    for (int y = 0; y < height; ++y) {
      for (int x = 0; x < width; ++x) {
        auto rgb = outputs::ycc_to_rgb(128 + dc(0, x / 8, y / 8), 128 + best_cb, 128 + best_cr);
        want.samples.insert(want.samples.end(), rgb.begin(), rgb.end());
      }
    }
    decode_under_every_budget(img.bytes, {"-gif"}, [&](const Bytes& file) {
      outputs::GifFile g = outputs::read_gif(file);
      EXPECT_TRUE(outputs::same_picture(outputs::gif_colors(g), want));
    });
  }
}

}  // namespace
}  // namespace wide_frames
}  // namespace tarnel::testing
