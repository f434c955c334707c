// The error manager of the fuzz targets that run the program path: fatal errors throw `Fatal`
// back to the target instead of exiting, and every message is formatted (so that its formatting
// is exercised) but not printed. The application's own messages are known as well.
#pragma once

#include "core/decompressor.h"
#include "errors/error_manager.h"

namespace tarnel::fuzzing {

struct Fatal {};

inline void throw_fatal(Decompressor& d) {
  char buffer[MESSAGE_BUFFER_SIZE];
  d.error_manager->compose_message(d, buffer);
  throw Fatal{};
}

inline void quiet(Decompressor& d) {
  char buffer[MESSAGE_BUFFER_SIZE];
  d.error_manager->compose_message(d, buffer);
}

inline void init_fuzz_error_manager(Decompressor& d, ErrorManager& em) {
  d.error_manager = init_error_manager(em);
  em.fatal_error = throw_fatal;
  em.print_message = quiet;
  em.addon_table = application_messages;
  em.first_addon = FIRST_APPLICATION_MESSAGE;
  em.last_addon = LAST_APPLICATION_MESSAGE;
}

}  // namespace tarnel::fuzzing
