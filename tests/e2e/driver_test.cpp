// Whole-program runs of the built tarnel binary.
#include <dirent.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "e2e/run_tarnel.h"

namespace tarnel::testing {
namespace {

const std::string binary = TARNEL_BINARY;

struct Outcome {
  int status;  // exit status, or -1 when the program did not exit normally
  std::string printed;
};

// run_tarnel with the arguments as one string of words separated by spaces (no quoting).
Outcome run(const std::string& dir, const std::string& arguments) {
  std::vector<std::string> words;
  std::istringstream in(arguments);
  for (std::string w; in >> w;) words.push_back(w);
  RunResult r = run_tarnel(words, std::filesystem::path(dir));
  return {r.status, r.error_text};
}

std::string usage_text() {
  return "usage: " + binary +
         " [switches] inputfile outputfile\n"
         "Switches (names may be abbreviated):\n"
         "  -colors N      Reduce image to no more than N colors\n"
         "  -fast          Fast, low-quality processing\n"
         "  -grayscale     Force grayscale output\n"
         "  -scale M/N     Scale output image by fraction M/N, eg, 1/8\n"
         "  -bmp           Select BMP output format (Windows style) (default)\n"
         "  -gif           Select GIF output format\n"
         "  -os2           Select BMP output format (OS/2 style)\n"
         "  -targa         Select Targa output format\n"
         "Switches for advanced users:\n"
         "  -dct int       Use integer DCT method (default)\n"
         "  -dct fast      Use fast integer DCT (less accurate)\n"
         "  -dct float     Use floating-point DCT method\n"
         "  -dither fs     Use F-S dithering (default)\n"
         "  -dither none   Don't use dithering in quantization\n"
         "  -dither ordered  Use ordered dither (medium speed, quality)\n"
         "  -map FILE      Map to colors used in named image file\n"
         "  -nosmooth      Don't use high-quality upsampling\n"
         "  -onepass       Use 1-pass quantization (fast, low quality)\n"
         "  -maxmemory N   Maximum memory to use (in kbytes)\n"
         "  -outfile name  Specify name for output file\n"
         "  -verbose  or  -debug   Emit debug output\n";
}

// An 8 × 8 grayscale baseline image, every sample 128: one DC and one AC code of one bit each,
// and an MCU of two zero bits (DC difference 0, end of block).
std::vector<unsigned char> tiny_jpeg() {
  std::vector<unsigned char> bytes = {0xFF, 0xD8, 0xFF, 0xDB, 0x00, 0x43, 0x00};  // SOI, DQT 0
  for (int k = 0; k < 64; ++k) bytes.push_back(1);
  for (unsigned char c :
       {0xFF, 0xC0, 0x00, 0x0B, 0x08, 0x00, 0x08, 0x00, 0x08, 0x01, 0x01, 0x11, 0x00,  // SOF0
        0xFF, 0xC4, 0x00, 0x14, 0x00, 0x01, 0,    0,    0,    0,    0,    0,    0,    0,
        0,    0,    0,    0,    0,    0,    0,    0x00, 0xFF, 0xC4, 0x00, 0x14, 0x10, 0x01,
        0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,
        0,    0x00, 0xFF, 0xDA, 0x00, 0x08, 0x01, 0x01, 0x00, 0x00, 0x3F, 0x00,  // SOS
        0x3F,           // 00, padded with ones
        0xFF, 0xD9}) {  // EOI
    bytes.push_back(c);
  }
  return bytes;
}

class DriverTest : public ::testing::Test {
 protected:
  ScratchDir scratch;
  std::string dir = scratch.str();
};

TEST_F(DriverTest, NoArgumentsPrintsTheFileCountMessageAndUsage) {
  Outcome r = run(dir, "");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.printed, binary + ": must name one input and one output file\n" + usage_text());
}

TEST_F(DriverTest, AnUnknownSwitchPrintsOnlyTheUsage) {
  Outcome r = run(dir, "-zzz in.jpg out.bmp");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.printed, usage_text());
}

TEST_F(DriverTest, FilesThatCannotBeOpened) {
  Outcome missing = run(dir, "missing.jpg out.bmp");
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.printed, binary + ": can't open missing.jpg\n");

  write_file(dir + "/in.jpg", tiny_jpeg());
  Outcome unwritable = run(dir, "in.jpg no-such-dir/out.bmp");
  EXPECT_EQ(unwritable.status, 1);
  EXPECT_EQ(unwritable.printed, binary + ": can't open no-such-dir/out.bmp\n");

  Outcome map = run(dir, "-outfile o.bmp -map missing.gif in.jpg");
  EXPECT_EQ(map.status, 1);
  // The map file is opened in the second pass only, after the header has been read.
  EXPECT_EQ(map.printed, binary + ": can't open missing.gif\n");
}

// An interrupted decode that pages to a temporary file removes the file and ends with status 1.
TEST_F(DriverTest, InterruptionRemovesTemporaryFiles) {
  write_file(dir + "/tiny.jpg", tiny_jpeg());
  Outcome probe = run(dir, "tiny.jpg tiny.bmp");
  if (probe.printed.find("Not implemented yet") != std::string::npos) {
    GTEST_SKIP() << "the decoder cannot decode yet";
  }
  const std::string input =
      std::string(TARNEL_SOURCE_DIR) + "/../shared/bench/large-4000x3000-444-q95.jpg";
  if (access(input.c_str(), R_OK) != 0) GTEST_SKIP() << "no large input at " << input;

  for (int signal_number : {SIGINT, SIGTERM}) {
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      setenv("TMP", dir.c_str(), 1);
      unsetenv("JPEGMEM");
      if (std::freopen((dir + "/stderr.txt").c_str(), "w", stderr) == nullptr) _exit(126);
      const std::string output = dir + "/out.bmp";
      execl(binary.c_str(), binary.c_str(), "-maxmemory", "1000", input.c_str(), output.c_str(),
            static_cast<char*>(nullptr));
      _exit(127);
    }
    // Wait for the whole-image buffer to go to its temporary file, then interrupt.
    bool seen = false;
    int status = 0;
    bool ended = false;
    for (int k = 0; k < 60000 && !seen; ++k) {
      seen = !temp_files(dir).empty();
      if (!seen) {
        if (waitpid(child, &status, WNOHANG) == child) {
          ended = true;
          break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    }
    if (!ended) {
      kill(child, signal_number);
      waitpid(child, &status, 0);
    }
    ASSERT_TRUE(seen) << "no temporary file appeared (signal " << signal_number << ")";
    ASSERT_TRUE(WIFEXITED(status)) << "signal " << signal_number;
    EXPECT_EQ(WEXITSTATUS(status), 1) << "signal " << signal_number;
    EXPECT_TRUE(temp_files(dir).empty()) << "signal " << signal_number;
    std::ifstream printed(dir + "/stderr.txt");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(printed), {}), "")
        << "the interrupted run prints nothing";
  }
}

}  // namespace
}  // namespace tarnel::testing
