// The command line and run driver.
#pragma once

// Runs the command over its argument vector (argv[0] its name, never read) and returns
// the exit code: 0 for every normal end, 20 when the host library cannot be opened.
int BrixMain(int argc, char** argv);
