// The program at every kernel level: TARNEL_KERNEL_LEVEL is read by the program itself, every
// level this processor runs writes the same bytes for the paths whose kernels differ by level,
// and an unknown value stops the run before any file is touched.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/cpu_features.h"
#include "e2e/run_tarnel.h"
#include "jpeg_builder.h"

namespace tarnel::testing {
namespace {

const char* level_name(KernelLevel l) {
  return l == KernelLevel::Avx2Bmi2 ? "avx2-bmi2" : l == KernelLevel::Sse2 ? "sse2" : "scalar";
}

TEST(KernelLevels, EveryLevelWritesTheSameFiles) {
  // Photo-like content (long runs of codes for the fast Huffman loops), odd sizes (vector tails),
  // smooth 2:1 and 2:2 upsampling, merged upsampling, every IDCT and scale, each writer, and both
  // quantizers.
  JpegPlan p420 = JpegPlan::color(77, 35, Sampling::s420);
  JpegPlan p422 = JpegPlan::color(70, 19, Sampling::s422);
  p422.restart_interval = 3;
  JpegPlan progressive = JpegPlan::color(41, 29, Sampling::s420);
  make_progressive(progressive);
  ScratchDir dir;
  write_file(dir / "420.jpg",
             build_jpeg(p420, synthetic_image(77, 35, 3), ColorTransform::RgbToYcbcr).bytes);
  write_file(dir / "422.jpg",
             build_jpeg(p422, synthetic_image(70, 19, 3), ColorTransform::RgbToYcbcr).bytes);
  write_file(dir / "prog.jpg",
             build_jpeg(progressive, synthetic_image(41, 29, 3), ColorTransform::RgbToYcbcr).bytes);
  const std::vector<std::vector<std::string>> runs = {
      {"420.jpg"},
      {"-nosmooth", "420.jpg"},
      {"-dct", "fast", "-targa", "422.jpg"},
      {"-dct", "float", "-nosmooth", "-os2", "422.jpg"},
      {"-scale", "1/2", "420.jpg"},
      {"-scale", "1/4", "-grayscale", "-gif", "422.jpg"},
      {"-gif", "420.jpg"},
      {"-gif", "-onepass", "-dither", "ordered", "prog.jpg"},
      {"-colors", "40", "-dither", "none", "422.jpg"},
      {"-maxmemory", "1", "prog.jpg"},
  };
  std::vector<KernelLevel> levels;
  for (KernelLevel l : {KernelLevel::Scalar, KernelLevel::Sse2, KernelLevel::Avx2Bmi2}) {
    if (l <= detected_kernel_level()) levels.push_back(l);
  }
  for (const auto& run : runs) {
    std::string label;
    for (const auto& a : run) label += a + " ";
    std::vector<uint8_t> plain;
    for (KernelLevel level : levels) {
      SCOPED_TRACE(label + "at " + level_name(level));
      std::vector<std::string> args = run;
      args.push_back("out");
      RunResult r = run_tarnel(args, dir, std::string("TARNEL_KERNEL_LEVEL=") + level_name(level));
      ASSERT_EQ(r.status, 0) << r.error_text;
      std::vector<uint8_t> out = read_file(dir / "out");
      ASSERT_FALSE(out.empty());
      if (level == KernelLevel::Scalar) {
        plain = out;
      } else {
        EXPECT_TRUE(out == plain) << "differs from the plain code's file";
      }
    }
  }
}

TEST(KernelLevels, UnknownValueStopsBeforeAnyFileIsOpened) {
  ScratchDir dir;
  write_file(
      dir / "in.jpg",
      build_jpeg(JpegPlan::gray(8, 8), synthetic_image(8, 8, 1), ColorTransform::None).bytes);
  for (const char* value : {"avx2", "SCALAR", "3"}) {
    SCOPED_TRACE(value);
    RunResult r = run_tarnel({"in.jpg", "out.bmp"}, dir,
                             std::string("TARNEL_KERNEL_LEVEL=") + shell_quote(value));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.error_text, std::string(TARNEL_BINARY) +
                                ": TARNEL_KERNEL_LEVEL must be scalar, sse2 or avx2-bmi2\n");
    EXPECT_FALSE(std::filesystem::exists(dir / "out.bmp"));
  }
  // Empty is the same as unset.
  RunResult r = run_tarnel({"in.jpg", "out.bmp"}, dir, "TARNEL_KERNEL_LEVEL=");
  EXPECT_EQ(r.status, 0) << r.error_text;
}

}  // namespace
}  // namespace tarnel::testing
