#include "host/break_signal.h"

#include <signal.h>
#include <unistd.h>

#include <atomic>

#include "host/dos.h"
#include "host/platform.h"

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
  // The lines written so far go out, as they would have one by one; a second Ctrl-C while
  // a reader holds that up ends the run there.
  if (Platform* platform = platform_detail::installed) {
    break_ends_wait.store(true);
    platform->SendHeldOutput();
  }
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
