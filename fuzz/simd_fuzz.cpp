// Runs every post-processing row kernel of every vector level this processor has on rows
// taken from the input, and stops at the first byte that differs from the plain kernel's.
// Input: byte 0 picks the kernel, bytes 1-2 the width (at most 4095), the rest are the
// samples of the rows, repeated to fill them (all zero when there are none).
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/cpu_features.h"
#include "core/modules.h"
#include "errors/error_manager.h"
#include "memory/memory_manager.h"
#include "postproc/row_kernels.h"

using namespace tarnel;

namespace {

struct Source {
  const uint8_t* data;
  size_t size;
  size_t next = 0;
  // A row of exactly `n` samples, so that a read past its end shows under the sanitizer.
  std::vector<Sample> row(int n) {
    std::vector<Sample> r(static_cast<size_t>(n));
    for (auto& s : r) {
      s = size ? data[next % size] : 0;
      ++next;
    }
    return r;
  }
};

constexpr int GUARD = 64;

std::vector<Sample> output(int n) {
  return std::vector<Sample>(static_cast<size_t>(n) + GUARD, 0xA5);
}

void check(bool same, const char* kernel, SimdLevel level, int width) {
  if (same) return;
  std::fprintf(stderr, "%s at level %d differs from the plain kernel, width %d\n", kernel,
               static_cast<int>(level), width);
  std::abort();
}

// The tables and clamp table the modules use, built once.
struct Context {
  Context() {
    static ErrorManager em;
    static Decompressor d{};
    d.error_manager = init_error_manager(em);
    create_decompressor(d, INTERFACE_VERSION, sizeof(Decompressor));
    d.api_state = STATE_READY;
    build_range_limit(d);
    build_ycc_tables(d, tables);
    context = {&tables, d.range_limit};
  }
  YccTables tables{};
  YccContext context{};
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  static const Context ctx;
  const YccContext& c = ctx.context;
  const int kernel = data[0] % 6;
  const int w = ((data[1] << 8) | data[2]) & 0xFFF;
  const RowKernels& plain = row_kernels(SimdLevel::Scalar);
  for (SimdLevel level : {SimdLevel::Sse2, SimdLevel::Avx2}) {
    if (level > detected_simd_level()) break;
    const RowKernels& k = row_kernels(level);
    Source src{data + 3, size - 3};
    switch (kernel) {
      case 0: {
        const auto in = src.row((w + 1) / 2);
        auto want = output(w + 1), got = output(w + 1);
        plain.double_row(in.data(), want.data(), w);
        k.double_row(in.data(), got.data(), w);
        check(want == got, "double_row", level, w);
        break;
      }
      case 1:
      case 2: {
        if (w < 2) break;
        const auto s = src.row(w), n = src.row(w);
        auto want = output(2 * w), got = output(2 * w);
        if (kernel == 1) {
          plain.smooth_2x1_row(s.data(), want.data(), w);
          k.smooth_2x1_row(s.data(), got.data(), w);
        } else {
          plain.smooth_2x2_row(s.data(), n.data(), want.data(), w);
          k.smooth_2x2_row(s.data(), n.data(), got.data(), w);
        }
        check(want == got, kernel == 1 ? "smooth_2x1_row" : "smooth_2x2_row", level, w);
        break;
      }
      case 3: {
        const auto y = src.row(w), cb = src.row(w), cr = src.row(w);
        auto want = output(3 * w), got = output(3 * w);
        plain.ycc_rgb_row(c, y.data(), cb.data(), cr.data(), want.data(), w);
        k.ycc_rgb_row(c, y.data(), cb.data(), cr.data(), got.data(), w);
        check(want == got, "ycc_rgb_row", level, w);
        break;
      }
      default: {
        const int half = (w + 1) / 2;
        const auto y0 = src.row(w), y1 = src.row(w), cb = src.row(half), cr = src.row(half);
        auto want0 = output(3 * w), got0 = output(3 * w);
        auto want1 = output(3 * w), got1 = output(3 * w);
        if (kernel == 4) {
          plain.merged_2x1_row(c, y0.data(), cb.data(), cr.data(), want0.data(), w);
          k.merged_2x1_row(c, y0.data(), cb.data(), cr.data(), got0.data(), w);
        } else {
          plain.merged_2x2_row(c, y0.data(), y1.data(), cb.data(), cr.data(), want0.data(),
                               want1.data(), w);
          k.merged_2x2_row(c, y0.data(), y1.data(), cb.data(), cr.data(), got0.data(), got1.data(),
                           w);
        }
        check(want0 == got0 && want1 == got1, kernel == 4 ? "merged_2x1_row" : "merged_2x2_row",
              level, w);
        break;
      }
    }
  }
  return 0;
}
