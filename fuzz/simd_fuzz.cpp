// Runs every post-processing row kernel and the GIF writer's code kernels of every vector level
// this processor has on rows taken from the input, and stops at the first byte that differs
// from the plain kernel's. Input: byte 0 picks the kernel, bytes 1-2 the width (at most 4095),
// the rest are the samples of the rows, repeated to fill them (all zero when there are none).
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
#include "writers/gif_pack.h"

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

void check(bool same, const char* kernel, KernelLevel level, int width) {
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

// Pixels of three samples with the first and the third exchanged: a blue-green-red row's twin.
std::vector<Sample> reversed_pixels(std::vector<Sample> v) {
  for (size_t i = 0; i + 2 < v.size(); i += 3) std::swap(v[i], v[i + 2]);
  return v;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  static const Context ctx;
  const YccContext& c = ctx.context;
  const int kernel = data[0] % 9;
  const int w = ((data[1] << 8) | data[2]) & 0xFFF;
  const RowKernels& plain = row_kernels_for(KernelLevel::Scalar);
  for (KernelLevel level : {KernelLevel::Sse2, KernelLevel::Avx2Bmi2}) {
    if (level > detected_kernel_level()) break;
    const RowKernels& k = row_kernels_for(level);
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
        k.ycc_bgr_row(c, y.data(), cb.data(), cr.data(), got.data(), w);
        check(reversed_pixels(want) == got, "ycc_bgr_row", level, w);
        break;
      }
      case 6: {
        // The 2x2 pair one row per call: the first row leaves its colour terms in `held`
        // (exactly 3 x width bytes), the second row is made from them.
        const int half = (w + 1) / 2;
        const auto y0 = src.row(w), y1 = src.row(w), cb = src.row(half), cr = src.row(half);
        auto want0 = output(3 * w), got0 = output(3 * w);
        auto want1 = output(3 * w), got1 = output(3 * w);
        std::vector<Sample> want_held(3 * static_cast<size_t>(w)), got_held(want_held.size());
        plain.merged_2x2_first(c, y0.data(), cb.data(), cr.data(), want0.data(), want_held.data(),
                               w);
        plain.merged_2x2_second(c, y1.data(), cb.data(), cr.data(), want_held.data(), want1.data(),
                                w);
        k.merged_2x2_first(c, y0.data(), cb.data(), cr.data(), got0.data(), got_held.data(), w);
        k.merged_2x2_second(c, y1.data(), cb.data(), cr.data(), got_held.data(), got1.data(), w);
        check(want0 == got0 && want1 == got1, "merged_2x2_first/second", level, w);
        k.merged_2x2_bgr_first(c, y0.data(), cb.data(), cr.data(), got0.data(), got_held.data(), w);
        k.merged_2x2_bgr_second(c, y1.data(), cb.data(), cr.data(), got_held.data(), got1.data(),
                                w);
        check(reversed_pixels(want0) == got0 && reversed_pixels(want1) == got1,
              "merged_2x2_bgr_first/second", level, w);
        break;
      }
      case 7:
      case 8: {
        const GifPackKernels& gp = gif_pack_kernels_for(KernelLevel::Scalar);
        const GifPackKernels& gv = gif_pack_kernels_for(level);
        const auto samples = src.row(w);
        std::vector<uint16_t> want(static_cast<size_t>(w) + 1, 0xA5A5), got(want);
        gp.widen(samples.data(), want.data(), w);
        gv.widen(samples.data(), got.data(), w);
        check(want == got, "gif widen", level, w);
        if (kernel == 7) break;
        // Codes of 3 to 9 bits after a tail of 0 to 7 bits, both picked by the first sample.
        const int lead = w > 0 ? samples[0] : 0;
        const int width = 3 + lead % 7;
        GifBitTail tail_p{static_cast<uint32_t>(lead >> 3) & ((1u << (lead & 7)) - 1), lead & 7};
        GifBitTail tail_v = tail_p;
        std::vector<uint16_t> codes(want.begin(), want.begin() + w);
        for (auto& code : codes) code &= static_cast<uint16_t>((1u << width) - 1);
        const size_t room = (static_cast<size_t>(w) * 9 + 7) / 8 + 2 + GIF_PACK_SLACK;
        std::vector<uint8_t> out_p(room, 0x5A), out_v(room, 0x5A);
        const uint8_t* end_p = gp.pack(codes.data(), w, width, out_p.data(), tail_p);
        const uint8_t* end_v = gv.pack(codes.data(), w, width, out_v.data(), tail_v);
        const auto bytes = end_p - out_p.data();
        check(bytes == end_v - out_v.data() && tail_p.bits == tail_v.bits &&
                  tail_p.count == tail_v.count &&
                  std::memcmp(out_p.data(), out_v.data(), static_cast<size_t>(bytes)) == 0,
              "gif pack", level, w);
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
