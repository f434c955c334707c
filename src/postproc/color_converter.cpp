// Colour converter: turns upsampled component planes into interleaved output pixels.
#include <cstdint>

#include "core/modules.h"
#include "errors/error_manager.h"
#include "memory/memory_manager.h"
#include "postproc/row_kernels.h"
#include "postproc/ycc_tables.h"

namespace tarnel {

// Fills four 256-entry tables indexed by the raw chroma sample, so converting a pixel needs only
// lookups, additions and one shift. The red and blue tables hold finished whole numbers: Cr = 255
// gives x = 127 and (91881 x 127 + 32768) >> 16 = 178. The green tables keep 16 fraction bits
// because two contributions are added before rounding.
void build_ycc_tables(Decompressor& d, YccTables& t) {
  constexpr int32_t ONE_HALF = 1 << 15;
  constexpr int32_t CR_R = 91881;   // 1.40200 x 2^16
  constexpr int32_t CB_B = 116130;  // 1.77200 x 2^16
  constexpr int32_t CR_G = 46802;   // 0.71414 x 2^16
  constexpr int32_t CB_G = 22554;   // 0.34414 x 2^16
  t.cr_to_r = static_cast<int16_t*>(d.memory->get_small(d, POOL_IMAGE, 256 * sizeof(int16_t)));
  t.cb_to_b = static_cast<int16_t*>(d.memory->get_small(d, POOL_IMAGE, 256 * sizeof(int16_t)));
  t.cr_to_g = static_cast<int32_t*>(d.memory->get_small(d, POOL_IMAGE, 256 * sizeof(int32_t)));
  t.cb_to_g = static_cast<int32_t*>(d.memory->get_small(d, POOL_IMAGE, 256 * sizeof(int32_t)));
  for (int i = 0; i < 256; ++i) {
    int32_t x = i - SAMPLE_CENTER;
    // Right shifts of negative values are arithmetic: x = -128 gives cb_to_b = -227.
    t.cr_to_r[i] = static_cast<int16_t>((CR_R * x + ONE_HALF) >> 16);
    t.cb_to_b[i] = static_cast<int16_t>((CB_B * x + ONE_HALF) >> 16);
    t.cr_to_g[i] = -CR_G * x;
    // The rounding half goes into this table alone, so the sum of the two green entries is rounded
    // once. With Cb = Cr = 255 the sum is -5943854 - 2831590 = -8775444, and >> 16 gives -134.
    t.cb_to_g[i] = -CB_G * x + ONE_HALF;
  }
}

namespace {

struct ColorConverterImpl {
  ColorConverter pub;  // must stay first
  YccTables tables;
  // The YCbCr row, plain or vector, in the pixel order asked for, chosen at creation.
  decltype(RowKernels::ycc_rgb_row) ycc_row;
};

// Gets from the public pointer in d back to the whole object, which works only while
// create_color_converter is what set d.color_converter.
ColorConverterImpl& self(Decompressor& d) {
  return module_self<ColorConverterImpl>(d.color_converter);
}

// Nothing carries over between passes: the tables and the row functions are settled at creation.
void color_converter_begin_pass(Decompressor&) {}

void color_converter_ycc_to_rgb(Decompressor& d, SampleImage input, Dimension row_offset,
                                SampleArray output, int row_total) {
  // row_offset applies to the input planes only; output rows are filled from output[0].
  ColorConverterImpl& m = self(d);
  const YccContext context{&m.tables, d.range_limit};
  const auto convert_row = m.ycc_row;
  for (int row = 0; row < row_total; ++row) {
    convert_row(context, input[0][row_offset + row], input[1][row_offset + row],
                input[2][row_offset + row], output[row], d.scaled_width);
  }
}

// Like YCbCr to RGB, then each of the three colour samples inverted; K passes through.
void color_converter_ycck_to_cmyk(Decompressor& d, SampleImage input, Dimension row_offset,
                                  SampleArray output, int row_total) {
  const YccTables& t = self(d).tables;
  // The index into limit can leave the sample range on both sides: blue runs from 255 - (255 +
  // 225) = -225 to 255 - (0 - 227) = 482. The pointer therefore needs valid entries below zero as
  // well as above SAMPLE_MAX.
  const Sample* limit = d.range_limit;
  const Dimension width = d.scaled_width;
  for (int row = 0; row < row_total; ++row) {
    const Sample* y_row = input[0][row_offset + row];
    const Sample* cb_row = input[1][row_offset + row];
    const Sample* cr_row = input[2][row_offset + row];
    const Sample* k_row = input[3][row_offset + row];
    Sample* out = output[row];
    for (Dimension j = 0; j < width; ++j) {
      int y = y_row[j];
      int cb = cb_row[j];
      int cr = cr_row[j];
      out[0] = limit[SAMPLE_MAX - (y + t.cr_to_r[cr])];
      // The shift comes after the two entries are added; shifting each one alone would lose the
      // shared rounding. For neutral chroma (128, 128) the sum is 32768, which shifts to 0 and
      // leaves y unchanged.
      out[1] = limit[SAMPLE_MAX - (y + ((t.cb_to_g[cb] + t.cr_to_g[cr]) >> 16))];
      out[2] = limit[SAMPLE_MAX - (y + t.cb_to_b[cb])];
      out[3] = k_row[j];
      out += 4;
    }
  }
}

void color_converter_grayscale_copy(Decompressor& d, SampleImage input, Dimension row_offset,
                                    SampleArray output, int row_total) {
  // Component 0 is the whole result, for YCbCr input too, where it is the brightness plane; the
  // chroma planes are not read.
  copy_rows(input[0], row_offset, output, 0, row_total, d.scaled_width);
}

void color_converter_gray_to_rgb(Decompressor& d, SampleImage input, Dimension row_offset,
                                 SampleArray output, int row_total) {
  const Dimension width = d.scaled_width;
  for (int row = 0; row < row_total; ++row) {
    const Sample* in = input[0][row_offset + row];
    Sample* out = output[row];
    for (Dimension j = 0; j < width; ++j) {
      // Three equal samples read the same in either pixel order, so this conversion needs no
      // blue-first variant.
      out[0] = out[1] = out[2] = in[j];
      out += 3;
    }
  }
}

// Pixels R, G, B of an RGB file written blue, green, red.
void color_converter_interleave_reversed(Decompressor& d, SampleImage input, Dimension row_offset,
                                         SampleArray output, int row_total) {
  const Dimension width = d.scaled_width;
  for (int row = 0; row < row_total; ++row) {
    const Sample* r = input[0][row_offset + row];
    const Sample* g = input[1][row_offset + row];
    const Sample* b = input[2][row_offset + row];
    Sample* out = output[row];
    for (Dimension j = 0; j < width; ++j) {
      out[0] = b[j];
      out[1] = g[j];
      out[2] = r[j];
      out += 3;
    }
  }
}

// Sample i of pixel j is component i's sample j: with 2 components, A0 B0 A1 B1 ...
void color_converter_interleave(Decompressor& d, SampleImage input, Dimension row_offset,
                                SampleArray output, int row_total) {
  const int n = d.component_count;
  const Dimension width = d.scaled_width;
  for (int row = 0; row < row_total; ++row) {
    // One component is written across the whole row before the next, stepping n samples at a time:
    // with n = 3, component 1 fills positions 1, 4, 7 and so on. Each row is complete only after
    // the last component.
    for (int ci = 0; ci < n; ++ci) {
      const Sample* in = input[ci][row_offset + row];
      Sample* out = output[row] + ci;
      for (Dimension j = 0; j < width; ++j) {
        *out = in[j];
        out += n;
      }
    }
  }
}

}  // namespace

// Checks the component count against the file's colour space, then picks convert_rows for the pair
// of file and output spaces and sets the output component counts. It counts on fatal not
// returning: an unsupported pair leaves convert_rows unassigned.
void create_color_converter(Decompressor& d) {
  auto* m = alloc_small<ColorConverterImpl>(d, POOL_IMAGE);
  m->pub.begin_pass = color_converter_begin_pass;
  d.color_converter = &m->pub;
  const RowKernels& rows = row_kernels_for(active_kernel_level());
  const bool bgr = bgr_pixels(d);
  // Chosen here once so that the row loop has no test for pixel order; only
  // color_converter_ycc_to_rgb uses it.
  m->ycc_row = bgr ? rows.ycc_bgr_row : rows.ycc_rgb_row;

  bool count_ok;
  switch (d.file_color_space) {
    case ColorSpace::Grayscale:
      count_ok = d.component_count == 1;
      break;
    case ColorSpace::RGB:
    case ColorSpace::YCbCr:
      count_ok = d.component_count == 3;
      break;
    case ColorSpace::CMYK:
    case ColorSpace::YCCK:
      count_ok = d.component_count == 4;
      break;
    default:
      // Other colour spaces fix no count, but at least one component must exist.
      count_ok = d.component_count >= 1;
      break;
  }
  if (!count_ok) fatal(d, Msg::BogusJpegColorspace);

  const ColorSpace out = d.output_color_space;
  const ColorSpace in = d.file_color_space;
  if (out == ColorSpace::Grayscale) {
    // Only these two spaces have a component that is already the gray image; RGB would need a
    // weighted sum, which no function here computes.
    if (in != ColorSpace::Grayscale && in != ColorSpace::YCbCr) {
      fatal(d, Msg::ConversionNotSupported);
    }
    d.output_color_components = 1;
    m->pub.convert_rows = color_converter_grayscale_copy;
    // The gray copy reads input[0] alone, so the other components are marked as not needed.
    for (int ci = 1; ci < d.component_count; ++ci) d.components[ci].needed = false;
  } else if (out == ColorSpace::RGB) {
    d.output_color_components = 3;
    if (in == ColorSpace::YCbCr) {
      // Built only for the conversions that read them; the plain copies leave the tables
      // unallocated.
      build_ycc_tables(d, m->tables);
      m->pub.convert_rows = color_converter_ycc_to_rgb;
    } else if (in == ColorSpace::Grayscale) {
      m->pub.convert_rows = color_converter_gray_to_rgb;
    } else if (in == ColorSpace::RGB) {
      m->pub.convert_rows = bgr ? color_converter_interleave_reversed : color_converter_interleave;
    } else {
      fatal(d, Msg::ConversionNotSupported);
    }
  } else if (out == ColorSpace::CMYK) {
    d.output_color_components = 4;
    if (in == ColorSpace::YCCK) {
      build_ycc_tables(d, m->tables);
      m->pub.convert_rows = color_converter_ycck_to_cmyk;
    } else if (in == ColorSpace::CMYK) {
      m->pub.convert_rows = color_converter_interleave;
    } else {
      fatal(d, Msg::ConversionNotSupported);
    }
  } else {
    // Any remaining output space is accepted only when it equals the file's own, and the samples
    // are then interleaved without conversion.
    if (in != out) fatal(d, Msg::ConversionNotSupported);
    d.output_color_components = d.component_count;
    m->pub.convert_rows = color_converter_interleave;
  }
  // Quantized output takes one sample per pixel, while output_color_components keeps the number of
  // colour components: quantized RGB has 3 there and 1 here.
  d.output_pixel_components = d.quantize ? 1 : d.output_color_components;
}

}  // namespace tarnel
