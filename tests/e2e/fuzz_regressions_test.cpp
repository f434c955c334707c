// Replays every fuzz regression fixture (tests/fuzz_regressions/) through the tarnel binary. A
// fixture is a fuzz input as libFuzzer wrote it: three option bytes (decoded into switches and a
// kernel level exactly as the fuzz target does) followed by the datastream. Whatever the bytes,
// the run must end with status 0, 1 or 2, print no sanitizer report (the debug preset runs the
// sanitizer build) and leave no temporary file behind.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "../../fuzz/fuzz_args.h"
#include "e2e/run_tarnel.h"

namespace tarnel::testing {
namespace {

const std::filesystem::path kFixtureDir =
    std::filesystem::path(TARNEL_SOURCE_DIR) / "tests" / "fuzz_regressions";

std::vector<std::filesystem::path> fixtures() {
  std::vector<std::filesystem::path> files;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(kFixtureDir, ec)) {
    if (entry.is_regular_file() && entry.path().filename() != "README.md") {
      files.push_back(entry.path());
    }
  }
  std::sort(files.begin(), files.end());
  return files;
}

TEST(FuzzRegressions, EveryFixtureEndsCleanly) {
  const std::vector<std::filesystem::path> files = fixtures();
  ASSERT_FALSE(files.empty()) << "no fixtures in " << kFixtureDir << ": nothing would be checked";
  for (const auto& path : files) {
    SCOPED_TRACE(path.filename().string());
    std::vector<uint8_t> bytes = read_file(path);
    ASSERT_GT(bytes.size(), fuzzing::OPTION_BYTES);
    ScratchDir dir;
    std::filesystem::create_directory(dir / "tmp");
    write_file(dir / "in.jpg",
               std::vector<uint8_t>(bytes.begin() + fuzzing::OPTION_BYTES, bytes.end()));
    std::vector<std::string> args = fuzzing::fuzz_switches(bytes[0], bytes[1]);
    args.push_back("in.jpg");
    args.push_back("out");
    std::string tmp = (dir / "tmp").string();
    std::string env = "TMP=" + shell_quote(tmp) + " TEMP=" + shell_quote(tmp);
    if (const char* level = fuzzing::fuzz_kernel_level(bytes[2])) {
      env += std::string(" TARNEL_KERNEL_LEVEL=") + level;
    }
    RunResult r = run_tarnel(args, dir, env);
    EXPECT_TRUE(r.status == 0 || r.status == 1 || r.status == 2) << "status " << r.status;
    EXPECT_EQ(r.error_text.find("runtime error"), std::string::npos) << r.error_text;
    EXPECT_EQ(r.error_text.find("Sanitizer"), std::string::npos) << r.error_text;
    EXPECT_TRUE(std::filesystem::is_empty(dir / "tmp")) << "temporary files left behind";
  }
}

}  // namespace
}  // namespace tarnel::testing
