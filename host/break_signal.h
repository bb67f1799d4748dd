// Ctrl-C: SIGINT sets a flag, which is looked at (and cleared) at every write of standard
// output, every refill of an input stream, every directory read and during Delay. When it
// was set the run ends at once with exit code 20 and no message. While a call that may
// block for good is in progress (a write to a reader that does not read), the handler
// ends the run itself.
#pragma once

// Installs the SIGINT handler.
void InstallBreakHandler();
// Ends the run with RETURN_FAIL when a break is pending.
void CheckBreak();

// For its lifetime a Ctrl-C ends the run at once from the signal handler, and one that
// came before ends it on construction. Meant for one blocking call, on the thread that
// takes SIGINT; nothing that must be finished may run in its scope.
class BreakEndsWait {
 public:
  BreakEndsWait();
  ~BreakEndsWait();
  BreakEndsWait(const BreakEndsWait&) = delete;
  BreakEndsWait& operator=(const BreakEndsWait&) = delete;
};
