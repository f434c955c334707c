// Backing stores for virtual arrays that do not fit the memory budget.
#include "memory/backing_store.h"

#include "errors/error_manager.h"

namespace tarnel {

namespace {
int temp_counter = 0;
}  // namespace

void reset_temp_counter() {
  temp_counter = 0;
}

// Paging is not available yet: a virtual array that does not fit the budget stops the run.
void sys_open_backing_store(Decompressor& d, BackingStore*, int32_t) {
  fatal(d, Msg::NotImplemented);
}

}  // namespace tarnel

namespace tarnel {
void remove_temp_files_on_signal() {}
}  // namespace tarnel
