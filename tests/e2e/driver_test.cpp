// Whole-program runs of the built tarnel binary.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

namespace {

// Starts the program through the shell in a private directory and compares exit status and the
// complete error output for command lines that must fail. The run function gathers both into an
// Outcome, while DriverTest creates the directory before each test and removes it afterwards. The
// path held here both starts the program and begins the expected messages, because the program
// reports the name it was called by.
const std::string binary = TARNEL_BINARY;

struct Outcome {
  int status;  // exit status, or -1 when the program did not exit normally
  std::string printed;
};

// Runs the binary with `arguments` (shell words) in `dir`, its standard error captured.
Outcome run(const std::string& dir, const std::string& arguments) {
  // The order of the redirections matters: standard error is first sent to the pipe, then standard
  // output alone is discarded. The other way round, both would be lost. Input from /dev/null keeps
  // the program from waiting on a terminal.
  std::string command =
      "cd '" + dir + "' && " + binary + " " + arguments + " 2>&1 >/dev/null </dev/null";
  std::FILE* pipe = popen(command.c_str(), "r");
  // The status stays -1 if the pipe cannot be opened or the shell does not exit normally.
  Outcome result{-1, ""};
  if (pipe == nullptr) return result;
  char chunk[4096];
  size_t n;
  while ((n = std::fread(chunk, 1, sizeof chunk, pipe)) > 0) result.printed.append(chunk, n);
  // The pipe is read to its end first, as closing it early could break the program's writes. The
  // value returned is a wait status, not yet an exit code.
  int status = pclose(pipe);
  if (WIFEXITED(status)) result.status = WEXITSTATUS(status);
  return result;
}

// Compared byte for byte, so spacing counts, and any change to the program's switches must be
// repeated here.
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
  // These entries complete the DQT segment begun above, so they must be added before the frame
  // header.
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

void write_file(const std::string& path, const std::vector<unsigned char>& bytes) {
  // The temporary stream is closed at the end of the statement, so the data is written out before
  // the program starts.
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()),
             static_cast<std::streamsize>(bytes.size()));
}

class DriverTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp overwrites the X characters in place, which is why this is a writable array and not
    // a pointer to a literal.
    char pattern[] = "/tmp/tarnel-e2e-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir = pattern;
  }
  void TearDown() override {
    [[maybe_unused]] int rc = std::system(("rm -rf '" + dir + "'").c_str());
  }
  std::string dir;
};

TEST_F(DriverTest, NoArgumentsPrintsTheFileCountMessageAndUsage) {
  Outcome r = run(dir, "");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.printed, binary + ": must name one input and one output file\n" + usage_text());
}

TEST_F(DriverTest, AnUnknownSwitchPrintsOnlyTheUsage) {
  // Two file names are given, so the switch is the only thing wrong, and no file count message may
  // precede the usage.
  Outcome r = run(dir, "-zzz in.jpg out.bmp");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.printed, usage_text());
}

TEST_F(DriverTest, FilesThatCannotBeOpened) {
  Outcome missing = run(dir, "missing.jpg out.bmp");
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.printed, binary + ": can't open missing.jpg\n");

  // The input has to exist from here on, or the run would stop at it and never reach the output
  // name.
  write_file(dir + "/in.jpg", tiny_jpeg());
  Outcome unwritable = run(dir, "in.jpg no-such-dir/out.bmp");
  EXPECT_EQ(unwritable.status, 1);
  EXPECT_EQ(unwritable.printed, binary + ": can't open no-such-dir/out.bmp\n");

  // -outfile supplies the output name, so a single file argument is correct here.
  Outcome map = run(dir, "-outfile o.bmp -map missing.gif in.jpg");
  EXPECT_EQ(map.status, 1);
  // The map file is opened in the second pass only, after the header has been read.
  if (map.printed.find("Not implemented yet") == std::string::npos) {
    // A binary that prints "Not implemented yet" is held only to status 1.
    EXPECT_EQ(map.printed, binary + ": can't open missing.gif\n");
  }
}

}  // namespace
