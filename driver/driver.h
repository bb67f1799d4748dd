// The command line and run driver.
#pragma once

// Runs the command over its argument vector (argv[0] its name, never read) and returns
// the exit code: 0 for every normal end, 20 when the host library cannot be opened. A
// Ctrl-C, and standard output that takes no more, end the run from the platform layer.
int BrixMain(int argc, char** argv);
