// Sample-side helpers of the builder: forward DCT and quantization, quantization tables, colour
// transforms, downsampling, and a reference inverse DCT for tests.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

namespace tarnel::testing {

using Block = std::array<int16_t, 64>;  // quantized coefficients, natural (row-major) order

// Forward DCT of one 8x8 block of samples (row-major), after the level shift by 128, in the
// orthonormal scaling of the JPEG standard: a flat block of value v has DC = 8 * (v - 128).
std::array<double, 64> forward_dct(const std::array<uint8_t, 64>& samples);

// Inverse of forward_dct, for tests: returns level-shifted-back samples, not rounded or clamped.
std::array<double, 64> reference_idct(const std::array<double, 64>& coefficients);

// Rounds coefficient / quant to the nearest integer (halves away from zero).
Block quantize(const std::array<double, 64>& coefficients, const std::array<uint16_t, 64>& quant);

// The standard's example luminance and chrominance tables (Annex K.1), natural order, scaled by
// a quality factor 1..100 (50 = as printed, 100 = all ones): scale = 5000 / q below 50, else
// 200 - 2q; value = (base * scale + 50) / 100 clamped to 1..max_value.
std::array<uint16_t, 64> standard_luminance_quant(int quality, int max_value = 255);
std::array<uint16_t, 64> standard_chrominance_quant(int quality, int max_value = 255);
std::array<uint16_t, 64> flat_quant(uint16_t value);

// Colour transforms on whole planes (all of the same size), in place.
// RGB -> YCbCr with the JFIF equations, rounded and clamped to 0..255.
void rgb_to_ycbcr(std::vector<std::vector<uint8_t>>& planes);
// CMYK -> YCCK: the planes hold the CMYK a decoder should output; C, M, Y are inverted
// (R = 255 - C, ...) and transformed as RGB; K is kept.
void cmyk_to_ycck(std::vector<std::vector<uint8_t>>& planes);

// Box-average downsampling of a full-resolution width x height plane to a component with
// sampling factors h x v in a frame whose largest factors are h_max x v_max: the result is
// ceil(width * h / h_max) x ceil(height * v / v_max), and output sample x averages source columns
// [x * h_max / h, (x + 1) * h_max / h) (clipped to the plane; at least one), likewise for rows.
std::vector<uint8_t> downsample(const std::vector<uint8_t>& plane, int width, int height, int h,
                                int v, int h_max, int v_max);

}  // namespace tarnel::testing
