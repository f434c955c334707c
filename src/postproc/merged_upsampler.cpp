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

// Converts row group `group` into one (2x1) or two (2x2) output rows.
using PairMethod = void (*)(Decompressor&, SampleImage input, Dimension group, SampleRow first,
                            SampleRow second);

struct MergedUpsampler {
  Upsampler pub;  // must stay first
  PairMethod pair_method;
  YccTables tables;
  RowKernels rows;  // the inner loops, plain or vector, chosen at creation
  SampleRow held_row;
  bool held_row_full;
  Dimension row_samples;
  Dimension rows_left_in_image;
};

MergedUpsampler& self(Decompressor& d) {
  return *reinterpret_cast<MergedUpsampler*>(d.upsampler);
}

void begin_pass(Decompressor& d) {
  MergedUpsampler& m = self(d);
  m.held_row_full = false;
  m.rows_left_in_image = d.scaled_height;
}

// One output row from luminance row g and chroma row g; each Cb, Cr serves two pixels (with an
// odd scaled_width the last pixel takes the next Cb, Cr alone).
void pair_2x1(Decompressor& d, SampleImage input, Dimension group, SampleRow first, SampleRow) {
  MergedUpsampler& m = self(d);
  const YccContext context{&m.tables, d.range_limit};
  m.rows.merged_2x1_row(context, input[0][group], input[1][group], input[2][group], first,
                        d.scaled_width);
}

// Two output rows from luminance rows 2g and 2g + 1 and chroma row g; each Cb, Cr serves four
// pixels (two in each row).
void pair_2x2(Decompressor& d, SampleImage input, Dimension group, SampleRow first,
              SampleRow second) {
  MergedUpsampler& m = self(d);
  const YccContext context{&m.tables, d.range_limit};
  m.rows.merged_2x2_row(context, input[0][group * 2], input[0][group * 2 + 1], input[1][group],
                        input[2][group], first, second, d.scaled_width);
}

// The callers call this only while output rows remain and with room for at least one row.
void upsample_2x1(Decompressor& d, SampleImage input, Dimension* input_group, Dimension,
                  SampleArray output, Dimension& output_row, Dimension) {
  self(d).pair_method(d, input, *input_group, output[output_row], nullptr);
  ++output_row;
  ++*input_group;
}

// A caller with room for one row gets the first row of the pair; the second waits in the held
// row and is delivered at the next call without converting the row group again.
void upsample_2x2(Decompressor& d, SampleImage input, Dimension* input_group, Dimension,
                  SampleArray output, Dimension& output_row, Dimension output_rows_available) {
  MergedUpsampler& m = self(d);
  int n;
  if (m.held_row_full) {
    copy_rows(&m.held_row, 0, output, output_row, 1, m.row_samples);
    n = 1;
    m.held_row_full = false;
  } else {
    n = 2;
    if (n > m.rows_left_in_image) n = m.rows_left_in_image;
    if (n > output_rows_available - output_row) n = output_rows_available - output_row;
    SampleRow second;
    if (n > 1) {
      second = output[output_row + 1];
    } else {
      second = m.held_row;
      m.held_row_full = true;
    }
    m.pair_method(d, input, *input_group, output[output_row], second);
  }
  output_row = static_cast<Dimension>(output_row + n);
  m.rows_left_in_image = static_cast<Dimension>(m.rows_left_in_image - n);
  if (!m.held_row_full) ++*input_group;
}

}  // namespace

void create_merged_upsampler(Decompressor& d) {
  auto* m = alloc_small<MergedUpsampler>(d, POOL_IMAGE);
  m->pub.begin_pass = begin_pass;
  m->pub.needs_context_rows = false;
  d.upsampler = &m->pub;
  m->rows = row_kernels(active_simd_level());
  m->row_samples = static_cast<Dimension>(d.scaled_width * d.output_color_components);
  if (d.max_v_sampling == 2) {
    m->pub.upsample_rows = upsample_2x2;
    m->pair_method = pair_2x2;
    m->held_row = static_cast<SampleRow>(d.memory->get_large(d, POOL_IMAGE, m->row_samples));
  } else {
    m->pub.upsample_rows = upsample_2x1;
    m->pair_method = pair_2x1;
    m->held_row = nullptr;
  }
  build_ycc_tables(d, m->tables);
}

}  // namespace tarnel
