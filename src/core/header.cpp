// Header reading: runs the input side up to the first SOS and then chooses the colour spaces
// and every decompression setting from what the header showed.
#include "core/modules.h"
#include "errors/error_manager.h"

namespace tarnel {
namespace {

// The JPEG data's colour space is not stated in the file. It is decided in this order: the
// component count; for three components a JFIF marker, then an Adobe marker, then the
// component identifiers (1, 2, 3 is YCbCr; 'R', 'G', 'B' is RGB); for four components the Adobe
// transform alone. A JFIF file with identifiers 'R', 'G', 'B' is therefore YCbCr.
void choose_color_spaces(Decompressor& d) {
  switch (d.component_count) {
    case 1:
      d.file_color_space = ColorSpace::Grayscale;
      d.output_color_space = ColorSpace::Grayscale;
      break;
    case 3: {
      if (d.has_jfif) {
        d.file_color_space = ColorSpace::YCbCr;
      } else if (d.has_adobe) {
        switch (d.adobe_transform) {
          case 0:
            d.file_color_space = ColorSpace::RGB;
            break;
          case 1:
            d.file_color_space = ColorSpace::YCbCr;
            break;
          default:
            warn(d, Msg::UnknownAdobeTransform, d.adobe_transform);
            d.file_color_space = ColorSpace::YCbCr;
            break;
        }
      } else {
        const int id0 = d.components[0].id;
        const int id1 = d.components[1].id;
        const int id2 = d.components[2].id;
        if (id0 == 1 && id1 == 2 && id2 == 3) {
          d.file_color_space = ColorSpace::YCbCr;
        } else if (id0 == 82 && id1 == 71 && id2 == 66) {
          d.file_color_space = ColorSpace::RGB;
        } else {
          trace(d, 1, Msg::UnrecognizedComponentIds, id0, id1, id2);
          d.file_color_space = ColorSpace::YCbCr;
        }
      }
      d.output_color_space = ColorSpace::RGB;
      break;
    }
    case 4:
      if (d.has_adobe) {
        switch (d.adobe_transform) {
          case 0:
            d.file_color_space = ColorSpace::CMYK;
            break;
          case 2:
            d.file_color_space = ColorSpace::YCCK;
            break;
          default:
            warn(d, Msg::UnknownAdobeTransform, d.adobe_transform);
            d.file_color_space = ColorSpace::YCCK;
            break;
        }
      } else {
        d.file_color_space = ColorSpace::CMYK;
      }
      d.output_color_space = ColorSpace::CMYK;
      break;
    default:
      d.file_color_space = ColorSpace::Unknown;
      d.output_color_space = ColorSpace::Unknown;
      break;
  }
}

// Called once per datastream at the first SOS. Whatever the application set earlier is lost:
// settings take effect only when applied after header reading.
void choose_defaults(Decompressor& d) {
  choose_color_spaces(d);
  d.bgr_order = false;
  d.scale_numerator = 1;
  d.scale_denominator = 1;
  d.gamma = 1.0;
  d.buffered_mode = false;
  d.raw_output = false;
  d.idct_method = IdctMethod::AccurateInt;
  d.smooth_upsampling = true;
  d.block_smoothing = true;
  d.quantize = false;
  d.dither = DitherMode::FloydSteinberg;
  d.two_pass_quant = true;
  d.color_target = 256;
  d.colormap = nullptr;
  d.allow_one_pass_quant = false;
  d.allow_external_quant = false;
  d.allow_two_pass_quant = false;
}

}  // namespace

int advance_input(Decompressor& d) {
  switch (d.api_state) {
    case STATE_START:
      d.input_controller->reset(d);
      d.source->init(d);
      d.api_state = STATE_IN_HEADER;
      [[fallthrough]];
    case STATE_IN_HEADER: {
      const int r = d.input_controller->absorb_input(d);
      if (r == REACHED_SOS) {
        choose_defaults(d);
        d.api_state = STATE_READY;
      }
      return r;
    }
    case STATE_READY:
      return REACHED_SOS;
    case STATE_PRELOAD:
    case STATE_PRESCAN:
    case STATE_SCANNING:
    case STATE_STOPPING:
      return d.input_controller->absorb_input(d);
    default:
      fatal(d, Msg::BadState, d.api_state);
  }
}

int read_header(Decompressor& d, bool require_image) {
  if (d.api_state != STATE_START && d.api_state != STATE_IN_HEADER) {
    fatal(d, Msg::BadState, d.api_state);
  }
  const int r = advance_input(d);
  if (r == REACHED_SOS) return HEADER_OK;
  if (r == REACHED_EOI) {
    if (require_image) fatal(d, Msg::NoImage);
    release_image(d);  // the tables read stay available for later datastreams
    return HEADER_TABLES_ONLY;
  }
  return r;
}

}  // namespace tarnel
