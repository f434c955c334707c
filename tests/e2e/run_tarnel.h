// The whole-program test kit: a scratch directory, file helpers, the scan for leftover temporary
// files, and the runner that starts the built tarnel binary and collects what it did. The image
// readers for the files it writes are in e2e/image_files.h.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

namespace tarnel::testing {

struct RunResult {
  int status = -1;         // exit status, or -1 when the process did not exit normally
  std::string error_text;  // everything written to the standard error stream
};

// The whole file; empty when it does not exist.
inline std::vector<uint8_t> read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

inline void write_file(const std::filesystem::path& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
}

// A fresh directory under the system's temporary directory, removed with everything in it when
// the object goes.
class ScratchDir {
 public:
  ScratchDir() {
    std::filesystem::path pattern = std::filesystem::temp_directory_path() / "tarnel-XXXXXX";
    std::vector<char> name(pattern.native().begin(), pattern.native().end());
    name.push_back('\0');
    if (mkdtemp(name.data()) == nullptr) {
      throw std::filesystem::filesystem_error("mkdtemp", pattern,
                                              std::make_error_code(std::errc::io_error));
    }
    path_ = name.data();
  }
  ~ScratchDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::string str() const { return path_.string(); }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

// The names of the backing-store files ("JPG" ... ".TMP") in `dir`.
inline std::vector<std::string> temp_files(const std::filesystem::path& dir) {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(dir, ec)) {
    std::string name = entry.path().filename().string();
    if (name.size() > 7 && name.rfind("JPG", 0) == 0 && name.substr(name.size() - 4) == ".TMP") {
      names.push_back(name);
    }
  }
  return names;
}

// One shell word holding exactly `s`.
inline std::string shell_quote(const std::string& s) {
  std::string out = "'";
  for (char c : s) {
    if (c == '\'') {
      out += "'\\''";
    } else {
      out += c;
    }
  }
  return out + "'";
}

// Runs `tarnel ARGS...` with its working directory in `dir`, no standard input and its standard
// output discarded. `env` is prepended to the command as shell words (VAR=value ...), so its
// values must be quoted by the caller; the rest of the environment is the test process's own, so
// a TARNEL_KERNEL_LEVEL the suite runs under reaches the program too. The program's name
// (argv[0]) is the path of the binary, TARNEL_BINARY.
inline RunResult run_tarnel(const std::vector<std::string>& args, const std::filesystem::path& dir,
                            const std::string& env = "") {
  ScratchDir capture;  // outside `dir`, so that the program sees only its own files there
  std::filesystem::path err = capture / "stderr";
  std::ostringstream cmd;
  cmd << "cd " << shell_quote(dir.string()) << " && " << env << " " << shell_quote(TARNEL_BINARY);
  for (const auto& a : args) cmd << " " << shell_quote(a);
  cmd << " 2>" << shell_quote(err.string()) << " >/dev/null </dev/null";
  int raw = std::system(cmd.str().c_str());
  RunResult r;
  if (raw != -1 && WIFEXITED(raw)) r.status = WEXITSTATUS(raw);
  auto bytes = read_file(err);
  r.error_text.assign(bytes.begin(), bytes.end());
  return r;
}
inline RunResult run_tarnel(const std::vector<std::string>& args, const ScratchDir& dir,
                            const std::string& env = "") {
  return run_tarnel(args, dir.path(), env);
}

}  // namespace tarnel::testing
