// Merged upsampler and colour converter: YCbCr with 2:1 horizontal (and optionally 2:1
// vertical) chroma straight to RGB, the chroma terms computed once per Cb, Cr pair.
#include <cstdint>

#include "core/modules.h"
#include "errors/error_manager.h"
#include "memory/memory_manager.h"
#include "postproc/row_kernels.h"
#include "postproc/ycc_tables.h"

namespace tarnel {
namespace {

struct MergedUpsampler {
  Upsampler pub;  // must stay first
  YccTables tables;
  // The inner loops, plain or vector, in the pixel order asked for, chosen at creation.
  decltype(RowKernels::merged_2x1_row) row_2x1;
  decltype(RowKernels::merged_2x2_row) rows_2x2;
  decltype(RowKernels::merged_2x2_first) first_of_2x2;
  decltype(RowKernels::merged_2x2_second) second_of_2x2;
  // 2x2: what the first row of a pair leaves for the second when only one row had room.
  SampleRow held_row;
  bool held_row_full;  // the second row of the current row group is still to be delivered
  Dimension row_samples;
  Dimension rows_left_in_image;
};

MergedUpsampler& self(Decompressor& d) {
  return module_self<MergedUpsampler>(d.upsampler);
}

void merged_upsampler_begin_pass(Decompressor& d) {
  MergedUpsampler& m = self(d);
  m.held_row_full = false;
  m.rows_left_in_image = d.scaled_height;
}

// One output row from luminance row g and chroma row g; each Cb, Cr serves two pixels (with an
// odd scaled_width the last pixel takes the next Cb, Cr alone). The callers call this only while
// output rows remain and with room for at least one row.
void merged_upsampler_upsample_2x1(Decompressor& d, SampleImage input, Dimension* input_group,
                                   Dimension, SampleArray output, Dimension& output_row,
                                   Dimension) {
  MergedUpsampler& m = self(d);
  const YccContext context{&m.tables, d.range_limit};
  const Dimension g = *input_group;
  m.row_2x1(context, input[0][g], input[1][g], input[2][g], output[output_row], d.scaled_width);
  ++output_row;
  ++*input_group;
}

// Two output rows from luminance rows 2g and 2g + 1 and chroma row g; each Cb, Cr serves four
// pixels (two in each row). A caller with room for one row gets the first row of the pair; the
// second is delivered at the next call. The row group stays unused until then, so its rows are
// still in the caller's buffer: the second row is converted from them straight into the output,
// with what the first row left in the held row (no row is copied). Example: one row asked for
// per call, rows 0 and 1 of group 0 are converted in the first and the second call, and the
// group counts as used only after the second.
void merged_upsampler_upsample_2x2(Decompressor& d, SampleImage input, Dimension* input_group,
                                   Dimension, SampleArray output, Dimension& output_row,
                                   Dimension output_rows_available) {
  MergedUpsampler& m = self(d);
  const YccContext context{&m.tables, d.range_limit};
  const Dimension g = *input_group;
  const SampleRow cb = input[1][g], cr = input[2][g];
  int n;
  if (m.held_row_full) {
    m.second_of_2x2(context, input[0][2 * g + 1], cb, cr, m.held_row, output[output_row],
                    d.scaled_width);
    n = 1;
    m.held_row_full = false;
  } else {
    n = 2;
    if (n > m.rows_left_in_image) n = m.rows_left_in_image;
    if (n > output_rows_available - output_row) n = output_rows_available - output_row;
    if (n > 1) {
      m.rows_2x2(context, input[0][2 * g], input[0][2 * g + 1], cb, cr, output[output_row],
                 output[output_row + 1], d.scaled_width);
    } else {
      m.first_of_2x2(context, input[0][2 * g], cb, cr, output[output_row], m.held_row,
                     d.scaled_width);
      m.held_row_full = true;
    }
  }
  output_row = static_cast<Dimension>(output_row + n);
  m.rows_left_in_image = static_cast<Dimension>(m.rows_left_in_image - n);
  if (!m.held_row_full) ++*input_group;
}

}  // namespace

void create_merged_upsampler(Decompressor& d) {
  auto* m = alloc_small<MergedUpsampler>(d, POOL_IMAGE);
  m->pub.begin_pass = merged_upsampler_begin_pass;
  m->pub.needs_context_rows = false;
  d.upsampler = &m->pub;
  const RowKernels& rows = row_kernels_for(active_kernel_level());
  const bool bgr = bgr_pixels(d);
  m->row_2x1 = bgr ? rows.merged_2x1_bgr_row : rows.merged_2x1_row;
  m->rows_2x2 = bgr ? rows.merged_2x2_bgr_row : rows.merged_2x2_row;
  m->first_of_2x2 = bgr ? rows.merged_2x2_bgr_first : rows.merged_2x2_first;
  m->second_of_2x2 = bgr ? rows.merged_2x2_bgr_second : rows.merged_2x2_second;
  m->row_samples = static_cast<Dimension>(d.scaled_width * d.output_color_components);
  if (d.max_v_sampling == 2) {
    m->pub.upsample_rows = merged_upsampler_upsample_2x2;
    m->held_row = static_cast<SampleRow>(d.memory->get_large(d, POOL_IMAGE, m->row_samples));
  } else {
    m->pub.upsample_rows = merged_upsampler_upsample_2x1;
    m->held_row = nullptr;
  }
  build_ycc_tables(d, m->tables);
}

}  // namespace tarnel
