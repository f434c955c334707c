// The switches and the kernel level the fuzz target derives from the three option bytes at the
// start of each input. Shared with the regression test, which replays fixtures through the tarnel
// binary with the same switches and TARNEL_KERNEL_LEVEL.
//
//   a: bits 0-1 format (bmp, os2, gif, targa), 2-3 scale (1/1, 1/2, 1/4, 1/8), 4-5 IDCT (int,
//      fast, float, int), 0x40 -grayscale, 0x80 -nosmooth
//   b: 0x01 -colors 2 + (b >> 3), or without it (b >> 3) & 3 times -verbose; 0x02 -onepass,
//      0x04 -dither (fs, none, ordered, fs by b >> 6), 0x20 -maxmemory 1 (else 64m)
//   c: bits 0-1 the kernel level (the processor's own, scalar, sse2, avx2-bmi2); in the fuzz
//      target only (the program has no such drivers): bits 2-3 the simulated memory drivers
//      installed (none, XMS, EMS, both), 0x10 with a small capacity, so that stores overflow to
//      the next kind
// Example: a = 0x06, b = 0x00 gives "-gif -scale 1/2 -dct int -maxmemory 64m"; c = 0x01 runs it
// on the plain kernels.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tarnel::fuzzing {

constexpr size_t OPTION_BYTES = 3;

// The TARNEL_KERNEL_LEVEL value for option byte c, or null for the processor's own level.
inline const char* fuzz_kernel_level(uint8_t c) {
  static const char* const levels[] = {nullptr, "scalar", "sse2", "avx2-bmi2"};
  return levels[c & 3];
}

// The simulated drivers option byte c installs: 1 XMS, 2 EMS, 3 both.
inline int fuzz_memory_drivers(uint8_t c) {
  return (c >> 2) & 3;
}

inline std::vector<std::string> fuzz_switches(uint8_t a, uint8_t b) {
  static const char* const formats[] = {"-bmp", "-os2", "-gif", "-targa"};
  static const char* const scales[] = {"1/1", "1/2", "1/4", "1/8"};
  static const char* const dcts[] = {"int", "fast", "float", "int"};
  static const char* const dithers[] = {"fs", "none", "ordered", "fs"};
  std::vector<std::string> args = {formats[a & 3], "-scale", scales[(a >> 2) & 3], "-dct",
                                   dcts[(a >> 4) & 3]};
  if (a & 0x40) args.push_back("-grayscale");
  if (a & 0x80) args.push_back("-nosmooth");
  if (b & 1) {
    args.push_back("-colors");
    args.push_back(std::to_string(2 + (b >> 3)));
  } else {
    for (int level = (b >> 3) & 3; level > 0; --level) args.push_back("-verbose");
  }
  if (b & 2) args.push_back("-onepass");
  if (b & 4) {
    args.push_back("-dither");
    args.push_back(dithers[(b >> 6) & 3]);
  }
  args.push_back("-maxmemory");
  args.push_back((b & 0x20) ? "1" : "64m");
  return args;
}

}  // namespace tarnel::fuzzing
