// Process start-up: the command runs on a stack large enough for its deepest scan, with
// room for the descriptors of that scan; and the end of a run that memory cannot serve.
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

// The bytes of address space that can still be mapped in one piece, as far as RLIMIT_AS
// bounds them; SIZE_MAX when no limit is set.
std::size_t AddressSpaceLeft();

// Sets memory aside for the end of a run that runs out of it: the first allocation that
// fails gives the reserve back and is tried again, and a later one throws std::bad_alloc,
// which then finds the memory that throwing it takes.
void KeepMemoryReserve();

// Says on standard error that memory could not be had: "brix: out of memory".
void ReportOutOfMemory();
// Ends the run because memory could not be had: the message of ReportOutOfMemory and exit
// code RETURN_FAIL. The lines of the report written so far stay as they are, each whole; a
// line not yet written is dropped, so nothing cut short looks like a finished report. To be
// called by the thread that writes the report, between its writes.
[[noreturn]] void EndForWantOfMemory();
