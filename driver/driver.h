// The command line and run driver.
#pragma once

// Runs the command over its argument vector (argv[0] its name, never read) and returns
// the exit code: 0 for every normal end, 20 when the host library cannot be opened. A
// Ctrl-C, and standard output that takes no more, end the run from the platform layer.
int BrixMain(int argc, char** argv);

// BrixMain, where an allocation that fails ends the run: "brix: out of memory" on standard
// error, the host library closed, and exit code 20. The lines written until then stay; the
// one being gathered is dropped.
int RunCommand(int argc, char** argv);
