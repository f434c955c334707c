// Runs the built tarnel binary in a scratch directory and collects what it did.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace tarnel::testing {

struct RunResult {
  int status = -1;         // exit status, or -1 when the process did not exit normally
  std::string error_text;  // everything written to the standard error stream
};

inline std::vector<uint8_t> read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

inline void write_file(const std::filesystem::path& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
}

// A fresh directory under the system's temporary directory, removed with the object.
class ScratchDir {
 public:
  ScratchDir() {
    std::filesystem::path pattern = std::filesystem::temp_directory_path() / "tarnel-XXXXXX";
    std::vector<char> name(pattern.native().begin(), pattern.native().end());
    name.push_back('\0');
    path_ = mkdtemp(name.data());
  }
  ~ScratchDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

inline std::string shell_quote(const std::string& s) {
  std::ostringstream out;
  out << "'";
  for (char c : s) {
    if (c == '\'') {
      out << "'\\''";
    } else {
      out << c;
    }
  }
  out << "'";
  return out.str();
}

// Runs `tarnel ARGS...` with its working directory in `dir` and `env` prepended (VAR=value ...).
inline RunResult run_tarnel(const std::vector<std::string>& args, const ScratchDir& dir,
                            const std::string& env = "") {
  std::filesystem::path err = dir / ".stderr";
  std::ostringstream cmd;
  cmd << "cd " << shell_quote(dir.path().string()) << " && " << env << " "
      << shell_quote(TARNEL_BINARY);
  for (const auto& a : args) cmd << " " << shell_quote(a);
  cmd << " 2>" << shell_quote(err.string()) << " </dev/null";
  int raw = std::system(cmd.str().c_str());
  RunResult r;
  if (raw != -1 && WIFEXITED(raw)) r.status = WEXITSTATUS(raw);
  auto bytes = read_file(err);
  r.error_text.assign(bytes.begin(), bytes.end());
  std::filesystem::remove(err);
  return r;
}

}  // namespace tarnel::testing
