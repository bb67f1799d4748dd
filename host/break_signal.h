// Ctrl-C: SIGINT only sets a flag, which is looked at (and cleared) at every write of
// standard output, every refill of an input stream, every directory read and during
// Delay. When it was set the run ends at once with exit code 20 and no message.
#pragma once

// Installs the SIGINT handler.
void InstallBreakHandler();
// Ends the run with RETURN_FAIL when a break is pending.
void CheckBreak();
