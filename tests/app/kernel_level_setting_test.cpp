#include "app/kernel_level_setting.h"

#include <gtest/gtest.h>

namespace tarnel {
namespace {

// The test process takes TARNEL_KERNEL_LEVEL the way the program does, before any test runs, so
// that one setting caps both the modules the tests create and every tarnel program they start.
const bool level_from_environment = (apply_kernel_level_setting("tarnel_tests"), true);

TEST(KernelLevelSetting, TakesExactlyTheThreeNames) {
  struct Case {
    const char* text;
    bool known;
    KernelLevel level;
  };
  const Case cases[] = {
      {"scalar", true, KernelLevel::Scalar},
      {"sse2", true, KernelLevel::Sse2},
      {"avx2-bmi2", true, KernelLevel::Avx2Bmi2},
      {"avx2", false, {}},
      {"SSE2", false, {}},
      {"scalar ", false, {}},
      {"", false, {}},
      {"plain", false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    KernelLevel level = KernelLevel::Sse2;
    EXPECT_EQ(parse_kernel_level(c.text, level), c.known);
    EXPECT_EQ(level, c.known ? c.level : KernelLevel::Sse2);  // untouched when refused
  }
}

}  // namespace
}  // namespace tarnel
