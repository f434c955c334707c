// GIF writer: a GIF87a file with a global colour table whose LZW code stream sends every pixel
// as its own literal code at one fixed code width. A clear code goes out before a reader's
// string table could grow into the next width, so the width never changes and no string table
// is needed here.
#include <bit>
#include <cstring>

#include "core/modules.h"
#include "errors/error_manager.h"
#include "memory/memory_manager.h"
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
};

GifWriter& self(OutputWriter* w) {
  return *reinterpret_cast<GifWriter*>(w);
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

void start_gif(Decompressor& d, OutputWriter* writer) {
  GifWriter& w = self(writer);
  if (d.quantize) {
    write_gif_header(w, d.colormap_size, d.colormap);
  } else {
    write_gif_header(w, 256, nullptr);
  }
}

// Moves the whole bytes of a 64-bit accumulator into the sub-block, lowest first, sending each
// full sub-block of 255 bytes on its way.
void drain_bytes(GifWriter& w, uint64_t& bits, int& count) {
  while (count >= 8) {
    put_data_byte(w, static_cast<uint8_t>(bits));
    bits >>= 8;
    count -= 8;
  }
}

// One literal code per pixel; the clear-code count runs on across rows. With 9-bit codes the
// count starts at 258 and a clear code follows the pixel that finds it at 511: every 254 pixels.
// Codes gather in a 64-bit accumulator (packed as put_code packs them) and leave it four bytes at
// a time once 32 bits are waiting; at most 31 + 2 x 9 bits are ever held.
void put_gif_rows(Decompressor& d, OutputWriter* writer, Dimension) {
  GifWriter& w = self(writer);
  const Sample* in = writer->rows[0];
  int next_code = w.next_code;
  const int top_code = w.top_code;
  const int width = w.code_width;
  const uint64_t clear = static_cast<uint64_t>(w.clear_code);
  const int restart_code = w.clear_code + 2;
  uint64_t bits = static_cast<uint32_t>(w.code_bits);
  int count = w.code_bit_count;
  int length = w.data_block_length;
  for (Dimension x = d.scaled_width; x > 0; --x) {
    bits |= static_cast<uint64_t>(*in++) << count;
    count += width;
    if (next_code < top_code) {
      ++next_code;
    } else {
      bits |= clear << count;
      count += width;
      next_code = restart_code;
    }
    if (count >= 32) {
      if (length <= 255 - 4) {
        uint8_t* p = w.data_block + length + 1;
        if constexpr (std::endian::native == std::endian::little) {
          const auto low = static_cast<uint32_t>(bits);
          std::memcpy(p, &low, 4);
        } else {
          p[0] = static_cast<uint8_t>(bits);
          p[1] = static_cast<uint8_t>(bits >> 8);
          p[2] = static_cast<uint8_t>(bits >> 16);
          p[3] = static_cast<uint8_t>(bits >> 24);
        }
        length += 4;
        bits >>= 32;
        count -= 32;
        if (length >= 255) {
          w.data_block_length = static_cast<int16_t>(length);
          emit_data_block(w);
          length = 0;
        }
      } else {
        w.data_block_length = static_cast<int16_t>(length);
        drain_bytes(w, bits, count);
        length = w.data_block_length;
      }
    }
  }
  w.data_block_length = static_cast<int16_t>(length);
  drain_bytes(w, bits, count);
  w.next_code = static_cast<int16_t>(next_code);
  w.code_bits = static_cast<int32_t>(bits);
  w.code_bit_count = static_cast<int16_t>(count);
}

void finish_gif(Decompressor& d, OutputWriter* writer) {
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
  w->pub.start = start_gif;
  w->pub.put_rows = put_gif_rows;
  w->pub.finish = finish_gif;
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
