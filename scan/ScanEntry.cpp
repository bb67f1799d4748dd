#include <cstring>

#include "host/dos.h"
#include "host/output.h"
#include "host/platform.h"
#include "scan/report.h"
#include "scan/scan.h"

UsageNode RunTotals = {nullptr, nullptr, 0, 0, 0};
std::int32_t BlockSize = 0;
ScanExport* RunExport = nullptr;
const char* TopLevelPath = "";
NameBytes VolumeNames = NameBytes::Host;
int ScanDepthLimit = MaxScanDepth;

namespace {

// The stack a level of the scan takes (the frames of ScanLevel and WalkDirectory), and
// what the calls of the deepest level into the platform and the report take below the
// levels and the driver above them. A level measured 544 bytes in an optimised build, 576
// in a debug build and 752 with the address sanitizer; the figures here keep a margin.
#if defined(__SANITIZE_ADDRESS__)
constexpr std::size_t StackBytesPerLevel = 1024;
constexpr std::size_t StackBytesReserved = 256 << 10;
#else
constexpr std::size_t StackBytesPerLevel = 768;
constexpr std::size_t StackBytesReserved = 128 << 10;
#endif

// The heap a level's lock and its walk take in the platform, with a margin: a level of a
// disk image's walk measured 1.2 KiB.
constexpr std::size_t HeapBytesPerLevel = 2048;

bool IsLink(LONG type) {
  return type == ST_SOFTLINK || type == ST_LINKDIR || type == ST_LINKFILE;
}

std::int64_t FileBlocks(std::int64_t data_blocks) {
  // Data blocks, the file's header block, and one extension block for every whole 72
  // data blocks.
  std::int64_t n = data_blocks;
  return n + 1 + n / 72;
}

// The bytes that blocks of the volume in BlockSize occupy, held at the top of the range.
std::int64_t BlockBytes(std::int64_t blocks) {
  std::int64_t bytes = 0;
  return __builtin_mul_overflow(blocks, std::int64_t{BlockSize}, &bytes) ? INT64_MAX : bytes;
}

// The name an entry has in the export: the current directory, given as "", is ".".
const char* ExportName(const char* name) {
  return *name != '\0' ? name : ".";
}

void ScanLevel(UsageNode* parent, const char* name, int depth);

// Walks the directory locked by lock, the current directory for the length of the walk,
// scanning every entry one level deeper into node.
void WalkDirectory(BPTR lock, FileInfoBlock& fib, UsageNode& node, int depth) {
  BPTR previous = CurrentDir(lock);
  while (ExNext(lock, &fib) != DOSFALSE) {
    if (IsLink(fib.fib_DirEntryType)) {
      // A link counts as one small file; what it points to is not visited through it.
      node.files += 1;
      node.blocks += 1;
      if (RunExport != nullptr)
        RunExport->AddFile(fib.fib_FileName, fib.fib_Size64, BlockBytes(1), true);
    } else {
      ScanLevel(&node, fib.fib_FileName, depth + 1);
    }
  }
  // A directory whose entries could not all be read counts what was read, and says so.
  LONG fault = IoErr();
  if (fault != ERROR_NO_MORE_ENTRIES) PrintFault(fault, NodePath(&node));
  CurrentDir(previous);
}

void ScanLevel(UsageNode* parent, const char* name, int depth) {
  BPTR lock = Lock(name, SHARED_LOCK);
  if (lock == 0) return;

  UsageNode node = {parent, name, 0, 0, 0};
  FileInfoBlock fib;
  std::memset(&fib, 0, sizeof fib);
  bool is_directory = false;
  if (Examine(lock, &fib) != DOSFALSE) {
    if (fib.fib_DirEntryType > 0) {
      is_directory = true;
      node.dirs += 1;
      node.blocks += 1;
      if (RunExport != nullptr) RunExport->EnterDirectory(ExportName(name), BlockBytes(1));
      // Deeper than the bound a directory counts only itself, like one that cannot be
      // read, so that no tree can exhaust the stack.
      if (depth <= ScanDepthLimit) WalkDirectory(lock, fib, node, depth);
      if (RunExport != nullptr) RunExport->LeaveDirectory();
    } else {
      node.files += 1;
      node.blocks += FileBlocks(fib.fib_NumBlocks64);
      if (RunExport != nullptr)
        RunExport->AddFile(ExportName(name), fib.fib_Size64,
                           BlockBytes(FileBlocks(fib.fib_NumBlocks64)), false);
    }
  }
  UnLock(lock);

  parent->blocks += node.blocks;
  parent->dirs += node.dirs;
  parent->files += node.files;
  if (is_directory) WriteDirectoryLine(&node);
}

// Whether path can be locked; when it cannot, says why on standard error. The empty name,
// the current directory, is shown as ".".
bool Reachable(const char* path) {
  BPTR lock = Lock(path, SHARED_LOCK);
  if (lock == 0) {
    PrintFault(IoErr(), *path != '\0' ? path : ".");
    return false;
  }
  UnLock(lock);
  return true;
}

}  // namespace

int ScanDepthFor(std::size_t stack_bytes) {
  if (stack_bytes <= StackBytesReserved) return 0;
  // Levels 0 to the limit walk, and one level more is looked at below the deepest walk.
  std::size_t levels = (stack_bytes - StackBytesReserved) / StackBytesPerLevel;
  if (levels < 2) return 0;
  return levels - 2 < static_cast<std::size_t>(MaxScanDepth) ? static_cast<int>(levels - 2)
                                                             : MaxScanDepth;
}

int ScanDepthFor(std::size_t stack_bytes, std::size_t address_space_bytes) {
  const int stack_levels = ScanDepthFor(stack_bytes);
  const std::size_t heap_levels = address_space_bytes / 2 / HeapBytesPerLevel;
  return heap_levels < static_cast<std::size_t>(stack_levels) ? static_cast<int>(heap_levels)
                                                              : stack_levels;
}

void ScanEntry(UsageNode* parent, const char* name) {
  ScanLevel(parent, name, 0);
}

namespace {

// How the volume of path stores its names. Only a UTF-8 output asks, as only it writes
// the two kinds of names apart.
NameBytes VolumeNamesOf(const char* path) {
  if (CurrentOutputCharset() != OutputCharset::Utf8) return NameBytes::Host;
  BPTR lock = Lock(path, SHARED_LOCK);
  if (lock == 0) return NameBytes::Host;
  NameBytes names = CurrentPlatform().NamesOn(lock);
  UnLock(lock);
  return names;
}

}  // namespace

std::int64_t ScanTopLevel(UsageNode* node, const char* path) {
  std::int64_t blocks_before = node->blocks;
  BlockSize = VolumeBlockSize(path);
  // A block size of 0 is asked about once more: the path itself may be out of reach.
  if (BlockSize == 0 && !Reachable(path)) return 0;
  TopLevelPath = path;
  VolumeNames = VolumeNamesOf(path);
  ScanEntry(node, path);
  // path is the caller's: nothing keeps it once this scan is over.
  TopLevelPath = "";
  VolumeNames = NameBytes::Host;
  return (node->blocks - blocks_before) * std::int64_t{BlockSize};
}

std::int32_t VolumeBlockSize(const char* path) {
  BPTR lock = Lock(path, SHARED_LOCK);
  if (lock == 0) return 0;
  for (BPTR parent = ParentDir(lock); parent != 0; parent = ParentDir(lock)) {
    UnLock(lock);
    lock = parent;
  }
  InfoData info;
  std::memset(&info, 0, sizeof info);
  std::int32_t result = Info(lock, &info) != DOSFALSE ? info.id_BytesPerBlock : 0;
  UnLock(lock);
  return result;
}
