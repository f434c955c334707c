// GIF writer: a GIF87a file with a global colour table whose LZW code stream sends every pixel
// as its own literal code at one fixed code width. A clear code goes out before a reader's
// string table could grow into the next width, so the width never changes and no string table
// is needed here.
#include <cstring>

#include "core/modules.h"
#include "errors/error_manager.h"
#include "memory/memory_manager.h"
#include "writers/gif_pack.h"
#include "writers/output_writer.h"

namespace tarnel {

namespace {

struct GifWriter {
  OutputWriter pub;  // must stay first
  Decompressor* decompressor;
  int16_t code_width;
  int16_t top_code;
  int32_t code_bits;
  int16_t code_bit_count;
  int16_t clear_code;
  int16_t end_code;
  int16_t next_code;
  int16_t data_block_length;
  uint8_t data_block[256];
  const GifPackKernels* kernels;  // chosen at creation by the processor's vector level
};

GifWriter& self(OutputWriter* w) {
  return module_self<GifWriter>(w);
}

// Writes the waiting sub-block: its length byte, then up to 255 data bytes.
void emit_data_block(GifWriter& w) {
  if (w.data_block_length <= 0) return;
  w.data_block[0] = static_cast<uint8_t>(w.data_block_length);
  size_t count = static_cast<size_t>(w.data_block_length) + 1;
  if (std::fwrite(w.data_block, 1, count, w.pub.file) != count) {
    fatal(*w.decompressor, Msg::FileWrite);
  }
  w.data_block_length = 0;
}

void put_data_byte(GifWriter& w, uint8_t byte) {
  w.data_block[++w.data_block_length] = byte;
  if (w.data_block_length >= 255) emit_data_block(w);
}

// Codes are packed least significant bit first: with 3-bit codes, 4 then 1 give the byte 0x0C.
void put_code(GifWriter& w, int code) {
  uint32_t bits =
      static_cast<uint32_t>(w.code_bits) | (static_cast<uint32_t>(code) << w.code_bit_count);
  int count = w.code_bit_count + w.code_width;
  while (count >= 8) {
    put_data_byte(w, static_cast<uint8_t>(bits));
    bits >>= 8;
    count -= 8;
  }
  w.code_bits = static_cast<int32_t>(bits);
  w.code_bit_count = static_cast<int16_t>(count);
}

// Signature, screen descriptor, global colour table, image descriptor and the initial code
// size, then the first clear code. 252 colours need 8 table bits: a 256-entry table (flags 0xF7)
// and 9-bit codes with clear code 256.
void write_gif_header(GifWriter& w, int color_count, SampleArray colormap) {
  Decompressor& d = *w.decompressor;
  if (color_count > 256) fatal(d, Msg::TooManyColormapEntries, color_count);
  int bits = 1;
  while ((1 << bits) < color_count) ++bits;
  int table_size = 1 << bits;
  int initial_code_size = bits < 2 ? 2 : bits;

  uint8_t header[13 + 3 * 256 + 11];
  uint8_t* p = header;
  const uint8_t signature[6] = {'G', 'I', 'F', '8', '7', 'a'};
  for (uint8_t b : signature) *p++ = b;
  auto put16 = [&p](unsigned v) {
    *p++ = static_cast<uint8_t>(v);
    *p++ = static_cast<uint8_t>(v >> 8);
  };
  put16(d.scaled_width);
  put16(d.scaled_height);
  *p++ = static_cast<uint8_t>(0x80 | ((bits - 1) << 4) | (bits - 1));
  *p++ = 0;  // background colour
  *p++ = 0;  // pixel aspect ratio
  for (int i = 0; i < table_size; ++i) {
    uint8_t r = 0, g = 0, b = 0;
    if (i < color_count) {
      if (colormap == nullptr) {
        r = g = b = static_cast<uint8_t>(i);
      } else if (d.output_color_space == ColorSpace::RGB) {
        r = colormap[0][i];
        g = colormap[1][i];
        b = colormap[2][i];
      } else {
        r = g = b = colormap[0][i];
      }
    }
    *p++ = r;
    *p++ = g;
    *p++ = b;
  }
  *p++ = ',';
  put16(0);
  put16(0);
  put16(d.scaled_width);
  put16(d.scaled_height);
  *p++ = 0;  // no local table, not interlaced
  *p++ = static_cast<uint8_t>(initial_code_size);
  // Errors of these bytes surface at the final flush.
  std::fwrite(header, 1, static_cast<size_t>(p - header), w.pub.file);

  w.code_width = static_cast<int16_t>(initial_code_size + 1);
  w.top_code = static_cast<int16_t>((1 << w.code_width) - 1);
  w.clear_code = static_cast<int16_t>(1 << (w.code_width - 1));
  w.end_code = static_cast<int16_t>(w.clear_code + 1);
  w.next_code = static_cast<int16_t>(w.clear_code + 2);
  w.data_block_length = 0;
  w.code_bits = 0;
  w.code_bit_count = 0;
  put_code(w, w.clear_code);
}

void gif_writer_start(Decompressor& d, OutputWriter* writer) {
  GifWriter& w = self(writer);
  if (d.quantize) {
    write_gif_header(w, d.colormap_size, d.colormap);
  } else {
    write_gif_header(w, 256, nullptr);
  }
}

// gif_writer_put_rows works on pieces of a row, a whole row up to 4096 pixels: their codes, clear
// codes included, are packed into bytes (staged as 16-bit values first where the kernel set does
// not pack samples itself) and cut into sub-blocks, and the whole sub-blocks go out with one write.
// A piece of 4096 pixels with 9-bit codes makes at most 254 waiting bytes + 4628 new ones: 19
// sub-blocks, 4864 bytes per write.
constexpr int PIECE_PIXELS = 4096;
// 3-bit codes put a clear code after every second pixel.
constexpr int PIECE_CODES = PIECE_PIXELS + PIECE_PIXELS / 2 + 1;
constexpr int PIECE_BYTES = 254 + (PIECE_CODES * 9 + 7) / 8;
constexpr int PIECE_BLOCKS = PIECE_BYTES / 255;

// Appends `take` codes from `from` in whole steps of 16; up to 15 codes beyond may be written.
void copy_codes(uint16_t* out, const uint16_t* from, int take) {
  for (int i = 0; i < take; i += 16) std::memcpy(out + i, from + i, 16 * sizeof(uint16_t));
}

// Codes of up to 6 bits (at most 32 colours) have a clear cadence of 2, 6, 14 or 30 pixels: so
// short that a kernel call per run would cost more than the run. The piece is widened in one
// call instead, and the runs are copied from there, the whole ones with a copy of fixed size.
// With 5-bit codes: 14 codes, the clear code 16, 14 codes, 16, ...
template <int W>
int stage_short_cadence(GifWriter& w, const Sample* in, int n, uint16_t* out) {
  constexpr int CADENCE = (1 << (W - 1)) - 2;
  const uint16_t* const first = out;
  const auto clear = static_cast<uint16_t>(w.clear_code);
  uint16_t wide[PIECE_PIXELS + 16];
  w.kernels->widen(in, wide, n);
  std::memset(wide + n, 0, 16 * sizeof(uint16_t));
  const uint16_t* from = wide;
  int next_code = w.next_code;
  const int run = w.top_code - next_code + 1;  // the pixels left in the current run
  if (run <= n) {
    copy_codes(out, from, run);
    out[run] = clear;
    out += run + 1;
    from += run;
    n -= run;
    for (; n >= CADENCE; n -= CADENCE, from += CADENCE, out += CADENCE + 1) {
      std::memcpy(out, from, CADENCE * sizeof(uint16_t));
      out[CADENCE] = clear;
    }
    next_code = w.clear_code + 2;
  }
  copy_codes(out, from, n);
  out += n;
  w.next_code = static_cast<int16_t>(next_code + n);
  return static_cast<int>(out - first);
}

// The codes of n pixels: each pixel's own code, and a clear code after the pixel that finds
// next_code at top_code. The count runs on across pieces and rows: with 9-bit codes it starts
// at 258, so the clear code follows every 254th pixel. Returns the number of codes; up to 15
// codes beyond them may be overwritten.
int stage_codes(GifWriter& w, const Sample* in, int n, uint16_t* out) {
  switch (w.code_width) {
    case 3:
      return stage_short_cadence<3>(w, in, n, out);
    case 4:
      return stage_short_cadence<4>(w, in, n, out);
    case 5:
      return stage_short_cadence<5>(w, in, n, out);
    case 6:
      return stage_short_cadence<6>(w, in, n, out);
    default:
      break;
  }
  const uint16_t* const first = out;
  const int top_code = w.top_code;
  const auto clear = static_cast<uint16_t>(w.clear_code);
  const int restart_code = w.clear_code + 2;
  int next_code = w.next_code;
  while (n > 0) {
    const int run = top_code - next_code + 1;  // pixels up to the next clear code
    const int take = run < n ? run : n;
    if (take >= 16) {
      w.kernels->widen(in, out, take);
    } else {
      scalar::widen_samples(in, out, take);
    }
    in += take;
    out += take;
    n -= take;
    if (take == run) {
      *out++ = clear;
      next_code = restart_code;
    } else {
      next_code += take;
    }
  }
  w.next_code = static_cast<int16_t>(next_code);
  return static_cast<int>(out - first);
}

// One literal code per pixel. The bytes waiting in data_block and the tail bits are taken up
// first, so the stream runs on exactly as if every code had been put one by one; at the end the
// bytes short of a whole sub-block wait in data_block again.
void gif_writer_put_rows(Decompressor& d, OutputWriter* writer, Dimension) {
  GifWriter& w = self(writer);
  uint16_t codes[PIECE_CODES + 16];
  uint8_t bytes[PIECE_BYTES + GIF_PACK_SLACK];
  uint8_t blocks[PIECE_BLOCKS * 256];
  const Sample* in = writer->rows[0];
  int pixels_left = d.scaled_width;
  int waiting = w.data_block_length;
  std::memcpy(bytes, w.data_block + 1, static_cast<size_t>(waiting));
  GifBitTail tail{static_cast<uint32_t>(w.code_bits), w.code_bit_count};
  // Wide codes straight from the samples where the kernel set can: left counts the pixels up to
  // the next clear code, cadence those between two clear codes.
  const bool from_samples = w.code_width >= 7 && w.kernels->pack_samples != nullptr;
  const auto clear = static_cast<uint16_t>(w.clear_code);
  const int cadence = w.top_code - (w.clear_code + 2) + 1;
  while (pixels_left > 0) {
    const int n = pixels_left < PIECE_PIXELS ? pixels_left : PIECE_PIXELS;
    const uint8_t* end;
    if (from_samples) {
      int left = w.top_code - w.next_code + 1;
      end =
          w.kernels->pack_samples(in, n, w.code_width, clear, cadence, left, bytes + waiting, tail);
      w.next_code = static_cast<int16_t>(w.top_code + 1 - left);
    } else {
      const int code_count = stage_codes(w, in, n, codes);
      end = w.kernels->pack(codes, code_count, w.code_width, bytes + waiting, tail);
    }
    in += n;
    pixels_left -= n;
    const int total = static_cast<int>(end - bytes);
    const int block_count = total / 255;
    w.kernels->cut_blocks(bytes, block_count, blocks);
    if (block_count > 0) {
      const size_t size = static_cast<size_t>(block_count) * 256;
      if (std::fwrite(blocks, 1, size, writer->file) != size) fatal(d, Msg::FileWrite);
    }
    waiting = total - 255 * block_count;
    std::memmove(bytes, bytes + 255 * block_count, static_cast<size_t>(waiting));
  }
  std::memcpy(w.data_block + 1, bytes, static_cast<size_t>(waiting));
  w.data_block_length = static_cast<int16_t>(waiting);
  w.code_bits = static_cast<int32_t>(tail.bits);
  w.code_bit_count = static_cast<int16_t>(tail.count);
}

void gif_writer_finish(Decompressor& d, OutputWriter* writer) {
  GifWriter& w = self(writer);
  put_code(w, w.end_code);
  if (w.code_bit_count > 0) put_data_byte(w, static_cast<uint8_t>(w.code_bits));
  emit_data_block(w);
  std::fputc(0, writer->file);    // block terminator
  std::fputc(';', writer->file);  // trailer
  std::fflush(writer->file);
  if (std::ferror(writer->file)) fatal(d, Msg::FileWrite);
}

}  // namespace

OutputWriter* create_gif_writer(Decompressor& d) {
  auto* w = alloc_small<GifWriter>(d, POOL_IMAGE);
  w->decompressor = &d;
  w->pub.start = gif_writer_start;
  w->pub.put_rows = gif_writer_put_rows;
  w->pub.finish = gif_writer_finish;
  w->kernels = &gif_pack_kernels_for(active_kernel_level());
  if (d.output_color_space != ColorSpace::Grayscale && d.output_color_space != ColorSpace::RGB) {
    fatal(d, Msg::GifColorspace);
  }
  if (d.output_color_space != ColorSpace::Grayscale) {
    d.quantize = true;
    if (d.color_target > 256) d.color_target = 256;
  }
  compute_output_size(d);
  if (d.output_pixel_components != 1) fatal(d, Msg::GifBug);
  w->pub.rows = d.memory->alloc_sample_array(d, POOL_IMAGE, d.scaled_width, 1);
  w->pub.row_count = 1;
  return &w->pub;
}

}  // namespace tarnel
