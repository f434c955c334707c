// jpeg_build: writes a JPEG file of the synthetic test picture with the test datastream builder.
//
//   jpeg_build [options] OUT.jpg
//     --example baseline|progressive   the files in examples/ (96x64, YCbCr 4:2:0, JFIF);
//                                      other options are ignored
//     --size WxH                       picture size (default 96x64)
//     --sampling 444|422|420|411|440|gray
//     --quality Q                      1..100 (default 85)
//     --progressive                    SOF2 with the default script
//     --restart N                      restart interval in MCUs
//     --optimal                        optimal Huffman tables instead of the standard ones
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <fstream>
#include <string>

#include "jpeg_builder.h"

using namespace tarnel::testing;

namespace {

int usage() {
  std::fprintf(stderr,
               "usage: jpeg_build [--example baseline|progressive] [--size WxH]\n"
               "                  [--sampling 444|422|420|411|440|gray] [--quality Q]\n"
               "                  [--progressive] [--restart N] [--optimal] OUT.jpg\n");
  return 1;
}

// Returns the process exit status, which main passes on directly. A failed open leaves the stream
// in a failed state and the write then does nothing, so the single check below reports both an
// unopenable path and a failed write.
int write(const std::string& path, const Bytes& bytes) {
  std::ofstream f(path, std::ios::binary);
  f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  if (!f) {
    std::fprintf(stderr, "jpeg_build: cannot write %s\n", path.c_str());
    return 1;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  int width = 96, height = 64, quality = 85, restart = 0;
  std::string sampling = "420", out;
  std::string example;
  bool progressive = false, optimal = false;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    // Captures i by reference and advances it, so the loop does not see the option's value again
    // as an argument of its own. When the option is the last word the throw lands in the catch
    // below, which prints the message and then the usage text.
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) throw std::invalid_argument(a + " needs a value");
      return argv[++i];
    };
    try {
      if (a == "--example") {
        example = value();
        if (example != "baseline" && example != "progressive") return usage();
      } else if (a == "--size") {
        std::string v = value();
        // Both numbers must convert: "64x" yields one conversion and ends in the usage text.
        if (std::sscanf(v.c_str(), "%dx%d", &width, &height) != 2) return usage();
      } else if (a == "--sampling") {
        sampling = value();
      } else if (a == "--quality") {
        quality = std::atoi(value().c_str());
      } else if (a == "--restart") {
        restart = std::atoi(value().c_str());
      } else if (a == "--progressive") {
        progressive = true;
      } else if (a == "--optimal") {
        optimal = true;
      } else if (!a.empty() && a[0] != '-' && out.empty()) {
        // The first word without a leading dash becomes the output path. A second such word, or an
        // empty argument, falls through to the usage text.
        out = a;
      } else {
        return usage();
      }
    } catch (const std::exception& e) {
      std::fprintf(stderr, "jpeg_build: %s\n", e.what());
      return usage();
    }
  }
  if (out.empty()) return usage();
  if (!example.empty()) {
    BuiltJpeg jpeg = build_example(example == "progressive");
    return write(out, jpeg.bytes);
  }

  try {
    JpegPlan plan;
    Image image;
    ColorTransform transform = ColorTransform::RgbToYcbcr;
    if (sampling == "gray") {
      plan = JpegPlan::gray(width, height);
      // The gray picture is the luminance of the colour one: three planes are made, converted to
      // YCbCr, and only plane 0 is kept to match the one-component plan.
      image = synthetic_image(width, height, 3);
      std::vector<std::vector<uint8_t>> ycc = image.planes;
      rgb_to_ycbcr(ycc);
      image.planes = {ycc[0]};
      // The plane is already luminance, so the builder must not convert it again.
      transform = ColorTransform::None;
    } else {
      Sampling s;
      if (sampling == "444") {
        s = Sampling::s444;
      } else if (sampling == "422") {
        s = Sampling::s422;
      } else if (sampling == "420") {
        s = Sampling::s420;
      } else if (sampling == "411") {
        s = Sampling::s411;
      } else if (sampling == "440") {
        s = Sampling::s440;
      } else {
        // Sampling names are checked only here, after all arguments have been parsed.
        return usage();
      }
      plan = JpegPlan::color(width, height, s);
      image = synthetic_image(width, height, 3);
    }
    // Both tables follow the one quality setting. The second is installed only for colour plans; a
    // gray plan has a single component and keeps just table 0.
    plan.quant_tables[0] = QuantTableDef{standard_luminance_quant(quality), 0};
    if (plan.components.size() > 1) {
      plan.quant_tables[1] = QuantTableDef{standard_chrominance_quant(quality), 0};
    }
    plan.restart_interval = restart;
    plan.huffman = optimal ? HuffmanMode::Optimal : HuffmanMode::Standard;
    if (progressive) make_progressive(plan);
    return write(out, build_jpeg(plan, image, transform).bytes);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "jpeg_build: %s\n", e.what());
    return 1;
  }
}
