// The one way from an interface record to the implementation that embeds it. Every module
// record starts with its public record, a member named `pub`; the implementation's own file (or
// its private header) turns the pointer it finds in the Decompressor back into its full record:
//
//   ProgressiveHuffmanDecoder& self(Decompressor& d) {
//     return module_self<ProgressiveHuffmanDecoder>(d.entropy_decoder);
//   }
//
// The checks make the cast exact rather than hopeful: the full record is standard-layout and
// its `pub` is of the record type the pointer has and sits at offset 0, so the two addresses are
// the same object's (pointer-interconvertible).
#pragma once

#include <cstddef>
#include <type_traits>

namespace tarnel {

template <class T, class Record>
T& module_self(Record* record) {
  static_assert(std::is_standard_layout_v<T>, "a module record must be standard-layout");
  static_assert(std::is_same_v<decltype(T::pub), Record>,
                "the implementation's first member pub must be the record it is reached through");
  static_assert(offsetof(T, pub) == 0, "the public record must stay the first member");
  return *reinterpret_cast<T*>(record);
}

}  // namespace tarnel
