// Master control: output geometry, the range-limit table, module selection and output passes.
#include <cstring>

#include "core/modules.h"
#include "errors/error_manager.h"
#include "memory/memory_manager.h"

namespace tarnel {

void compute_output_size(Decompressor& d) {
  if (d.api_state != STATE_READY) fatal(d, Msg::BadState, d.api_state);
  // The products are formed in 16-bit unsigned arithmetic.
  uint16_t n = d.scale_numerator, den = d.scale_denominator;
  auto times = [](uint16_t a, int k) { return static_cast<uint16_t>(a * k); };
  int divisor;
  // Picks the smallest of the sizes 1/8, 1/4, 1/2 and 1 that is not below the requested fraction;
  // requests under 1/8 get 1/8. For 3/8, 24 and 12 exceed 8 but 6 does not, so the image is
  // halved.
  if (times(n, 8) <= den) {
    divisor = 8;
    d.min_block_output_size = 1;
  } else if (times(n, 4) <= den) {
    divisor = 4;
    d.min_block_output_size = 2;
  } else if (times(n, 2) <= den) {
    divisor = 2;
    d.min_block_output_size = 4;
  } else {
    divisor = 1;
    d.min_block_output_size = 8;
  }
  // Rounding up keeps a partly filled last column or row: a width of 227 at 1/8 gives 29.
  d.scaled_width = static_cast<Dimension>(ceil_divide(d.frame_width, divisor));
  d.scaled_height = static_cast<Dimension>(ceil_divide(d.frame_height, divisor));

  // Components with lower sampling get larger blocks from the IDCT, which then does part of
  // their upsampling, but never more than 8.
  for (int ci = 0; ci < d.component_count; ++ci) {
    ComponentInfo& c = d.components[ci];
    int s = d.min_block_output_size;
    // Both directions must have room before the size doubles. With 2x2 luma and 1x1 chroma at half
    // size, s starts at 4: chroma passes with 1*4*2 <= 2*4 and gets 8, while luma fails with 16 >
    // 8 and stays at 4.
    while (s < 8 && c.h_sampling * s * 2 <= d.max_h_sampling * d.min_block_output_size &&
           c.v_sampling * s * 2 <= d.max_v_sampling * d.min_block_output_size) {
      s *= 2;
    }
    c.block_output_size = static_cast<int16_t>(s);
  }
  for (int ci = 0; ci < d.component_count; ++ci) {
    ComponentInfo& c = d.components[ci];
    // Continuing that example with a width of 227, chroma gets ceil(227*1*8 / 16) = 114, equal to
    // the scaled width, so it needs no further horizontal upsampling.
    c.sampled_width = static_cast<Dimension>(
        ceil_divide(static_cast<int32_t>(d.frame_width) * c.h_sampling * c.block_output_size,
                    d.max_h_sampling * 8));
    c.sampled_height = static_cast<Dimension>(
        ceil_divide(static_cast<int32_t>(d.frame_height) * c.v_sampling * c.block_output_size,
                    d.max_v_sampling * 8));
  }

  switch (d.output_color_space) {
    case ColorSpace::Grayscale:
      d.output_color_components = 1;
      break;
    case ColorSpace::RGB:
    case ColorSpace::YCbCr:
      d.output_color_components = 3;
      break;
    case ColorSpace::CMYK:
    case ColorSpace::YCCK:
      d.output_color_components = 4;
      break;
    default:
      d.output_color_components = d.component_count;
      break;
  }
  // A quantized pixel is a single colormap index, whatever the number of colour components.
  d.output_pixel_components = d.quantize ? 1 : d.output_color_components;
  // Has to come last, because the test reads the block sizes and output_color_components set
  // above.
  d.preferred_rows = merged_upsampling_possible(d) ? d.max_v_sampling : 1;
}

// Tells whether one module can do both upsampling and colour conversion. It accepts only YCbCr to
// RGB with 2x1 or 2x2 luma against 1x1 chroma and smoothing off. The answer is valid only after
// compute_output_size has set the block sizes.
bool merged_upsampling_possible(Decompressor& d) {
  if (d.smooth_upsampling || d.ccir601_sampling) return false;
  if (d.file_color_space != ColorSpace::YCbCr || d.component_count != 3 ||
      d.output_color_space != ColorSpace::RGB || d.output_color_components != 3) {
    return false;
  }
  const ComponentInfo* c = d.components;
  if (c[0].h_sampling != 2 || c[1].h_sampling != 1 || c[2].h_sampling != 1 || c[0].v_sampling > 2 ||
      c[1].v_sampling != 1 || c[2].v_sampling != 1) {
    return false;
  }
  for (int i = 0; i < 3; ++i) {
    // Sizes differ when the IDCT already does part of the chroma upsampling. At half size a 2x2
    // file has chroma blocks of 8 against 4 and is refused, while a 2x1 file keeps 4 for all three
    // and passes.
    if (c[i].block_output_size != d.min_block_output_size) return false;
  }
  return true;
}

// R = range_limit, usable from -256: R[-256..-1] = 0, R[0..255] = identity, R[256..639] = 255,
// R[640..1023] = 0, R[1024..1151] = 0..127. Colour conversion clamps with R[v] for v in
// -256..639; the IDCTs use Q = R + 128 with Q[v & 1023] = clamp(v + 128) for v in -512..511.
void build_range_limit(Decompressor& d) {
  // The 1408 bytes are 256 below r and 1152 from r upwards.
  auto* table = static_cast<Sample*>(d.memory->get_small(d, POOL_IMAGE, 5 * 256 + 128));
  Sample* r = table + 256;
  d.range_limit = r;
  std::memset(table, 0, 256);
  for (int i = 0; i < 256; ++i) r[i] = static_cast<Sample>(i);
  std::memset(r + 256, 255, 384);
  std::memset(r + 640, 0, 384);
  // These entries serve small negative IDCT results after masking: v = -100 gives index 924 in Q,
  // which is R[1052] = 28 = -100 + 128.
  for (int i = 0; i < 128; ++i) r[1024 + i] = static_cast<Sample>(i);
}

namespace {

struct Master {
  MasterControl pub;  // must stay first
  int16_t passes_done;
  bool merged;
  ColorQuantizer* one_pass_quantizer;
  ColorQuantizer* two_pass_quantizer;
};

Master& self(Decompressor& d) {
  return module_self<Master>(d.master);
}

// With two-pass quantizing this runs twice. The first call starts a pass that gathers statistics
// and saves the image; the second finds dummy_pass set and restarts only the quantizer, post and
// main controllers, so nothing is decoded again.
void master_control_prepare_output_pass(Decompressor& d) {
  Master& m = self(d);
  if (m.pub.dummy_pass) {
    // The statistics pass has ended: replay the saved image through the quantizer's mapping.
    m.pub.dummy_pass = false;
    d.color_quantizer->begin_pass(d, false);
    d.post_controller->begin_pass(d, BufferMode::FromSaved);
    d.main_controller->begin_pass(d, BufferMode::FromSaved);
    return;
  }
  // A colormap already present skips this choice, so an external map keeps the quantizer that
  // select_modules created last.
  if (d.quantize && d.colormap == nullptr) {
    if (d.two_pass_quant && d.allow_two_pass_quant) {
      d.color_quantizer = m.two_pass_quantizer;
      m.pub.dummy_pass = true;
    } else {
      d.color_quantizer = m.one_pass_quantizer;
    }
  }
  d.inverse_dct->begin_pass(d);
  d.coef_controller->begin_output_pass(d);
  // select_modules creates no colour converter when the merged upsampler is in use.
  if (!m.merged) d.color_converter->begin_pass(d);
  d.upsampler->begin_pass(d);
  if (d.quantize) d.color_quantizer->begin_pass(d, m.pub.dummy_pass);
  d.post_controller->begin_pass(
      d, m.pub.dummy_pass ? BufferMode::SaveAndPass : BufferMode::PassThrough);
  d.main_controller->begin_pass(d, BufferMode::PassThrough);
}

void master_control_end_output_pass(Decompressor& d) {
  if (d.quantize) d.color_quantizer->end_pass(d);
  self(d).passes_done++;
}

void select_modules(Decompressor& d) {
  Master& m = self(d);
  compute_output_size(d);
  build_range_limit(d);
  // The limit applies to the unquantized row, even when quantizing. RGB at 21845 pixels gives
  // 65535 and passes; 21846 gives 65538 and is fatal.
  if (static_cast<int32_t>(d.scaled_width) * d.output_color_components > 65535) {
    fatal(d, Msg::ImageTooWide);
  }
  m.passes_done = 0;
  m.merged = merged_upsampling_possible(d);
  m.one_pass_quantizer = nullptr;
  m.two_pass_quantizer = nullptr;

  // Flags set by the application count only when quantizing in buffered mode. Otherwise they are
  // cleared here, and when quantizing exactly one is set again below.
  if (!d.quantize || !d.buffered_mode) {
    d.allow_one_pass_quant = false;
    d.allow_external_quant = false;
    d.allow_two_pass_quant = false;
  }
  if (d.quantize) {
    if (d.output_color_components != 3) {
      // Grayscale or four-channel output: a -map colormap is not used for it.
      d.allow_one_pass_quant = true;
      d.allow_external_quant = false;
      d.allow_two_pass_quant = false;
      // Must be cleared, since master_control_prepare_output_pass picks a quantizer only while
      // colormap is null.
      d.colormap = nullptr;
    } else if (d.colormap != nullptr) {
      d.allow_external_quant = true;
    } else if (d.two_pass_quant) {
      d.allow_two_pass_quant = true;
    } else {
      d.allow_one_pass_quant = true;
    }
    if (d.allow_one_pass_quant) {
      create_one_pass_quantizer(d);
      // Each create call leaves its object in d.color_quantizer, so the pointer is kept here
      // before a second creation replaces it.
      m.one_pass_quantizer = d.color_quantizer;
    }
    if (d.allow_two_pass_quant || d.allow_external_quant) {
      create_two_pass_quantizer(d);
      m.two_pass_quantizer = d.color_quantizer;
    }
  }

  if (m.merged) {
    create_merged_upsampler(d);
  } else {
    create_color_converter(d);
    create_upsampler(d);
  }
  // The flag matches the one case in which master_control_prepare_output_pass asks for SaveAndPass
  // and later FromSaved.
  create_post_controller(d, d.allow_two_pass_quant);
  create_idct_manager(d);
  if (d.arithmetic) fatal(d, Msg::ArithmeticNotSupported);
  if (d.progressive) {
    create_progressive_decoder(d);
  } else {
    create_sequential_decoder(d);
  }
  create_coef_controller(d, d.input_controller->multiscan || d.buffered_mode);
  create_main_controller(d, false);
  d.memory->realize_arrays(d);
  d.input_controller->begin_input_pass(d);
}

}  // namespace

void create_master_control(Decompressor& d) {
  auto* m = alloc_small<Master>(d, POOL_IMAGE);
  // Must be set before select_modules, which reaches this record through d.master.
  d.master = &m->pub;
  m->pub.prepare_output_pass = master_control_prepare_output_pass;
  m->pub.end_output_pass = master_control_end_output_pass;
  m->pub.dummy_pass = false;
  select_modules(d);
}

}  // namespace tarnel
