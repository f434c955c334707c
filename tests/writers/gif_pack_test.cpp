// The GIF code kernels: the plain packer against a bit-by-bit packer, and the vector sets at
// every level this processor runs against the plain set, on random and extreme codes.
#include "writers/gif_pack.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "core/cpu_features.h"

namespace tarnel {
namespace {

// Levels compare in ascending order, so a processor that reaches Avx2Bmi2 gets both entries. Where
// only Scalar is detected the list is empty, and a test that loops over it alone passes without
// running a case.
std::vector<KernelLevel> vector_levels() {
  std::vector<KernelLevel> levels;
  for (KernelLevel l : {KernelLevel::Sse2, KernelLevel::Avx2Bmi2}) {
    if (l <= detected_kernel_level()) levels.push_back(l);
  }
  return levels;
}

const char* level_name(KernelLevel l) {
  return l == KernelLevel::Avx2Bmi2 ? "avx2" : l == KernelLevel::Sse2 ? "sse2" : "scalar";
}

enum class Codes { Random, Zero, Full, Alternating };

std::vector<uint16_t> make_codes(Codes kind, int n, int width, std::mt19937& rng) {
  // The largest code of the width: 7 for 3 bits, 511 for 9 bits.
  const int top = (1 << width) - 1;
  std::vector<uint16_t> c(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) {
    int v = 0;
    switch (kind) {
      case Codes::Random:
        v = static_cast<int>(rng() & static_cast<uint32_t>(top));
        break;
      case Codes::Zero:
        v = 0;
        break;
      case Codes::Full:
        v = top;
        break;
      case Codes::Alternating:
        // Neighbouring codes differ in every bit, so a code that lands one bit off or spills into
        // the next one changes the stream.
        v = (i & 1) ? top : 0;
        break;
    }
    c[static_cast<size_t>(i)] = static_cast<uint16_t>(v);
  }
  return c;
}

// The stream bytes and the tail a pack leaves, written into a buffer of guard bytes.
struct Packed {
  std::vector<uint8_t> bytes;  // the whole bytes
  GifBitTail tail;
  // Starts true and is only cleared by a failed check, so the bit-by-bit result, which has no
  // guard area, keeps it true.
  bool guard_kept = true;  // nothing stored beyond the slack
};

constexpr uint8_t GUARD = 0xA5;

// The tail is taken by value: the kernel updates this copy, and the caller can start another
// packer from the same tail.
Packed run_pack(const GifPackKernels& k, const std::vector<uint16_t>& codes, int width,
                GifBitTail tail) {
  // Codes have at most 9 bits, hence 9/8 bytes each. The first slack is for stores the kernel may
  // make past the end, the second stays as guard area, and the 8 covers rounding and the incoming
  // tail. With 1000 codes of 9 bits and 7 tail bits there are 9007 bits, so 1125 whole bytes in a
  // buffer of 1125 + 8 plus the slack.
  std::vector<uint8_t> buffer(codes.size() * 9 / 8 + 2 * GIF_PACK_SLACK + 8, GUARD);
  uint8_t* end = k.pack(codes.data(), static_cast<int>(codes.size()), width, buffer.data(), tail);
  Packed p;
  p.bytes.assign(buffer.data(), end);
  p.tail = tail;
  // A kernel may store in wide steps and overrun the returned end by up to the slack, so those
  // bytes are not looked at. Everything after them must be untouched.
  for (uint8_t* q = end + GIF_PACK_SLACK; q < buffer.data() + buffer.size(); ++q) {
    if (*q != GUARD) p.guard_kept = false;
  }
  return p;
}

// The stream as a list of bits, turned into bytes at the end: the meaning of packing.
Packed pack_bit_by_bit(const std::vector<uint16_t>& codes, int width, GifBitTail tail) {
  std::vector<int> bits;
  for (int i = 0; i < tail.count; ++i) bits.push_back((tail.bits >> i) & 1);
  for (uint16_t c : codes) {
    for (int i = 0; i < width; ++i) bits.push_back((c >> i) & 1);
  }
  Packed p;
  size_t whole = bits.size() / 8;
  for (size_t b = 0; b < whole; ++b) {
    uint8_t v = 0;
    for (int i = 0; i < 8; ++i) v = static_cast<uint8_t>(v | (bits[8 * b + i] << i));
    p.bytes.push_back(v);
  }
  // The 0 to 7 bits left over are gathered from bit 0 up, with zeros above them. As the tails are
  // compared as whole numbers, a packer must leave those upper bits zero as well.
  p.tail = {0, static_cast<int>(bits.size() - 8 * whole)};
  for (int i = 0; i < p.tail.count; ++i)
    p.tail.bits |= static_cast<uint32_t>(bits[8 * whole + i]) << i;
  return p;
}

// Lengths around the plain groups of 8 and the vector steps of 16 and 32.
constexpr int lengths[] = {0, 1, 7, 8, 9, 15, 16, 17, 31, 32, 33, 47, 63, 64, 65, 255, 1000};

// Runs the check on 7 widths, 8 tail lengths, 4 patterns and 17 code counts, 3808 cases in all.
// The fixed seed makes a failing case come back on the next run.
template <typename Check>
void for_every_case(Check check) {
  std::mt19937 rng(1234);
  for (int width = 3; width <= 9; ++width) {
    for (int count = 0; count < 8; ++count) {
      for (Codes kind : {Codes::Random, Codes::Zero, Codes::Full, Codes::Alternating}) {
        for (int n : lengths) {
          SCOPED_TRACE("width " + std::to_string(width) + ", tail " + std::to_string(count) +
                       ", pattern " + std::to_string(static_cast<int>(kind)) + ", " +
                       std::to_string(n) + " codes");
          // Only the low count bits may be set, and a count of 0 gives 0. For Full the tail is all
          // ones too, so the whole stream is.
          const uint32_t tail_bits =
              kind == Codes::Full ? (1u << count) - 1 : rng() & ((1u << count) - 1);
          check(make_codes(kind, n, width, rng), width, GifBitTail{tail_bits, count});
        }
      }
    }
  }
}

// Only the guard of the first argument is checked, so the packer under test goes first and the
// reference second.
void expect_same(const Packed& got, const Packed& want) {
  EXPECT_EQ(got.bytes, want.bytes);
  EXPECT_EQ(got.tail.count, want.tail.count);
  EXPECT_EQ(got.tail.bits, want.tail.bits);
  EXPECT_TRUE(got.guard_kept);
}

TEST(GifPack, PlainPackerMatchesBitByBitPacking) {
  const GifPackKernels& plain = gif_pack_kernels_for(KernelLevel::Scalar);
  for_every_case([&](const std::vector<uint16_t>& codes, int width, GifBitTail tail) {
    expect_same(run_pack(plain, codes, width, tail), pack_bit_by_bit(codes, width, tail));
  });
}

// The plain packer can serve as the reference here because the test before this one holds it to
// the bit-by-bit result.
TEST(GifPack, VectorPackersMatchThePlainOne) {
  const GifPackKernels& plain = gif_pack_kernels_for(KernelLevel::Scalar);
  for (KernelLevel level : vector_levels()) {
    SCOPED_TRACE(level_name(level));
    const GifPackKernels& vec = gif_pack_kernels_for(level);
    for_every_case([&](const std::vector<uint16_t>& codes, int width, GifBitTail tail) {
      expect_same(run_pack(vec, codes, width, tail), run_pack(plain, codes, width, tail));
    });
  }
}

TEST(GifPack, PackingSamplesMatchesStagingThenPacking) {
  // Every set that packs samples itself against the plain staging of their codes (clear codes
  // on the cadence) and the plain packer: the bytes, the tail and the count to the next clear
  // code. Counts put the clear code at every place of a 32-code step and at the ends of the
  // call; lengths reach the short-call path, the steps and the staged rest.
  const GifPackKernels& plain = gif_pack_kernels_for(KernelLevel::Scalar);
  std::mt19937 rng(77);
  const int lengths_n[] = {0, 1, 31, 63, 64, 127, 128, 129, 160, 200, 255, 1000, 1792};
  for (KernelLevel level : vector_levels()) {
    const GifPackKernels& k = gif_pack_kernels_for(level);
    // The member is optional: a set without it has nothing to compare.
    if (k.pack_samples == nullptr) continue;
    for (int width = 7; width <= 9; ++width) {
      // For 9-bit codes the clear code is 256 and the cadence 254. After a clear, a decoder adds
      // an entry for each code but the first, from 258 on, so 254 codes fill it up to 510. It
      // never reaches the point where codes grow to 10 bits.
      const int cadence = (1 << (width - 1)) - 2;
      const auto clear = static_cast<uint16_t>(1 << (width - 1));
      for (int count = 0; count < 8; ++count) {
        for (int n : lengths_n) {
          for (int left : {1, 2, 17, 31, 32, 33, 34, 63, cadence - 1, cadence}) {
            SCOPED_TRACE(std::string(level_name(level)) + ", width " + std::to_string(width) +
                         ", tail " + std::to_string(count) + ", " + std::to_string(n) +
                         " samples, left " + std::to_string(left));
            std::vector<Sample> in(static_cast<size_t>(n));
            // Colour indices, below the clear code; a third of them the largest.
            for (Sample& v : in)
              v = static_cast<Sample>(rng() % 3 == 0 ? clear - 1 : rng() % clear);
            const GifBitTail start{static_cast<uint32_t>(rng() & ((1u << count) - 1)), count};
            // Room for a clear code beside every sample, more than the cadence asks for. The call
            // returns how many codes it staged, and the resize below cuts the list to that.
            std::vector<uint16_t> staged(static_cast<size_t>(2 * n + 2));
            int plain_left = left;
            const int m =
                scalar::stage_sample_codes(in.data(), n, clear, cadence, plain_left, staged.data());
            staged.resize(static_cast<size_t>(m));
            const Packed want = run_pack(plain, staged, width, start);

            // Sized from the staged count m, not n, because the clear codes take room in the
            // stream too.
            std::vector<uint8_t> buffer(static_cast<size_t>(m) * 9 / 8 + 2 * GIF_PACK_SLACK + 8,
                                        GUARD);
            GifBitTail tail = start;
            // Both routes start from the same count and each moves its own copy on, to be compared
            // at the end.
            int vector_left = left;
            uint8_t* end = k.pack_samples(in.data(), n, width, clear, cadence, vector_left,
                                          buffer.data(), tail);
            Packed got;
            got.bytes.assign(buffer.data(), end);
            got.tail = tail;
            for (uint8_t* q = end + GIF_PACK_SLACK; q < buffer.data() + buffer.size(); ++q) {
              if (*q != GUARD) got.guard_kept = false;
            }
            expect_same(got, want);
            // Equal bytes are not enough: a wrong count would put the clear code in the wrong
            // place in the next call.
            ASSERT_EQ(vector_left, plain_left);
          }
        }
      }
    }
  }
}

TEST(GifPack, CutBlocksPutsALengthBeforeEvery255Bytes) {
  std::mt19937 rng(5);
  std::vector<KernelLevel> levels = vector_levels();
  // The plain set is tested too, since the expected blocks are worked out here and not taken from
  // another kernel.
  levels.push_back(KernelLevel::Scalar);
  for (KernelLevel level : levels) {
    const GifPackKernels& k = gif_pack_kernels_for(level);
    for (int count : {0, 1, 2, 19}) {
      SCOPED_TRACE(std::string(level_name(level)) + ", " + std::to_string(count) + " blocks");
      std::vector<uint8_t> bytes(static_cast<size_t>(255 * count));
      for (uint8_t& b : bytes) b = static_cast<uint8_t>(rng());
      // Each 255 bytes become 256. The 64 guard bytes must all survive, as no slack is allowed
      // here, and with a count of 0 the whole buffer must stay as it was.
      std::vector<uint8_t> blocks(static_cast<size_t>(256 * count) + 64, GUARD);
      k.cut_blocks(bytes.data(), count, blocks.data());
      for (int b = 0; b < count; ++b) {
        ASSERT_EQ(blocks[256 * static_cast<size_t>(b)], 255) << b;
        for (int i = 0; i < 255; ++i) {
          // The second block has its length at 256, so its first byte, bytes[255], belongs at 257.
          ASSERT_EQ(blocks[256 * static_cast<size_t>(b) + 1 + i], bytes[255 * b + i])
              << b << " " << i;
        }
      }
      for (size_t i = 256 * static_cast<size_t>(count); i < blocks.size(); ++i) {
        ASSERT_EQ(blocks[i], GUARD) << i;
      }
    }
  }
}

TEST(GifPack, WidenCopiesExactlyTheSamples) {
  std::mt19937 rng(99);
  std::vector<KernelLevel> levels = vector_levels();
  levels.push_back(KernelLevel::Scalar);
  for (KernelLevel level : levels) {
    const GifPackKernels& k = gif_pack_kernels_for(level);
    // Every length up to 80, so that each possible remainder after the vector steps occurs.
    for (int n = 0; n <= 80; ++n) {
      SCOPED_TRACE(std::string(level_name(level)) + ", " + std::to_string(n) + " samples");
      std::vector<Sample> in(static_cast<size_t>(n));
      for (Sample& s : in) s = static_cast<Sample>(rng());
      // Makes sure a sample with its top bit set is present: it must widen to 0x00FF, where sign
      // extension would give 0xFFFF.
      if (n > 0) in[0] = 255;
      // One guard element on each side of the output. For n = 0 the two are neighbours and nothing
      // may be written.
      std::vector<uint16_t> out(static_cast<size_t>(n) + 2, 0xBEEF);
      k.widen(in.data(), out.data() + 1, n);
      EXPECT_EQ(out.front(), 0xBEEF);
      EXPECT_EQ(out.back(), 0xBEEF);
      for (int i = 0; i < n; ++i) ASSERT_EQ(out[static_cast<size_t>(i) + 1], in[i]) << i;
    }
  }
}

}  // namespace
}  // namespace tarnel
