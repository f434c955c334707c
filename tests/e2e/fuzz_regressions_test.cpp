// Replays every input that fuzzing once found faulty through the tarnel binary. A fixture is a fuzz
// input as libFuzzer wrote it: two option bytes (decoded into switches exactly as the fuzz target
// does) followed by the datastream. Whatever the bytes, the run must end with status 0, 1 or 2,
// print no sanitizer report (the debug preset runs the sanitizer build) and leave no temporary
// file behind.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "../../fuzz/fuzz_args.h"
#include "e2e/run_tarnel.h"

namespace tarnel::testing {
namespace {

std::vector<std::filesystem::path> fixtures() {
  std::vector<std::filesystem::path> files;
  std::filesystem::path dir =
      std::filesystem::path(TARNEL_SOURCE_DIR) / "tests" / "fuzz_regressions";
  if (!std::filesystem::is_directory(dir)) return files;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    if (entry.is_regular_file() && entry.path().filename() != "README.md") {
      files.push_back(entry.path());
    }
  }
  std::sort(files.begin(), files.end());
  return files;
}

TEST(FuzzRegressions, EveryFixtureEndsCleanly) {
  for (const auto& path : fixtures()) {
    SCOPED_TRACE(path.filename().string());
    std::vector<uint8_t> bytes = read_file(path);
    ASSERT_GE(bytes.size(), 2u);
    ScratchDir dir;
    std::filesystem::create_directory(dir / "tmp");
    write_file(dir / "in.jpg", std::vector<uint8_t>(bytes.begin() + 2, bytes.end()));
    std::vector<std::string> args = fuzzing::fuzz_switches(bytes[0], bytes[1]);
    args.push_back("in.jpg");
    args.push_back("out");
    std::string tmp = (dir / "tmp").string();
    RunResult r = run_tarnel(args, dir, "TMP=" + shell_quote(tmp) + " TEMP=" + shell_quote(tmp));
    EXPECT_TRUE(r.status == 0 || r.status == 1 || r.status == 2) << "status " << r.status;
    EXPECT_EQ(r.error_text.find("runtime error"), std::string::npos) << r.error_text;
    EXPECT_EQ(r.error_text.find("Sanitizer"), std::string::npos) << r.error_text;
    EXPECT_TRUE(std::filesystem::is_empty(dir / "tmp")) << "temporary files left behind";
  }
}

}  // namespace
}  // namespace tarnel::testing
