// Upsampler: brings every component of a row group to the output resolution, then hands the
// rows to the colour converter.
#include <cstdint>

#include "core/modules.h"
#include "errors/error_manager.h"
#include "memory/memory_manager.h"
#include "postproc/row_kernels.h"

namespace tarnel {
namespace {

// Fills (or replaces) `output` from the component's rows of one row group.
using UpsampleMethod = void (*)(Decompressor&, ComponentInfo&, SampleArray input,
                                SampleArray& output);

// State kept between calls: one group of full-resolution rows, handed out over as many calls as
// the caller's output space requires. An entry of upsampled_rows is either a buffer allocated at
// creation or a pointer that its method sets again for each group.
struct UpsamplerImpl {
  Upsampler pub;  // must stay first
  SampleArray upsampled_rows[MAX_COMPONENT_COUNT];
  UpsampleMethod component_upsample[MAX_COMPONENT_COUNT];
  // Next row of the current group to convert; a value of max_v_sampling means the group is used up
  // and the next call must fill a new one.
  int16_t group_row_next;
  Dimension rows_left_in_image;
  int16_t input_group_height[MAX_COMPONENT_COUNT];
  // The repeat factors are written only for components that use replicate.
  uint8_t h_repeat[MAX_COMPONENT_COUNT];
  uint8_t v_repeat[MAX_COMPONENT_COUNT];
  RowKernels rows;  // the inner loops, plain or vector, chosen at creation
};

UpsamplerImpl& self(Decompressor& d) {
  return module_self<UpsamplerImpl>(d.upsampler);
}

// Relies on c being an element of d.components itself; a copy would give a meaningless index.
int component_index(Decompressor& d, const ComponentInfo& c) {
  return static_cast<int>(&c - d.components);
}

// Must run before the first upsample_rows of a pass. Marking the group as used up makes that call
// fill the buffers instead of converting stale rows.
void upsampler_begin_pass(Decompressor& d) {
  UpsamplerImpl& m = self(d);
  m.group_row_next = d.max_v_sampling;
  m.rows_left_in_image = d.scaled_height;
}

// Converts at most the rest of one group per call, so the caller repeats it until it has its rows.
// With max_v_sampling 2 and room for one row, the first call fills the group and emits row 0; the
// second skips the filling, emits row 1 and advances input_group.
void upsampler_upsample_rows(Decompressor& d, SampleImage input, Dimension* input_group, Dimension,
                             SampleArray output, Dimension& output_row,
                             Dimension output_rows_available) {
  UpsamplerImpl& m = self(d);
  if (m.group_row_next >= d.max_v_sampling) {
    for (int ci = 0; ci < d.component_count; ++ci) {
      m.component_upsample[ci](d, d.components[ci],
                               input[ci] + *input_group * m.input_group_height[ci],
                               m.upsampled_rows[ci]);
    }
    m.group_row_next = 0;
  }
  // The smallest of three limits wins: rows left in the group, rows left in the image, and room in
  // the output. A scaled_height of 5 with groups of 2 gives 2, 2 and 1 rows.
  int n = d.max_v_sampling - m.group_row_next;
  if (n > m.rows_left_in_image) n = m.rows_left_in_image;
  if (n > output_rows_available - output_row) n = output_rows_available - output_row;
  d.color_converter->convert_rows(d, m.upsampled_rows, static_cast<Dimension>(m.group_row_next),
                                  output + output_row, n);
  output_row = static_cast<Dimension>(output_row + n);
  m.rows_left_in_image = static_cast<Dimension>(m.rows_left_in_image - n);
  m.group_row_next = static_cast<int16_t>(m.group_row_next + n);
  // The input group is released only after its last row is converted, because pass_through leaves
  // upsampled_rows pointing into the input.
  if (m.group_row_next >= d.max_v_sampling) ++*input_group;
}

void skip_component(Decompressor&, ComponentInfo&, SampleArray, SampleArray& output) {
  output = nullptr;
}

// Copies nothing: the converter reads the input rows directly, so they must stay valid until the
// whole group has been converted.
void pass_through(Decompressor&, ComponentInfo&, SampleArray input, SampleArray& output) {
  output = input;
}

// Each input sample twice: 7 9 -> 7 7 9 9, up to scaled_width (possibly one beyond).
void plain_2x1(Decompressor& d, ComponentInfo&, SampleArray input, SampleArray& output) {
  const auto double_row = self(d).rows.double_row;
  for (int row = 0; row < d.max_v_sampling; ++row) {
    double_row(input[row], output[row], d.scaled_width);
  }
}

// Doubles each input row across once, then copies the result to the row below.
void plain_2x2(Decompressor& d, ComponentInfo&, SampleArray input, SampleArray& output) {
  const auto double_row = self(d).rows.double_row;
  for (int in_row = 0, out_row = 0; out_row < d.max_v_sampling; ++in_row, out_row += 2) {
    double_row(input[in_row], output[out_row], d.scaled_width);
    copy_rows(output, out_row, output, out_row + 1, 1, d.scaled_width);
  }
}

void replicate(Decompressor& d, ComponentInfo& c, SampleArray input, SampleArray& output) {
  UpsamplerImpl& m = self(d);
  const int ci = component_index(d, c);
  const int h = m.h_repeat[ci];
  const int v = m.v_repeat[ci];
  for (int in_row = 0, out_row = 0; out_row < d.max_v_sampling; ++in_row, out_row += v) {
    const Sample* in = input[in_row];
    Sample* out = output[out_row];
    Sample* end = out + d.scaled_width;
    // Whole repeats are written, so the row may run past end by up to h - 1 samples: h = 3 and
    // width 10 write 12. The rounded buffer width leaves space for this.
    while (out < end) {
      Sample value = *in++;
      for (int k = 0; k < h; ++k) *out++ = value;
    }
    if (v > 1) copy_rows(output, out_row, output, out_row + 1, v - 1, d.scaled_width);
  }
}

// Triangle filter 3/4, 1/4 along the row; the rounding alternates 1, 2 so that it does not
// drift. Example: 10 20 30 -> 10 13 17 23 27 30.
void smooth_2x1(Decompressor& d, ComponentInfo& c, SampleArray input, SampleArray& output) {
  const auto smooth_row = self(d).rows.smooth_2x1_row;
  for (int row = 0; row < d.max_v_sampling; ++row) {
    smooth_row(input[row], output[row], c.sampled_width);
  }
}

// Triangle filter in both directions (9/16, 3/16, 3/16, 1/16). Input row i makes output row 2i
// with the row above and 2i + 1 with the row below as its far row; rows -1 and
// input_group_height of `input` are the context rows.
// Column sums c[k] = 3 s[k] + n[k] (at most 1020); then o[2k] = (3 c[k] + c[k-1] + 8) >> 4 and
// o[2k+1] = (3 c[k] + c[k+1] + 7) >> 4, the edge columns using themselves as neighbours.
void smooth_2x2(Decompressor& d, ComponentInfo& c, SampleArray input, SampleArray& output) {
  UpsamplerImpl& m = self(d);
  const auto smooth_row = m.rows.smooth_2x2_row;
  const int rows = m.input_group_height[component_index(d, c)];
  // Row 0 reads input[-1] and the last row reads one past the group, which is why choosing this
  // method sets needs_context_rows.
  for (int in_row = 0, out_row = 0; in_row < rows; ++in_row) {
    smooth_row(input[in_row], input[in_row - 1], output[out_row++], c.sampled_width);
    smooth_row(input[in_row], input[in_row + 1], output[out_row++], c.sampled_width);
  }
}

}  // namespace

// Chooses one method per component from its sampling ratios and allocates buffers only for the
// methods that write samples of their own.
void create_upsampler(Decompressor& d) {
  auto* m = alloc_small<UpsamplerImpl>(d, POOL_IMAGE);
  m->pub.begin_pass = upsampler_begin_pass;
  m->pub.upsample_rows = upsampler_upsample_rows;
  m->pub.needs_context_rows = false;
  d.upsampler = &m->pub;
  m->rows = row_kernels_for(active_kernel_level());

  if (d.ccir601_sampling) fatal(d, Msg::Ccir601NotImplemented);
  const int M = d.min_block_output_size;
  const bool smooth = d.smooth_upsampling && M > 1;
  const int h_out = d.max_h_sampling;
  const int v_out = d.max_v_sampling;

  for (int ci = 0; ci < d.component_count; ++ci) {
    ComponentInfo& c = d.components[ci];
    // Samples per group after the component's own block scaling. With h_sampling 1,
    // block_output_size 16 and M = 8, h_in is 2, so a component with h_out 2 needs no horizontal
    // upsampling.
    const int h_in = c.h_sampling * c.block_output_size / M;
    const int v_in = c.v_sampling * c.block_output_size / M;
    m->input_group_height[ci] = static_cast<int16_t>(v_in);
    bool own_buffer = true;
    UpsampleMethod method;
    if (!c.needed) {
      method = skip_component;
      own_buffer = false;
    } else if (h_in == h_out && v_in == v_out) {
      method = pass_through;
      own_buffer = false;
    } else if (2 * h_in == h_out && v_in == v_out) {
      method = smooth && c.sampled_width > 2 ? smooth_2x1 : plain_2x1;
    } else if (2 * h_in == h_out && 2 * v_in == v_out) {
      if (smooth && c.sampled_width > 2) {
        method = smooth_2x2;
        m->pub.needs_context_rows = true;
      } else {
        method = plain_2x2;
      }
    } else if (h_out % h_in == 0 && v_out % v_in == 0) {
      // Takes the remaining whole ratios, such as equal width with doubled height (h = 1, v = 2).
      // The doubling cases would also pass this test, so they have to come first.
      method = replicate;
      m->h_repeat[ci] = static_cast<uint8_t>(h_out / h_in);
      m->v_repeat[ci] = static_cast<uint8_t>(v_out / v_in);
    } else {
      // The code below relies on fatal not returning, since method has no value on this path.
      fatal(d, Msg::FractionalSamplingNotImplemented);
    }
    m->component_upsample[ci] = method;
    if (own_buffer) {
      // The width is rounded up because doubling and replication write whole repeats: scaled_width
      // 5 with h_out 2 writes 6 samples.
      m->upsampled_rows[ci] = d.memory->alloc_sample_array(
          d, POOL_IMAGE, static_cast<Dimension>(round_to_multiple(d.scaled_width, h_out)),
          static_cast<Dimension>(v_out));
    }
  }
}

}  // namespace tarnel
