#include "memory/platform.h"

#include <cstdlib>

#include "memory/backing_store.h"
#include "memory/memory_manager.h"

namespace tarnel {

PlatformHooks platform_hooks;

namespace {
// The allocator accounts for an 8-byte header per block; our real block headers hold a 64-bit
// pointer and are 16 bytes, so every block handed out carries the difference.
constexpr size_t HEADER_EXTRA = 8;
}  // namespace

int32_t sys_init(Decompressor&) {
  reset_temp_counter();
  return DEFAULT_MAX_MEMORY;
}

void sys_term(Decompressor&) {}

void* sys_get_small(Decompressor&, size_t size) {
  if (platform_hooks.allow_small != nullptr && !platform_hooks.allow_small(size)) return nullptr;
  return std::malloc(size + HEADER_EXTRA);
}

void sys_free_small(Decompressor&, void* p, size_t) {
  std::free(p);
}

void* sys_get_large(Decompressor&, size_t size) {
  if (platform_hooks.allow_large != nullptr && !platform_hooks.allow_large(size)) return nullptr;
  return std::malloc(size + HEADER_EXTRA);
}

void sys_free_large(Decompressor&, void* p, size_t) {
  std::free(p);
}

int32_t sys_available(Decompressor& d, int32_t, int32_t, int32_t already_obtained) {
  int64_t left = static_cast<int64_t>(d.memory->max_memory) - already_obtained;
  if (left < INT32_MIN) left = INT32_MIN;
  return static_cast<int32_t>(left);
}

}  // namespace tarnel
