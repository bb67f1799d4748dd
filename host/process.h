// Process start-up: the command runs on a stack large enough for its deepest scan, with
// room for the descriptors of that scan.
#pragma once

// Raises the soft limit of open descriptors to the hard limit.
void RaiseDescriptorLimit();

// Runs body(argc, argv) on one thread with a stack of stack_bytes and returns its result;
// the calling thread only waits. Before the thread starts, the process's descriptor
// table is made large enough for descriptors descriptors (within the limit).
int RunWithStack(int (*body)(int, char**), int argc, char** argv, unsigned long stack_bytes,
                 int descriptors);
