#include "writers/pixel_order.h"

#include <gtest/gtest.h>

#include <vector>

namespace tarnel {
namespace {

// Every routine the processor runs gives the plain byte swap, for every width up to three
// vector steps and their tails, and writes nothing past the row.
TEST(PixelOrder, RgbToBgrAtEveryLevelAndWidth) {
  for (KernelLevel level : {KernelLevel::Scalar, KernelLevel::Sse2, KernelLevel::Avx2Bmi2}) {
    const RgbToBgrRow swap = pixel_order_kernels_for(level).rgb_to_bgr;
    for (int width = 0; width <= 23; ++width) {
      SCOPED_TRACE(::testing::Message()
                   << "level " << static_cast<int>(level) << " width " << width);
      const size_t bytes = 3 * static_cast<size_t>(width);
      std::vector<Sample> in(bytes), out(bytes + 4, 0xEE), expected(bytes + 4, 0xEE);
      for (size_t k = 0; k < bytes; ++k) in[k] = static_cast<Sample>(7 * k + 1);
      for (int x = 0; x < width; ++x) {
        expected[3 * x] = in[3 * x + 2];
        expected[3 * x + 1] = in[3 * x + 1];
        expected[3 * x + 2] = in[3 * x];
      }
      swap(in.data(), out.data(), width);
      EXPECT_EQ(out, expected);
    }
  }
}

}  // namespace
}  // namespace tarnel
