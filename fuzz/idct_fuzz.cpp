// Runs the vector integer IDCTs at every level the processor has against their scalar twins on
// one block and one multiplier table read from the input (any 16-bit values, so products and
// sums wrap), and stops on the first sample that differs or on a write outside the square.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "core/decompressor.h"
#include "core/modules.h"
#include "errors/error_manager.h"
#include "idct/idct_routines.h"
#include "idct/idct_simd.h"

using namespace tarnel;

namespace {

struct Fixture {
  Fixture() {
    init_error_manager(em);
    d.error_manager = &em;
    create_decompressor(d, INTERFACE_VERSION, sizeof(Decompressor));
    build_range_limit(d);
  }
  Decompressor d{};
  ErrorManager em{};
};

constexpr int WIDTH = 24;

struct Output {
  Output() {
    std::memset(pixels, 0x5A, sizeof pixels);
    for (int r = 0; r < 8; ++r) rows[r] = pixels[r];
  }
  Sample pixels[8][WIDTH];
  SampleRow rows[8];
};

}  // namespace

// Layout: 128 bytes of coefficients, 128 bytes of multipliers (both little-endian 16-bit, natural
// order), then one byte for the output column (mod 16). Shorter inputs are padded with zeros.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Fixture fixture;
  uint8_t bytes[257] = {};
  std::memcpy(bytes, data, size < sizeof bytes ? size : sizeof bytes);
  CoefBlock block;
  alignas(16) int16_t table[128] = {};
  for (int i = 0; i < 64; ++i) {
    block[i] = static_cast<Coef>(bytes[2 * i] | (bytes[2 * i + 1] << 8));
    table[i] = static_cast<int16_t>(bytes[128 + 2 * i] | (bytes[129 + 2 * i] << 8));
  }
  auto column = static_cast<Dimension>(bytes[256] % 16);
  ComponentInfo comp{};
  comp.idct_table = table;

  struct Twin {
    IdctRoutine scalar;
    IdctRoutine (*vector_for)(IdctSimdLevel);
  };
  const Twin twins[] = {{accurate_idct, accurate_idct_for},
                        {fast_idct, fast_idct_for},
                        {reduced_idct_4x4, reduced_idct_4x4_for}};
  for (const Twin& twin : twins) {
    Output want;
    twin.scalar(fixture.d, comp, block, want.rows, column);
    for (IdctSimdLevel level : {IdctSimdLevel::Sse2, IdctSimdLevel::Avx2}) {
      Output got;
      twin.vector_for(level)(fixture.d, comp, block, got.rows, column);
      if (std::memcmp(want.pixels, got.pixels, sizeof want.pixels) != 0) std::abort();
    }
  }
  return 0;
}
