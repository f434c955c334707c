// Post-processing controller: between the main buffer and the output rows. Without colour
// quantization it is the upsampler itself; with it, a strip of full-colour rows (or the whole
// image, for two-pass quantization) sits between the upsampler and the quantizer.
#include <cstdint>

#include "core/modules.h"
#include "errors/error_manager.h"
#include "memory/memory_manager.h"

namespace tarnel {
namespace {

struct PostControllerImpl {
  PostController pub;  // must stay first
  VirtualSampleArray* full_image;
  SampleArray strip;
  Dimension rows_per_strip;
  Dimension strip_start;
  Dimension strip_next;
};

PostControllerImpl& self(Decompressor& d) {
  return module_self<PostControllerImpl>(d.post_controller);
}

// Upsamples at most one strip and quantizes it straight into the caller's rows.
void post_controller_one_pass(Decompressor& d, SampleImage input, Dimension* input_group,
                              Dimension input_groups_available, SampleArray output,
                              Dimension& output_row, Dimension output_rows_available) {
  PostControllerImpl& m = self(d);
  int room = output_rows_available - output_row;
  if (room > m.rows_per_strip) room = m.rows_per_strip;
  Dimension rows = 0;
  d.upsampler->upsample_rows(d, input, input_group, input_groups_available, m.strip, rows,
                             static_cast<Dimension>(room));
  d.color_quantizer->quantize_rows(d, m.strip, output + output_row, rows);
  output_row = static_cast<Dimension>(output_row + rows);
}

// Statistics pass: the upsampled rows go into the whole-image buffer and to the quantizer,
// which only looks at them. `output_row` counts them although nothing is written to `output`.
void post_controller_save_and_pass(Decompressor& d, SampleImage input, Dimension* input_group,
                                   Dimension input_groups_available, SampleArray,
                                   Dimension& output_row, Dimension) {
  PostControllerImpl& m = self(d);
  if (m.strip_next == 0) {
    m.strip =
        d.memory->access_virtual_samples(d, m.full_image, m.strip_start, m.rows_per_strip, true);
  }
  const Dimension first = m.strip_next;
  d.upsampler->upsample_rows(d, input, input_group, input_groups_available, m.strip, m.strip_next,
                             m.rows_per_strip);
  if (m.strip_next > first) {
    const int rows = m.strip_next - first;
    d.color_quantizer->quantize_rows(d, m.strip + first, nullptr, rows);
    output_row = static_cast<Dimension>(output_row + rows);
  }
  if (m.strip_next >= m.rows_per_strip) {
    m.strip_start = static_cast<Dimension>(m.strip_start + m.rows_per_strip);
    m.strip_next = 0;
  }
}

// Output pass: replays the saved image through the quantizer. The last strip may reach below
// the image; its rows from scaled_height on are never delivered. Example: a 5-row image in
// strips of 2 rows delivers only row 4 from its third strip.
void post_controller_from_saved(Decompressor& d, SampleImage, Dimension*, Dimension,
                                SampleArray output, Dimension& output_row,
                                Dimension output_rows_available) {
  PostControllerImpl& m = self(d);
  if (m.strip_next == 0) {
    m.strip =
        d.memory->access_virtual_samples(d, m.full_image, m.strip_start, m.rows_per_strip, false);
  }
  int n = m.rows_per_strip - m.strip_next;
  if (n > output_rows_available - output_row) n = output_rows_available - output_row;
  // Counted from the current row of the strip, so that a strip resumed part-way does not run
  // past the image.
  const int left_in_image = d.scaled_height - (m.strip_start + m.strip_next);
  if (n > left_in_image) n = left_in_image;
  d.color_quantizer->quantize_rows(d, m.strip + m.strip_next, output + output_row, n);
  output_row = static_cast<Dimension>(output_row + n);
  m.strip_next = static_cast<Dimension>(m.strip_next + n);
  if (m.strip_next >= m.rows_per_strip) {
    m.strip_start = static_cast<Dimension>(m.strip_start + m.rows_per_strip);
    m.strip_next = 0;
  }
}

void post_controller_begin_pass(Decompressor& d, BufferMode mode) {
  PostControllerImpl& m = self(d);
  switch (mode) {
    case BufferMode::PassThrough:
      if (d.quantize) {
        m.pub.post_process_rows = post_controller_one_pass;
        if (m.strip == nullptr) {
          m.strip = d.memory->access_virtual_samples(d, m.full_image, 0, m.rows_per_strip, true);
        }
      } else {
        m.pub.post_process_rows = d.upsampler->upsample_rows;
      }
      break;
    case BufferMode::SaveAndPass:
      if (m.full_image == nullptr) fatal(d, Msg::BogusBufferMode);
      m.pub.post_process_rows = post_controller_save_and_pass;
      break;
    case BufferMode::FromSaved:
      if (m.full_image == nullptr) fatal(d, Msg::BogusBufferMode);
      m.pub.post_process_rows = post_controller_from_saved;
      break;
    default:
      fatal(d, Msg::BogusBufferMode);
  }
  m.strip_start = 0;
  m.strip_next = 0;
}

}  // namespace

void create_post_controller(Decompressor& d, bool image_sized_buffer) {
  auto* m = alloc_small<PostControllerImpl>(d, POOL_IMAGE);
  m->pub.begin_pass = post_controller_begin_pass;
  d.post_controller = &m->pub;
  m->full_image = nullptr;
  m->strip = nullptr;
  if (!d.quantize) return;
  m->rows_per_strip = static_cast<Dimension>(d.max_v_sampling);
  const auto row_samples = static_cast<Dimension>(d.scaled_width * d.output_color_components);
  if (image_sized_buffer) {
    m->full_image = d.memory->request_virtual_samples(
        d, POOL_IMAGE, false, row_samples,
        static_cast<Dimension>(round_to_multiple(d.scaled_height, m->rows_per_strip)),
        m->rows_per_strip);
  } else {
    m->strip = d.memory->alloc_sample_array(d, POOL_IMAGE, row_samples, m->rows_per_strip);
  }
}

}  // namespace tarnel
