#include "host/break_signal.h"

#include <signal.h>
#include <unistd.h>

#include "host/dos.h"

namespace {

volatile sig_atomic_t break_pending = 0;

void OnInterrupt(int) {
  break_pending = 1;
}

}  // namespace

void InstallBreakHandler() {
  struct sigaction action {};
  action.sa_handler = OnInterrupt;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  sigaction(SIGINT, &action, nullptr);
}

void CheckBreak() {
  if (break_pending == 0) return;
  break_pending = 0;
  // At once and without running destructors: the scan may be deep in its recursion.
  _exit(RETURN_FAIL);
}
