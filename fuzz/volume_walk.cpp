/*
 * Runs a volume reader over an image twice and aborts the process at the first broken promise.
 * WalkVolumes opens each partition and hands its reader to WalkVolume, which first recurses with
 * Walk over the reader's own entries, then wraps the reader in an ImageFileSystem and recurses
 * with WalkFileSystem over handles. Each of the two walks passes one entry counter down by
 * reference, so directories that form a loop in a damaged image cannot keep it going forever. A
 * handle got from the file system is released by the function that got it.
 */
#include "fuzz/volume_walk.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "host/dos.h"
#include "host/images/amiga_partitions.h"
#include "host/images/image_fs.h"

namespace brix_fuzz {

namespace {

// Bounds the recursion; a directory at this depth still has its entries visited, but its
// subdirectories are not entered.
constexpr int MaxDepth = 64;
constexpr std::size_t MaxEntries = 100000;
constexpr std::size_t MaxFileBytes = 1 << 20;
// The type of a PFS3 rollover file, read as a file is.
constexpr LONG TypeRollover = -16;

// Reads file whole at once and in pieces of 333 bytes; both must give the same bytes.
void ReadWhole(VolumeReader& volume, const VolumeEntry& file) {
  std::size_t size = std::min<std::size_t>(file.size_bytes, MaxFileBytes);
  // The extra byte keeps data() a real pointer when the file is empty.
  std::vector<unsigned char> whole(size + 1), pieces(size + 1);
  long got = volume.ReadFile(file, 0, whole.data(), size);
  Require(got >= -1 && got <= static_cast<long>(size));
  std::size_t done = 0;
  while (done < size) {
    long piece =
        volume.ReadFile(file, done, pieces.data() + done, std::min<std::size_t>(333, size - done));
    // A failed or empty read ends the pieces early; 1000 bytes are otherwise asked for as 333,
    // 333, 333 and 1.
    if (piece <= 0) break;
    done += static_cast<std::size_t>(piece);
  }
  // Only the stretch that both ways delivered is compared. A got of -1 must stay out of here: as a
  // std::size_t it would be huge, and bytes never read would be compared.
  if (got > 0)
    Require(std::memcmp(whole.data(), pieces.data(), std::min<std::size_t>(done, got)) == 0);
}

// Looks at one entry of dir as a user of the reader would.
void Visit(VolumeReader& volume, const VolumeEntry& dir, const VolumeEntry& entry,
           std::size_t longest_name) {
  Require(entry.id != 0 && entry.parent == dir.id);
  Require(entry.name_length >= 1 && entry.name_length <= longest_name);
  Require(std::memchr(entry.name, '/', entry.name_length) == nullptr);
  Require(std::memchr(entry.name, ':', entry.name_length) == nullptr);
  VolumeEntry found;
  // A directory may hold the same name twice, so the entry found is held to the name, not to the
  // id.
  if (volume.FindEntry(dir, entry.Name(), found))
    Require(volume.SameName(found.Name(), entry.Name()));
  VolumeEntry other;
  volume.FollowLink(entry, other);
  volume.ParentOf(entry, other);
  std::string target;
  if (volume.ReadSoftLink(entry, target)) Require(target.size() < volume.BlockCount() * 32768);
  if (entry.type == ST_FILE || entry.type == TypeRollover) ReadWhole(volume, entry);
}

void Walk(VolumeReader& volume, const VolumeEntry& dir, std::size_t longest_name, int depth,
          std::size_t& entries) {
  std::unique_ptr<EntryCursor> cursor = volume.ListDirectory(dir);
  VolumeEntry entry;
  while (entries < MaxEntries && cursor->Next(entry)) {
    ++entries;
    Visit(volume, dir, entry, longest_name);
    if (entry.type == ST_USERDIR && depth < MaxDepth)
      Walk(volume, entry, longest_name, depth + 1, entries);
  }
}

// Climbs from handle to the root as the scanner does for a volume's block size; the climb
// must end.
void ClimbToRoot(ImageFileSystem& fs, FileSystem::Handle handle) {
  // The caller keeps handle; the loop releases only the handles that Parent gave it, each after
  // its own parent has been fetched.
  FileSystem::Handle at = fs.Parent(handle);
  for (int steps = 0; at != 0; ++steps) {
    // Allows 64 * 1000 = 64000 steps, after which the climb counts as endless.
    Require(steps <= MaxDepth * 1000);
    FileSystem::Handle above = fs.Parent(at);
    fs.Release(at);
    at = above;
  }
}

// Walks the directory dir through the file system, as the scanner walks a volume.
void WalkFileSystem(ImageFileSystem& fs, FileSystem::Handle dir, int depth, std::size_t& entries) {
  FileInfoBlock fib;
  Require(fs.Examine(dir, &fib));
  // ExNext continues from what fib holds, so the same block must go from Examine through every
  // call; each recursion level has its own.
  while (entries < MaxEntries && fs.ExNext(dir, &fib)) {
    ++entries;
    std::string name = fib.fib_FileName;
    std::vector<std::string_view> components{name};
    if (FileSystem::Handle again = fs.Locate(dir, components)) fs.Release(again);
    LONG type = fib.fib_DirEntryType;
    if (type == ST_SOFTLINK || type == ST_LINKDIR || type == ST_LINKFILE) continue;
    FileSystem::Handle entry = 0;
    Require(fs.LocateDelivered(dir, name.c_str(), entry));
    // A delivered entry may yield no handle without failing, and then there is nothing to release.
    if (entry == 0) continue;
    FileInfoBlock examined;
    Require(fs.Examine(entry, &examined));
    Require(examined.fib_DirEntryType == type);
    // Links are already passed over, so a positive type here is a directory to enter.
    if (type > 0) {
      if (depth < MaxDepth) WalkFileSystem(fs, entry, depth + 1, entries);
      ClimbToRoot(fs, entry);
    }
    fs.Release(entry);
  }
}

}  // namespace

void Require(bool condition) {
  if (!condition) std::abort();
}

void WalkVolume(VolumeReader& volume, std::size_t longest_name,
                const std::vector<std::string>& hidden) {
  VolumeFigures figures = volume.Figures();
  Require(figures.blocks_used <= figures.blocks);
  VolumeEntry root;
  if (!volume.Root(root)) return;
  std::size_t entries = 0;
  Walk(volume, root, longest_name, 0, entries);
  // Hidden directories start at depth 1, as children of the root, and draw on the entries left
  // over from the main walk.
  for (const std::string& name : hidden) {
    VolumeEntry dir;
    if (volume.FindEntry(root, name, dir) && dir.type == ST_USERDIR)
      Walk(volume, dir, longest_name, 1, entries);
  }
  ImageFileSystem fs(volume);
  FileSystem::Handle top = fs.Locate(0, {});
  Require(top != 0);
  // The second walk gets a full allowance of its own.
  entries = 0;
  WalkFileSystem(fs, top, 0, entries);
  for (const std::string& name : hidden) {
    std::vector<std::string_view> components{name};
    FileSystem::Handle dir = fs.Locate(top, components);
    if (dir == 0) continue;
    FileInfoBlock fib;
    if (fs.Examine(dir, &fib) && fib.fib_DirEntryType > 0) {
      WalkFileSystem(fs, dir, 1, entries);
      ClimbToRoot(fs, dir);
    }
    fs.Release(dir);
  }
  ClimbToRoot(fs, top);
  fs.Release(top);
}

void WalkVolumes(ImageSource& image, VolumeOpener open, std::size_t longest_name,
                 const std::vector<std::string>& hidden) {
  std::vector<AmigaPartition> partitions;
  std::string problem;
  if (!ReadAmigaPartitions(image, partitions, problem)) {
    Require(!problem.empty());
    return;
  }
  for (const AmigaPartition& partition : partitions) {
    VolumeOpening opening = open(image, partition);
    Require(opening.reader != nullptr || !opening.problem.empty());
    if (opening.reader) WalkVolume(*opening.reader, longest_name, hidden);
  }
}

}  // namespace brix_fuzz
