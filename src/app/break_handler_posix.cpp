#include "app/break_handler.h"

#include <unistd.h>

#include <csignal>

#include "memory/backing_store.h"

namespace tarnel {
namespace {

Decompressor* break_target = nullptr;

// Runs in signal context: only async-signal-safe calls. Freeing the pools is left to the
// process exit; what must not outlive the run are the temporary files.
extern "C" void break_handler(int) {
  if (break_target != nullptr) remove_temp_files_on_signal();
  _exit(1);
}

}  // namespace

void install_break_handler(Decompressor& d) {
  break_target = &d;
  struct sigaction action {};
  action.sa_handler = break_handler;
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
}

}  // namespace tarnel
