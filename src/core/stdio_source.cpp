// The data source: reads an opened input stream in blocks of 4096 bytes. It never suspends: at
// the end of the file it reports it and supplies an EOI marker, so a truncated file still ends;
// a read error ends the run.
#include <cstdio>

#include "core/modules.h"
#include "errors/error_manager.h"
#include "memory/memory_manager.h"

namespace tarnel {
namespace {

constexpr size_t SOURCE_BUFFER_SIZE = 4096;

struct StdioSource {
  SourceManager pub;  // must stay first
  std::FILE* stream;
  uint8_t* read_buffer;
  bool at_file_start;
};

StdioSource& self(Decompressor& d) {
  return module_self<StdioSource>(d.source);
}

void stdio_source_init(Decompressor& d) {
  self(d).at_file_start = true;
}

bool stdio_source_fill_buffer(Decompressor& d) {
  StdioSource& src = self(d);
  size_t n = std::fread(src.read_buffer, 1, SOURCE_BUFFER_SIZE, src.stream);
  // A failed read is not the end of the file: the data that follows exists but cannot be had.
  if (n < SOURCE_BUFFER_SIZE && std::ferror(src.stream)) fatal(d, Msg::FileRead);
  if (n == 0) {
    if (src.at_file_start) fatal(d, Msg::InputEmpty);
    warn(d, Msg::PrematureEndOfFile);
    src.read_buffer[0] = 0xFF;
    src.read_buffer[1] = 0xD9;
    n = 2;
  }
  src.pub.next_byte = src.read_buffer;
  src.pub.bytes_left = static_cast<uint16_t>(n);
  src.at_file_start = false;
  return true;
}

void stdio_source_skip_data(Decompressor& d, int32_t count) {
  SourceManager& src = *d.source;
  if (count <= 0) return;
  while (count > static_cast<int32_t>(src.bytes_left)) {
    count -= src.bytes_left;
    src.fill_buffer(d);
  }
  src.next_byte += count;
  src.bytes_left = static_cast<uint16_t>(src.bytes_left - count);
}

void stdio_source_term(Decompressor&) {}

}  // namespace

void attach_stdio_source(Decompressor& d, std::FILE* stream) {
  if (d.source == nullptr) {
    auto* src = alloc_small<StdioSource>(d, POOL_PERMANENT);
    src->read_buffer =
        static_cast<uint8_t*>(d.memory->get_small(d, POOL_PERMANENT, SOURCE_BUFFER_SIZE));
    d.source = &src->pub;
  }
  StdioSource& src = self(d);
  src.pub.init = stdio_source_init;
  src.pub.fill_buffer = stdio_source_fill_buffer;
  src.pub.skip_data = stdio_source_skip_data;
  src.pub.resync = default_resync;
  src.pub.term = stdio_source_term;
  src.stream = stream;
  src.pub.bytes_left = 0;
  src.pub.next_byte = nullptr;
}

}  // namespace tarnel
