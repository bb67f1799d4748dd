// The directory tree scanner: counts what a file or a directory tree occupies, in files,
// directories and blocks, and prints a directory line for every directory it finishes,
// innermost first.
#pragma once

#include <cstddef>
#include <cstdint>

#include "host/charset.h"
#include "host/scan_export.h"

// The tally of one level of a scan. Counts are 64-bit so that no real tree wraps them.
struct UsageNode {
  UsageNode* parent;  // the level above; nullptr for RunTotals
  const char* name;   // as handed to ScanEntry, not copied; nullptr for RunTotals
  std::int64_t files;
  std::int64_t dirs;
  std::int64_t blocks;
};

// The run's root tally: every top-level scan adds into it, and it is never reset.
extern UsageNode RunTotals;

// Bytes per block of the volume of the top-level scan in progress; set by the caller
// right before each top-level ScanEntry.
extern std::int32_t BlockSize;

// Where the scan sends a copy of what it walks, entry by entry; nullptr for none.
extern ScanExport* RunExport;

// The path of the top-level scan in progress, as it was given (a host name, as typed),
// and how the volume it leads to stores the names below it; set by ScanTopLevel for the
// length of its scan ("" and Host otherwise).
extern const char* TopLevelPath;
extern NameBytes VolumeNames;

// Scans the named entry (relative to the current directory; "" is the current
// directory itself) and adds its subtree's counts into parent. An entry that cannot be
// locked or examined adds nothing. The current directory is the same on return.
void ScanEntry(UsageNode* parent, const char* name);

// The top-level scan of path, the same for a path argument and a board directory: sets
// BlockSize to VolumeBlockSize of path, scans path into node and returns the bytes that
// the scan added, its blocks weighed with that block size. A path that cannot be reached
// adds nothing and is reported on standard error with the reason; of what a walk meets
// below it only a directory whose entries cannot be read is reported.
std::int64_t ScanTopLevel(UsageNode* node, const char* path);

// Bytes per block of the volume that holds path; 0 when it cannot be locked or the
// volume cannot be asked.
std::int32_t VolumeBlockSize(const char* path);

// The path text of node, from the top-level name down to its own, in one shared buffer
// that stays valid until the next call; "" for nullptr or a node without a name.
const char* NodePath(const UsageNode* node);

// The deepest scan: a directory up to this many levels below a top-level entry is walked,
// a deeper one is counted as itself only, so that no tree can exhaust the stack.
constexpr int MaxScanDepth = 100000;

// The depth limit of this run, at most MaxScanDepth: lowered at start to what the stack and
// the address space of the run hold (ScanDepthFor), and by tests to see the cut on a small
// tree.
extern int ScanDepthLimit;

// The largest depth limit, up to MaxScanDepth, whose scan fits in stack_bytes of stack.
int ScanDepthFor(std::size_t stack_bytes);
// The same for a stack of stack_bytes and address_space_bytes that can still be mapped:
// each level walked also holds a lock, whose record and directory walk the platform keeps
// on the heap (about a kilobyte on a disk image), and half of the address space is left to
// them.
int ScanDepthFor(std::size_t stack_bytes, std::size_t address_space_bytes);
