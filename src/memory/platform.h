// The platform layer under the allocator: heap blocks, the budget, the temporary-file counter.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/decompressor.h"

namespace tarnel {

int32_t sys_init(Decompressor& d);  // resets the temporary-file counter; returns the default budget
void sys_term(Decompressor& d);
void* sys_get_small(Decompressor& d, size_t size);
void sys_free_small(Decompressor& d, void* p, size_t size);
void* sys_get_large(Decompressor& d, size_t size);
void sys_free_large(Decompressor& d, void* p, size_t size);
int32_t sys_available(Decompressor& d, int32_t min_bytes, int32_t max_bytes,
                      int32_t already_obtained);

// Test hooks: when set, called before each system request; returning false refuses it.
// `size` is the request as the allocator makes it (header included).
struct PlatformHooks {
  bool (*allow_small)(size_t size) = nullptr;
  bool (*allow_large)(size_t size) = nullptr;
};
extern PlatformHooks platform_hooks;

}  // namespace tarnel
