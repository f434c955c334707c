// The contract between the driver and the image writers.
#pragma once

#include <cstdio>

#include "core/decompressor.h"

namespace tarnel {

struct OutputWriter {
  void (*start)(Decompressor&, OutputWriter*);
  void (*put_rows)(Decompressor&, OutputWriter*, Dimension rows_ready);
  void (*finish)(Decompressor&, OutputWriter*);
  std::FILE* file;
  SampleArray rows;
  Dimension row_count;
};

OutputWriter* create_bmp_writer(Decompressor& d, bool os2_layout);
OutputWriter* create_gif_writer(Decompressor& d);
OutputWriter* create_targa_writer(Decompressor& d);

// Reads the colours of a GIF or PPM file into colormap and colormap_size (the -map switch).
void load_color_map_file(Decompressor& d, std::FILE* file);

}  // namespace tarnel
