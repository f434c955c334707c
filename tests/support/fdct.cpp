/*
 * Turns 8-bit samples into quantized DCT blocks, and back for checking, with plain double
 * arithmetic that favours clarity over speed. Both transforms share one 8x8 cosine table whose
 * rows are orthonormal, so the inverse uses the same table with the summed indices swapped. The
 * usual path is colour conversion on full-size planes, then downsampling, then forward_dct and
 * quantize on single blocks. Colour conversion has to come before downsampling because it combines
 * samples at equal indices of the planes.
 */
#include "fdct.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <stdexcept>

namespace tarnel::testing {
namespace {

// cos((2x + 1) u pi / 16) scaled by C(u) / 2, C(0) = 1/sqrt(2), else 1.
struct Basis {
  // First index: frequency; second index: sample position.
  double m[8][8];
  Basis() {
    for (int u = 0; u < 8; ++u) {
      // The smaller factor gives row 0 the same length as the other rows. Row 0 is then sqrt(2)/4
      // throughout, so a flat block sums to 64 * 0.125 * (v - 128) = 8 * (v - 128).
      double cu = u == 0 ? std::numbers::sqrt2 / 2 : 1.0;
      for (int x = 0; x < 8; ++x)
        m[u][x] = cu / 2 * std::cos((2 * x + 1) * u * std::numbers::pi / 16);
    }
  }
};
const Basis& basis() {
  // Built on the first call and shared afterwards; C++ makes this initialization thread-safe.
  static const Basis b;
  return b;
}

// Rounds before clamping, so 255.5 becomes 256 and then 255 instead of wrapping to 0 in the cast.
uint8_t clamp_round(double v) {
  return static_cast<uint8_t>(std::clamp(std::lround(v), 0L, 255L));
}

const std::array<uint16_t, 64> kLuminance = {
    16, 11, 10, 16, 24,  40,  51,  61,  12, 12, 14, 19, 26,  58,  60,  55,
    14, 13, 16, 24, 40,  57,  69,  56,  14, 17, 22, 29, 51,  87,  80,  62,
    18, 22, 37, 56, 68,  109, 103, 77,  24, 35, 55, 64, 81,  104, 113, 92,
    49, 64, 78, 87, 103, 121, 120, 101, 72, 92, 95, 98, 112, 100, 103, 99};
const std::array<uint16_t, 64> kChrominance = {
    17, 18, 24, 47, 99, 99, 99, 99, 18, 21, 26, 66, 99, 99, 99, 99, 24, 26, 56, 99, 99, 99,
    99, 99, 47, 66, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99,
    99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99};

std::array<uint16_t, 64> scaled(const std::array<uint16_t, 64>& base, int quality, int max_value) {
  if (quality < 1 || quality > 100) throw std::invalid_argument("quality outside 1..100");
  // Integer division throughout: quality 75 gives scale 50, and a base of 16 becomes (16 * 50 +
  // 50) / 100 = 8.
  long scale = quality < 50 ? 5000 / quality : 200 - 2 * quality;
  std::array<uint16_t, 64> out;
  for (int i = 0; i < 64; ++i) {
    long v = (base[i] * scale + 50) / 100;
    // The lower limit matters at quality 100, where the scale is 0 and each entry would come out
    // as 0, a divisor quantize() rejects. max_value must fit in 16 bits for the cast.
    out[i] = static_cast<uint16_t>(std::clamp(v, 1L, static_cast<long>(max_value)));
  }
  return out;
}

}  // namespace

std::array<double, 64> forward_dct(const std::array<uint8_t, 64>& samples) {
  const auto& b = basis().m;
  std::array<double, 64> out{};
  for (int v = 0; v < 8; ++v) {
    for (int u = 0; u < 8; ++u) {
      double sum = 0;
      for (int y = 0; y < 8; ++y) {
        // v pairs with the row y and u with the column x, in input and output alike; swapping one
        // pair would transpose the block.
        for (int x = 0; x < 8; ++x) sum += b[v][y] * b[u][x] * (samples[y * 8 + x] - 128.0);
      }
      out[v * 8 + u] = sum;
    }
  }
  return out;
}

std::array<double, 64> reference_idct(const std::array<double, 64>& coefficients) {
  const auto& b = basis().m;
  std::array<double, 64> out{};
  for (int y = 0; y < 8; ++y) {
    for (int x = 0; x < 8; ++x) {
      double sum = 0;
      for (int v = 0; v < 8; ++v) {
        // Sums over frequencies instead of positions. As the table is orthonormal, this undoes
        // forward_dct without a further scale factor.
        for (int u = 0; u < 8; ++u) sum += b[v][y] * b[u][x] * coefficients[v * 8 + u];
      }
      out[y * 8 + x] = sum + 128.0;
    }
  }
  return out;
}

Block quantize(const std::array<double, 64>& coefficients, const std::array<uint16_t, 64>& quant) {
  Block out;
  for (int i = 0; i < 64; ++i) {
    if (quant[i] == 0) throw std::invalid_argument("quantization value 0");
    // Coefficients from forward_dct fit in int16_t: 64 shifted samples of size at most 128 bound a
    // coefficient by 8 * 128 = 1024, and the divisor is at least 1.
    out[i] = static_cast<int16_t>(std::lround(coefficients[i] / quant[i]));
  }
  return out;
}

std::array<uint16_t, 64> standard_luminance_quant(int quality, int max_value) {
  return scaled(kLuminance, quality, max_value);
}

std::array<uint16_t, 64> standard_chrominance_quant(int quality, int max_value) {
  return scaled(kChrominance, quality, max_value);
}

// Accepts 0, but quantize() throws on such a table.
std::array<uint16_t, 64> flat_quant(uint16_t value) {
  std::array<uint16_t, 64> out;
  out.fill(value);
  return out;
}

void rgb_to_ycbcr(std::vector<std::vector<uint8_t>>& planes) {
  if (planes.size() != 3) throw std::invalid_argument("RGB to YCbCr needs 3 planes");
  for (size_t i = 0; i < planes[0].size(); ++i) {
    // The three samples are read before the first write, since the planes are overwritten in
    // place. The loop length comes from plane 0, so the other two must be at least as long.
    double r = planes[0][i], g = planes[1][i], b = planes[2][i];
    planes[0][i] = clamp_round(0.299 * r + 0.587 * g + 0.114 * b);
    planes[1][i] = clamp_round(-0.168736 * r - 0.331264 * g + 0.5 * b + 128);
    planes[2][i] = clamp_round(0.5 * r - 0.418688 * g - 0.081312 * b + 128);
  }
}

void cmyk_to_ycck(std::vector<std::vector<uint8_t>>& planes) {
  if (planes.size() != 4) throw std::invalid_argument("CMYK to YCCK needs 4 planes");
  // Works on a copy because rgb_to_ycbcr insists on exactly three planes. K stays in planes[3]
  // untouched, and the results are moved back over C, M and Y.
  std::vector<std::vector<uint8_t>> rgb(planes.begin(), planes.begin() + 3);
  for (auto& p : rgb) {
    for (auto& s : p) s = static_cast<uint8_t>(255 - s);
  }
  rgb_to_ycbcr(rgb);
  for (int i = 0; i < 3; ++i) planes[i] = std::move(rgb[i]);
}

std::vector<uint8_t> downsample(const std::vector<uint8_t>& plane, int width, int height, int h,
                                int v, int h_max, int v_max) {
  // Rounds up so that a partly covered last column still gives a sample: width 3 at 1 of 2 gives
  // (3 + 1) / 2 = 2.
  int out_w = (width * h + h_max - 1) / h_max;
  int out_h = (height * v + v_max - 1) / v_max;
  std::vector<uint8_t> out(static_cast<size_t>(out_w) * out_h);
  for (int y = 0; y < out_h; ++y) {
    // y0 stays below height because y < height * v / v_max. The inner max keeps the box at least
    // one row high and the min clips it to the plane, so the divisor n below cannot be 0.
    int y0 = y * v_max / v, y1 = std::min(height, std::max(y0 + 1, (y + 1) * v_max / v));
    for (int x = 0; x < out_w; ++x) {
      int x0 = x * h_max / h, x1 = std::min(width, std::max(x0 + 1, (x + 1) * h_max / h));
      long sum = 0;
      for (int yy = y0; yy < y1; ++yy) {
        for (int xx = x0; xx < x1; ++xx) sum += plane[static_cast<size_t>(yy) * width + xx];
      }
      // n is the clipped box size, so edge samples average real pixels without padding. Adding n /
      // 2 rounds halves up: 30 and 71 give (101 + 1) / 2 = 51.
      long n = static_cast<long>(y1 - y0) * (x1 - x0);
      out[static_cast<size_t>(y) * out_w + x] = static_cast<uint8_t>((sum + n / 2) / n);
    }
  }
  return out;
}

}  // namespace tarnel::testing
