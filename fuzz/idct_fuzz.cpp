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
// order), then one byte for the output column (mod 16). Shorter inputs are padded with zeros. The
// integer routines take the multipliers as they are; the floating-point one takes the table the
// IDCT manager builds from them read as quantization values 0..65535.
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
  alignas(16) float float_table[64];
  for (int i = 0; i < 64; ++i) {
    double q = static_cast<uint16_t>(table[i]);
    float_table[i] = static_cast<float>(q * FLOAT_IDCT_SCALE[i / 8] * FLOAT_IDCT_SCALE[i % 8]);
  }
  ComponentInfo comp{};

  struct Twin {
    IdctRoutine scalar;
    IdctRoutine IdctKernels::*routine;
    void* table;
  };
  const Twin twins[] = {{accurate_idct, &IdctKernels::accurate, table},
                        {fast_idct, &IdctKernels::fast, table},
                        {float_idct, &IdctKernels::floating, float_table},
                        {reduced_idct_4x4, &IdctKernels::reduced_4x4, table},
                        {reduced_idct_2x2, &IdctKernels::reduced_2x2, table}};
  for (const Twin& twin : twins) {
    comp.idct_table = twin.table;
    Output want;
    twin.scalar(fixture.d, comp, block, want.rows, column);
    for (KernelLevel level : {KernelLevel::Sse2, KernelLevel::Avx2Bmi2}) {
      Output got;
      (idct_kernels_for(level).*twin.routine)(fixture.d, comp, block, got.rows, column);
      if (std::memcmp(want.pixels, got.pixels, sizeof want.pixels) != 0) std::abort();
    }
  }
  return 0;
}
