// Whole-program runs where the system fails the program or ends it: signals during a paged
// decode, input that cannot be read, output that cannot be written, an output that is the input.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "e2e/run_tarnel.h"
#include "jpeg_builder.h"

namespace tarnel::testing {
namespace {

std::vector<std::string> temp_files_in(const ScratchDir& dir) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
    std::string name = entry.path().filename().string();
    if (name.rfind("JPG", 0) == 0 && name.size() > 4 && name.substr(name.size() - 4) == ".TMP") {
      names.push_back(name);
    }
  }
  return names;
}

// A baseline colour image of one scan: once its header has been read, the decoder prints
// nothing more until the end of the image, whatever part of the scan data it holds.
Bytes paged_test_image() {
  JpegPlan plan = JpegPlan::color(320, 240, Sampling::s420);
  return build_jpeg(plan, pattern_coefficients(plan)).bytes;
}

constexpr int SAFETY_TIMEOUT_MS = 120000;  // only a broken run waits this long

// `tarnel -verbose -maxmemory 1 in.jpg out.bmp` in `dir` (also its TMP), where in.jpg is a FIFO
// holding only the first `held_bytes` of the image: the decoder pages the BMP writer's image
// to a temporary file when decompression starts, then waits on the FIFO for the rest. Its trace
// comes through a pipe, so the test knows when the temporary file is open.
class HeldDecode {
 public:
  HeldDecode(const ScratchDir& dir, const Bytes& jpeg, size_t held_bytes, int ignored_signal = 0)
      : jpeg_(jpeg), held_bytes_(held_bytes) {
    const std::string fifo = (dir / "in.jpg").string();
    if (mkfifo(fifo.c_str(), 0600) != 0) return;
    // Read and write at once: the open does not wait for a reader, and the FIFO keeps the held
    // bytes (less than its capacity) until the decoder opens it by name.
    fifo_ = open(fifo.c_str(), O_RDWR | O_CLOEXEC);
    int trace[2];
    if (fifo_ < 0 || pipe(trace) != 0) return;
    if (write(fifo_, jpeg.data(), held_bytes) != static_cast<ssize_t>(held_bytes)) return;
    child_ = fork();
    if (child_ == 0) {
      dup2(trace[1], 2);
      int null = open("/dev/null", O_RDWR);
      dup2(null, 0);
      dup2(null, 1);
      if (chdir(dir.path().c_str()) != 0) _exit(126);
      setenv("TMP", dir.path().c_str(), 1);
      unsetenv("TEMP");
      unsetenv("JPEGMEM");
      rlimit no_core{0, 0};
      setrlimit(RLIMIT_CORE, &no_core);
      // Whatever this test runner was started with, the program starts with the default
      // actions and nothing blocked, but for the signal the case ignores.
      for (int s : {SIGINT, SIGTERM, SIGHUP, SIGPIPE, SIGQUIT, SIGUSR1, SIGALRM}) {
        signal(s, s == ignored_signal ? SIG_IGN : SIG_DFL);
      }
      sigset_t none;
      sigemptyset(&none);
      sigprocmask(SIG_SETMASK, &none, nullptr);
      execl(TARNEL_BINARY, TARNEL_BINARY, "-verbose", "-maxmemory", "1", "in.jpg", "out.bmp",
            static_cast<char*>(nullptr));
      _exit(127);
    }
    close(trace[1]);
    trace_ = trace[0];
  }
  ~HeldDecode() {
    if (child_ > 0 && !reaped_) {
      kill(child_, SIGKILL);
      waitpid(child_, nullptr, 0);
    }
    if (fifo_ >= 0) close(fifo_);
    if (trace_ >= 0) close(trace_);
  }
  HeldDecode(const HeldDecode&) = delete;
  HeldDecode& operator=(const HeldDecode&) = delete;

  // Reads the trace up to the end of its "Opened temporary file" line; false when the program
  // ended (or fell silent) first. What follows that line goes to printed_after_open().
  bool wait_for_temp_file() {
    const std::string opened = "Opened temporary file ";
    while (true) {
      size_t at = printed_.find(opened);
      size_t end = at == std::string::npos ? at : printed_.find('\n', at);
      if (end != std::string::npos) {
        after_open_ = end + 1;
        return true;
      }
      if (!read_trace()) return false;
    }
  }

  void send(int signal_number) const { kill(child_, signal_number); }

  // Writes the rest of the image and closes the FIFO, so the decoder can finish.
  bool write_rest() {
    const uint8_t* rest = jpeg_.data() + held_bytes_;
    size_t left = jpeg_.size() - held_bytes_;
    while (left > 0) {
      ssize_t n = write(fifo_, rest, left);
      if (n <= 0) return false;
      rest += n;
      left -= static_cast<size_t>(n);
    }
    close(fifo_);
    fifo_ = -1;
    return true;
  }

  // Reads the trace to its end and waits for the program; returns its wait status.
  int finish() {
    while (read_trace()) {
    }
    int status = 0;
    waitpid(child_, &status, 0);
    reaped_ = true;
    return status;
  }

  std::string printed_after_open() const { return printed_.substr(after_open_); }
  const std::string& printed() const { return printed_; }
  bool started() const { return child_ > 0; }

 private:
  bool read_trace() {
    pollfd ready{trace_, POLLIN, 0};
    if (poll(&ready, 1, SAFETY_TIMEOUT_MS) <= 0) return false;
    char chunk[4096];
    ssize_t n = read(trace_, chunk, sizeof chunk);
    if (n <= 0) return false;
    printed_.append(chunk, static_cast<size_t>(n));
    return true;
  }

  const Bytes& jpeg_;
  size_t held_bytes_;
  int fifo_ = -1;
  int trace_ = -1;
  pid_t child_ = -1;
  bool reaped_ = false;
  std::string printed_;
  size_t after_open_ = 0;
};

// Two of the source's 4096-byte blocks: the header and the start of the scan.
constexpr size_t HELD_BYTES = 8192;

// Whatever ends a paged decode, no temporary file is left: the file has no name from the
// moment it exists. The signals a user or a session sends end the run with status 1 and print
// nothing; the others end it as they always do.
TEST(Interruption, NoEndingOfAPagedDecodeLeavesATemporaryFile) {
  const Bytes jpeg = paged_test_image();
  ASSERT_GT(jpeg.size(), HELD_BYTES + 4096);
  struct Case {
    const char* name;
    int signal_number;
    bool ends_with_status_1;  // else the signal itself ends the process
  };
  const Case cases[] = {
      {"SIGINT", SIGINT, true},    {"SIGTERM", SIGTERM, true},  {"SIGHUP", SIGHUP, true},
      {"SIGPIPE", SIGPIPE, true},  {"SIGQUIT", SIGQUIT, false}, {"SIGUSR1", SIGUSR1, false},
      {"SIGALRM", SIGALRM, false}, {"SIGKILL", SIGKILL, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    HeldDecode run(dir, jpeg, HELD_BYTES);
    ASSERT_TRUE(run.started());
    ASSERT_TRUE(run.wait_for_temp_file()) << run.printed();
    EXPECT_EQ(temp_files_in(dir), std::vector<std::string>{}) << "while the decode runs";
    run.send(c.signal_number);
    int status = run.finish();
    if (c.ends_with_status_1) {
      ASSERT_TRUE(WIFEXITED(status));
      EXPECT_EQ(WEXITSTATUS(status), 1);
      EXPECT_EQ(run.printed_after_open(), "");  // no "Closed temporary file", nothing at all
    } else {
      ASSERT_TRUE(WIFSIGNALED(status));
      EXPECT_EQ(WTERMSIG(status), c.signal_number);
    }
    EXPECT_EQ(temp_files_in(dir), std::vector<std::string>{}) << "after the end";
  }
}

// A signal ignored when the program starts (a background job, a run immune to hang-ups) stays
// ignored: the decode goes on to the same image as a run from a plain file.
TEST(Interruption, SignalsIgnoredAtTheStartStayIgnored) {
  const Bytes jpeg = paged_test_image();
  ScratchDir plain;
  write_file(plain / "in.jpg", jpeg);
  RunResult reference = run_tarnel({"in.jpg", "out.bmp"}, plain);
  ASSERT_EQ(reference.status, 0) << reference.error_text;
  for (int signal_number : {SIGINT, SIGHUP, SIGPIPE}) {
    SCOPED_TRACE(signal_number);
    ScratchDir dir;
    HeldDecode run(dir, jpeg, HELD_BYTES, signal_number);
    ASSERT_TRUE(run.started());
    ASSERT_TRUE(run.wait_for_temp_file()) << run.printed();
    run.send(signal_number);
    ASSERT_TRUE(run.write_rest());
    int status = run.finish();
    ASSERT_TRUE(WIFEXITED(status)) << run.printed();
    EXPECT_EQ(WEXITSTATUS(status), 0) << run.printed();
    EXPECT_NE(run.printed_after_open().find("Closed temporary file "), std::string::npos);
    EXPECT_EQ(read_file(dir / "out.bmp"), read_file(plain / "out.bmp"));
    EXPECT_EQ(temp_files_in(dir), std::vector<std::string>{});
  }
}

// A read that fails is reported as a read error, not as an empty or a truncated file.
TEST(PlatformFaults, AnUnreadableInputIsAReadError) {
  ScratchDir dir;
  std::filesystem::create_directory(dir / "folder.jpg");  // opens, but every read fails
  RunResult r = run_tarnel({"folder.jpg", "out.bmp"}, dir);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.error_text, "Input file read error\n");
}

// A disk that is full from the first byte, for images whose files are smaller and larger than
// the output stream's buffer: never a status that reports an image.
TEST(PlatformFaults, AFullDiskIsAWriteError) {
  ASSERT_EQ(access("/dev/full", W_OK), 0);
  struct Size {
    int width, height;
  };
  for (Size size : {Size{16, 8}, Size{128, 96}, Size{640, 480}}) {
    JpegPlan plan = JpegPlan::color(size.width, size.height, Sampling::s420);
    ScratchDir dir;
    write_file(dir / "in.jpg", build_jpeg(plan, pattern_coefficients(plan)).bytes);
    for (const char* format : {"-bmp", "-os2", "-gif", "-targa"}) {
      SCOPED_TRACE(std::string(format) + " " + std::to_string(size.width));
      RunResult r = run_tarnel({format, "-maxmemory", "1", "in.jpg", "/dev/full"}, dir, "TMP=.");
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(r.error_text, "Output file write error --- out of disk space?\n");
      EXPECT_EQ(temp_files_in(dir), std::vector<std::string>{});
    }
  }
}

// An output that names the input, directly or through a link, is refused before it is opened:
// the input is left as it was.
TEST(PlatformFaults, AnOutputThatIsTheInputIsRefused) {
  JpegPlan plan = JpegPlan::gray(16, 16);
  const Bytes jpeg = build_jpeg(plan, pattern_coefficients(plan)).bytes;
  ScratchDir dir;
  write_file(dir / "x.jpg", jpeg);
  std::filesystem::create_symlink("x.jpg", dir / "soft.jpg");
  std::filesystem::create_hard_link(dir / "x.jpg", dir / "hard.jpg");
  struct Case {
    std::vector<std::string> args;
    std::string output;
  };
  const Case cases[] = {
      {{"x.jpg", "x.jpg"}, "x.jpg"},
      {{"x.jpg", "./x.jpg"}, "./x.jpg"},
      {{"-outfile", "x.jpg", "x.jpg"}, "x.jpg"},
      {{"x.jpg", "soft.jpg"}, "soft.jpg"},
      {{"soft.jpg", "x.jpg"}, "x.jpg"},
      {{"x.jpg", "hard.jpg"}, "hard.jpg"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.back() + " -> " + c.output);
    RunResult r = run_tarnel(c.args, dir);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.error_text, std::string(TARNEL_BINARY) + ": " + c.output +
                                ": input and output are the same file\n");
    EXPECT_EQ(read_file(dir / "x.jpg"), jpeg);
  }
  // A copy is another file: it is overwritten as any existing output is.
  write_file(dir / "copy.jpg", jpeg);
  RunResult copy = run_tarnel({"x.jpg", "copy.jpg"}, dir);
  EXPECT_EQ(copy.status, 0) << copy.error_text;
  EXPECT_EQ(read_file(dir / "copy.jpg")[0], 'B');
}

}  // namespace
}  // namespace tarnel::testing
