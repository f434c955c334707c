// Ctrl-C, Ctrl-Break and the closing of the console end the run with status 1, printing nothing.
// The system calls the handler on a thread of its own while the decoder goes on, so the handler
// touches no state of the run: it ends the process at once, and the system's closing of the
// process's handles deletes the temporary files, which are all opened delete-on-close.
#include "app/break_handler.h"

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

namespace tarnel {
namespace {

BOOL WINAPI console_control_handler(DWORD event) {
  switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
    case CTRL_CLOSE_EVENT:
      // Not ExitProcess: that would run the C library's exit steps, which flush streams whose
      // locks the interrupted thread may hold.
      TerminateProcess(GetCurrentProcess(), 1);
      return TRUE;
    default:
      // Log-off and shut-down are left to the system's own handling: a console program that
      // runs as a service hears of every user's log-off and must not end on it.
      return FALSE;
  }
}

}  // namespace

void install_break_handler(Decompressor&) {
  SetConsoleCtrlHandler(console_control_handler, TRUE);
}

}  // namespace tarnel
