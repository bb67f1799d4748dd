// Process start-up: the command runs on a stack large enough for its deepest scan, with
// room for the descriptors of that scan.
#pragma once

#include <cstddef>

// Raises the soft limit of open descriptors to the hard limit.
void RaiseDescriptorLimit();

// The smallest thread stack RunWithStack falls back to: below it the calling thread's
// own stack serves better.
constexpr unsigned long MinimumThreadStackBytes = 1ul << 20;

// Runs body(argc, argv) on one thread with a stack of stack_bytes and returns its result.
// Under an address-space limit that cannot hold twice stack_bytes, the largest of
// stack_bytes / 2, stack_bytes / 4, ... (down to MinimumThreadStackBytes) that it holds
// twice is taken, so that as much room stays for the heap; when no thread can be started
// at all, body runs on the calling thread. body learns what it got from StackBytesLeft.
// The calling thread only waits, with SIGINT blocked, so that a Ctrl-C goes to the thread
// of body and interrupts its blocking calls. Before the thread starts, the process's
// descriptor table is made large enough for descriptors descriptors (within the limit);
// no descriptor already open is touched.
int RunWithStack(int (*body)(int, char**), int argc, char** argv, unsigned long stack_bytes,
                 int descriptors);

// The bytes of stack below the caller's frame that the calling thread can still use: the
// rest of its thread's stack, or for the main thread what RLIMIT_STACK lets it grow to.
std::size_t StackBytesLeft();
