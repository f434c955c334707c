// Huffman decoding tables and the bit reader.
#include "entropy/huffman.h"

#include "errors/error_manager.h"
#include "memory/memory_manager.h"

namespace tarnel {

HuffDecodeTable* build_decode_table(Decompressor& d, bool is_dc, int slot,
                                    HuffDecodeTable** tables) {
  if (slot < 0 || slot >= HUFF_TABLE_SLOTS) fatal(d, Msg::NoHuffmanTable, slot);
  HuffTable* source = is_dc ? d.dc_huffman_tables[slot] : d.ac_huffman_tables[slot];
  if (source == nullptr) fatal(d, Msg::NoHuffmanTable, slot);

  HuffDecodeTable*& target = tables[slot];
  if (target == nullptr) target = alloc_small<HuffDecodeTable>(d, POOL_IMAGE);
  HuffDecodeTable& t = *target;
  t.source_table = source;

  // The code length of every entry, in symbol order.
  uint8_t lengths[257];
  int n = 0;
  for (int l = 1; l <= MAX_CODE_LENGTH; l++) {
    for (int i = 0; i < source->counts[l]; i++) {
      if (n >= 256) fatal(d, Msg::BogusHuffmanTable);
      lengths[n++] = static_cast<uint8_t>(l);
    }
  }
  lengths[n] = 0;

  // Canonical codes: consecutive values within a length, doubled when the length grows. A
  // length holding more codes than it has values is rejected. Example: counts 0, 1, 5, 1 give
  // 00, then 010 011 100 101 110, then 1110.
  uint16_t codes[256];
  int32_t code = 0;
  int p = 0;
  int l = n > 0 ? lengths[0] : 0;
  while (lengths[p] != 0) {
    while (lengths[p] == l) {
      codes[p++] = static_cast<uint16_t>(code);
      code++;
    }
    if (code >= (int32_t{1} << l)) fatal(d, Msg::BogusHuffmanTable);
    code <<= 1;
    l++;
  }

  p = 0;
  for (l = 1; l <= MAX_CODE_LENGTH; l++) {
    if (source->counts[l] != 0) {
      t.value_offset[l] = p - codes[p];
      p += source->counts[l];
      t.max_code[l] = codes[p - 1];
    } else {
      t.max_code[l] = -1;
    }
  }
  t.max_code[0] = -1;
  t.max_code[17] = 0xFFFFF;

  // Look-ahead: every 8-bit index whose top l bits are a code of length l <= 8.
  for (int i = 0; i < 256; i++) t.lookahead_length[i] = 0;
  p = 0;
  for (l = 1; l <= LOOKAHEAD_BITS; l++) {
    for (int i = 0; i < source->counts[l]; i++, p++) {
      int first = codes[p] << (LOOKAHEAD_BITS - l);
      int span = 1 << (LOOKAHEAD_BITS - l);
      for (int k = 0; k < span; k++) {
        t.lookahead_length[first + k] = static_cast<int16_t>(l);
        t.lookahead_symbol[first + k] = source->symbols[p];
      }
    }
  }

  // A DC symbol is a magnitude category, 0 to 15.
  if (is_dc) {
    for (int i = 0; i < n; i++) {
      if (source->symbols[i] > 15) fatal(d, Msg::BogusHuffmanTable);
    }
  }
  return target;
}

int read_mcus_one_by_one(Decompressor& d, CoefBlock** slots, const int* steps, int count) {
  const int blocks = d.blocks_per_mcu;
  for (int n = 0; n < count; n++) {
    if (!d.entropy_decoder->read_mcu(d, slots)) return n;
    for (int b = 0; b < blocks; b++) slots[b] += steps[b];
  }
  return count;
}

bool fill_bits(BitReader& r, int needed) {
  Decompressor& d = *r.decompressor;
  const uint8_t* next = r.next_byte;
  uint16_t left = r.bytes_left;
  uint32_t buffer = r.bit_buffer;
  int bits = r.bit_count;

  if (d.pending_marker == 0) {
    while (bits < MIN_FILL_BITS) {
      if (left == 0) {
        if (!d.source->fill_buffer(d)) return false;
        next = d.source->next_byte;
        left = d.source->bytes_left;
      }
      left--;
      uint32_t c = *next++;
      if (c == 0xFF) {
        // Fill bytes 0xFF may precede a marker; 0xFF 0x00 is a stuffed data byte 0xFF.
        uint32_t m;
        do {
          if (left == 0) {
            if (!d.source->fill_buffer(d)) return false;
            next = d.source->next_byte;
            left = d.source->bytes_left;
          }
          left--;
          m = *next++;
        } while (m == 0xFF);
        if (m != 0) {
          d.pending_marker = static_cast<int16_t>(m);
          break;
        }
      }
      buffer = (buffer << 8) | c;
      bits += 8;
    }
  }

  if (d.pending_marker != 0 && needed > bits) {
    // The segment ended before its data did: zero bits stand in for the rest.
    EntropyDecoder& e = *d.entropy_decoder;
    if (!e.data_exhausted) {
      warn(d, Msg::PrematureEndOfSegment);
      e.data_exhausted = true;
    }
    buffer <<= MIN_FILL_BITS - bits;
    bits = MIN_FILL_BITS;
  }

  r.next_byte = next;
  r.bytes_left = left;
  r.bit_buffer = buffer;
  r.bit_count = static_cast<int16_t>(bits);
  return true;
}

int decode_slow(BitReader& r, const HuffDecodeTable& table, int min_length) {
  int l = min_length;
  if (!ensure_bits(r, l)) return -1;
  int32_t code = static_cast<int32_t>(get_bits(r, l));
  while (code > table.max_code[l]) {
    if (!ensure_bits(r, 1)) return -1;
    code = (code << 1) | static_cast<int32_t>(get_bits(r, 1));
    l++;
  }
  if (l > MAX_CODE_LENGTH) {
    warn(*r.decompressor, Msg::BadHuffmanCode);
    return 0;
  }
  return table.source_table->symbols[code + table.value_offset[l]];
}

}  // namespace tarnel
