// A small, general GIF reader for the tests: parses the blocks and decodes the LZW stream with a
// real string table and growing code width, so it accepts any valid stream, not only our writer's.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace tarnel::testing {
namespace gif_reading {

using Bytes = std::vector<uint8_t>;

// Low byte first: 0x2C 0x01 is 44 + 256 = 300. The caller must have checked that both bytes exist.
inline uint32_t gif_u16(const Bytes& b, size_t at) {
  return static_cast<uint32_t>(b[at] | (b[at + 1] << 8));
}

struct GifFile {
  uint32_t width = 0, height = 0;
  uint8_t flags = 0;
  Bytes color_table;  // 3 bytes per entry
  // Starts at a value other than 0, so a test expecting 0 fails if the field was never read.
  uint8_t image_flags = 0xFF;
  int min_code_size = 0;
  std::vector<int> block_lengths;
  std::vector<int> codes;        // every code read, clear and end codes included
  std::vector<int> code_widths;  // width each code was read at
  Bytes pixels;
  bool trailing_bits_zero = true;
  // Empty when the stream was accepted. Some errors let parsing go on, and a later one then
  // replaces the earlier text.
  std::string error;
};

inline GifFile parse_gif(const Bytes& f) {
  GifFile g;
  size_t p = 0;
  auto need = [&](size_t n) { return p + n <= f.size(); };
  if (!need(13) || std::string(f.begin(), f.begin() + 6) != "GIF87a") {
    g.error = "bad signature";
    return g;
  }
  g.width = gif_u16(f, 6);
  g.height = gif_u16(f, 8);
  g.flags = f[10];
  if (f[11] != 0 || f[12] != 0) g.error = "background or aspect not 0";
  p = 13;
  if (g.flags & 0x80) {
    // Flags 0x91 have 1 in the low three bits: 2 << 1 = 4 entries, 12 bytes.
    size_t n = 3u * (2u << (g.flags & 7));
    if (!need(n)) {
      g.error = "short table";
      return g;
    }
    g.color_table.assign(f.begin() + p, f.begin() + p + n);
    p += n;
  }
  // Ten descriptor bytes and the code size byte. The descriptor must follow the table directly, so
  // an extension block here is an error.
  if (!need(11) || f[p] != ',') {
    g.error = "no image descriptor";
    return g;
  }
  if (gif_u16(f, p + 1) != 0 || gif_u16(f, p + 3) != 0 || gif_u16(f, p + 5) != g.width ||
      gif_u16(f, p + 7) != g.height) {
    g.error = "image descriptor geometry";
  }
  g.image_flags = f[p + 9];
  g.min_code_size = f[p + 10];
  p += 11;
  Bytes data;
  for (;;) {
    if (!need(1)) {
      g.error = "no terminator";
      return g;
    }
    int len = f[p++];
    if (len == 0) break;
    g.block_lengths.push_back(len);
    if (!need(static_cast<size_t>(len))) {
      g.error = "short sub-block";
      return g;
    }
    // The sub-blocks are joined before decoding because a code may begin in one and end in the
    // next.
    data.insert(data.end(), f.begin() + p, f.begin() + p + len);
    p += len;
  }
  if (p + 1 != f.size() || f[p] != ';') g.error = "no trailer at the end";

  const int clear = 1 << g.min_code_size, end = clear + 1;
  std::vector<Bytes> table;
  auto reset = [&] {
    // Two slots after the literals are reserved for the clear and end codes. With a code size of
    // 2, the first added string gets number 6.
    table.assign(static_cast<size_t>(clear + 2), Bytes{});
    for (int i = 0; i < clear; ++i) table[i] = {static_cast<uint8_t>(i)};
  };
  reset();
  int width = g.min_code_size + 1;
  int previous = -1;
  size_t bit = 0;
  bool ended = false;
  while (bit + width <= data.size() * 8) {
    int code = 0;
    for (int k = 0; k < width; ++k, ++bit) {
      code |= ((data[bit / 8] >> (bit % 8)) & 1) << k;
    }
    g.codes.push_back(code);
    g.code_widths.push_back(width);
    if (code == clear) {
      reset();
      width = g.min_code_size + 1;
      previous = -1;
      continue;
    }
    if (code == end) {
      ended = true;
      break;
    }
    Bytes entry;
    // The first code after a clear has no predecessor, so it adds no string.
    if (previous < 0) {
      if (code >= clear) {
        g.error = "first code not a literal";
        return g;
      }
      entry = table[code];
    } else {
      if (code < static_cast<int>(table.size())) {
        entry = table[code];
      } else if (code == static_cast<int>(table.size())) {
        // The code names the string being defined at this step: the previous string plus its own
        // first byte. With code size 2, codes 1 and 6 decode to 1, then 1 1.
        entry = table[previous];
        entry.push_back(table[previous][0]);
      } else {
        g.error = "undefined code";
        return g;
      }
      if (table.size() < 4096) {
        Bytes added = table[previous];
        added.push_back(entry[0]);
        table.push_back(added);
        // With 3-bit codes the width grows once strings 6 and 7 exist, making the size 8. A clear
        // code sent before that keeps the width constant. Growth stops at 12 bits, and the table
        // at 4096 strings.
        if (table.size() == (1u << width) && width < 12) ++width;
      }
    }
    g.pixels.insert(g.pixels.end(), entry.begin(), entry.end());
    previous = code;
  }
  if (!ended) {
    g.error = "no end code";
    return g;
  }
  // The rest of the last byte and nothing more.
  if ((bit + 7) / 8 != data.size()) g.error = "data after the end code";
  // Six 3-bit codes end at bit 18, leaving bits 18 to 23 as padding to inspect.
  for (; bit < data.size() * 8; ++bit) {
    if ((data[bit / 8] >> (bit % 8)) & 1) g.trailing_bits_zero = false;
  }
  return g;
}

}  // namespace gif_reading
}  // namespace tarnel::testing
