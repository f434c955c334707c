// The break handler on POSIX systems. Temporary files have no names once they are open, so
// ending the process is all the clean-up there is: nothing is printed and nothing is freed.
#include <signal.h>
#include <unistd.h>

#include <initializer_list>

#include "app/break_handler.h"

namespace tarnel {
namespace {

extern "C" void break_handler(int) {
  _exit(1);
}

}  // namespace

void install_break_handler(Decompressor&) {
  // An interrupt, a termination request, a closed terminal and a reader that went away all end
  // the run the same way. A signal that was ignored when the program started (a background job,
  // a run immune to hang-ups) stays ignored.
  for (int signal_number : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) {
    struct sigaction current {};
    if (sigaction(signal_number, nullptr, &current) != 0 || current.sa_handler == SIG_IGN) {
      continue;
    }
    struct sigaction action {};
    action.sa_handler = break_handler;
    sigemptyset(&action.sa_mask);
    sigaction(signal_number, &action, nullptr);
  }
}

}  // namespace tarnel
