// fuzz_cases: turns fuzz inputs into plain datastreams and the switches the fuzz target gives
// them, for whole-program runs outside the fuzzer.
//
//   fuzz_cases INPUT_DIR OUTPUT_DIR
//
// Writes each input's datastream (the bytes after its two option bytes) as OUTPUT_DIR/NAME.jpg and
// prints one line per input, in name order: NAME.jpg, then its switches, separated by tabs.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "../../fuzz/fuzz_args.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: fuzz_cases INPUT_DIR OUTPUT_DIR\n");
    return 1;
  }
  std::filesystem::path input_dir = argv[1], output_dir = argv[2];
  std::vector<std::filesystem::path> inputs;
  for (const auto& entry : std::filesystem::directory_iterator(input_dir)) {
    if (entry.is_regular_file()) inputs.push_back(entry.path());
  }
  std::sort(inputs.begin(), inputs.end());
  std::filesystem::create_directories(output_dir);
  for (const auto& path : inputs) {
    std::ifstream in(path, std::ios::binary);
    std::vector<char> bytes(std::istreambuf_iterator<char>(in), {});
    if (bytes.size() < 2) continue;  // no option bytes: nothing the fuzz target would run
    std::string name = path.filename().string() + ".jpg";
    std::ofstream out(output_dir / name, std::ios::binary);
    out.write(bytes.data() + 2, static_cast<std::streamsize>(bytes.size() - 2));
    if (!out) {
      std::fprintf(stderr, "fuzz_cases: cannot write %s\n", (output_dir / name).c_str());
      return 1;
    }
    std::string line = name;
    for (const std::string& s : tarnel::fuzzing::fuzz_switches(static_cast<uint8_t>(bytes[0]),
                                                               static_cast<uint8_t>(bytes[1]))) {
      line += '\t' + s;
    }
    std::printf("%s\n", line.c_str());
  }
  return 0;
}
