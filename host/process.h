// Process start-up: the command runs on a stack large enough for its deepest scan.
#pragma once

// Runs body(argc, argv) on one thread with a stack of stack_bytes and returns its result;
// the calling thread only waits.
int RunWithStack(int (*body)(int, char**), int argc, char** argv, unsigned long stack_bytes);
