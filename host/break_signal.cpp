#include "host/break_signal.h"

#include <signal.h>
#include <unistd.h>

#include <atomic>

#include "host/dos.h"

namespace {

// Both flags are read and written by the signal handler: they must be lock-free.
static_assert(std::atomic<bool>::is_always_lock_free);
std::atomic<bool> break_pending{false};
std::atomic<bool> break_ends_wait{false};

void OnInterrupt(int) {
  // _exit is async-signal-safe; the blocked call never returns to be finished.
  if (break_ends_wait.load()) _exit(RETURN_FAIL);
  break_pending.store(true);
}

}  // namespace

void InstallBreakHandler() {
  struct sigaction action {};
  action.sa_handler = OnInterrupt;
  sigemptyset(&action.sa_mask);
  // Interrupted calls go on, so that a Ctrl-C never disturbs a directory read; the flag
  // is looked at afterwards.
  action.sa_flags = SA_RESTART;
  sigaction(SIGINT, &action, nullptr);
}

void CheckBreak() {
  if (!break_pending.exchange(false)) return;
  // At once and without running destructors: the scan may be deep in its recursion.
  _exit(RETURN_FAIL);
}

BreakEndsWait::BreakEndsWait() {
  break_ends_wait.store(true);
  CheckBreak();  // a break that came before the handler was told to end the run
}

BreakEndsWait::~BreakEndsWait() {
  break_ends_wait.store(false);
}
