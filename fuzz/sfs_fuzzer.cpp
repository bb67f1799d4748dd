// Fuzzes the SFS reader: the input is the bytes of an image, whose partitions are read and
// whose every SFS volume is opened and walked, depth first, with every entry found again by
// its name, its parent climbed to, its soft link read and its file read whole, in one piece
// and in pieces of an odd size, which must give the same bytes; then once more through its
// file system, as the scanner walks it.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "host/dos.h"
#include "host/images/amiga_partitions.h"
#include "host/images/image_fs.h"
#include "host/images/image_source.h"
#include "host/images/sfs/sfs_volume.h"

namespace {

constexpr int MaxDepth = 64;
constexpr std::size_t MaxEntries = 100000;
constexpr std::size_t MaxFileBytes = 1 << 20;

void Require(bool condition) {
  if (!condition) std::abort();
}

// Reads file whole at once and in pieces of 333 bytes; both must give the same bytes.
void ReadWhole(VolumeReader& volume, const VolumeEntry& file) {
  std::size_t size = std::min<std::size_t>(file.size_bytes, MaxFileBytes);
  std::vector<unsigned char> whole(size + 1), pieces(size + 1);
  long got = volume.ReadFile(file, 0, whole.data(), size);
  Require(got >= -1 && got <= static_cast<long>(size));
  std::size_t done = 0;
  while (done < size) {
    long piece =
        volume.ReadFile(file, done, pieces.data() + done, std::min<std::size_t>(333, size - done));
    if (piece <= 0) break;
    done += static_cast<std::size_t>(piece);
  }
  if (got > 0)
    Require(std::memcmp(whole.data(), pieces.data(), std::min<std::size_t>(done, got)) == 0);
}

// Looks at one entry of dir as a user of the reader would.
void Visit(VolumeReader& volume, const VolumeEntry& dir, const VolumeEntry& entry) {
  Require(entry.name_length >= 1 && entry.name_length <= 100);
  Require(std::memchr(entry.name, '/', entry.name_length) == nullptr);
  Require(std::memchr(entry.name, ':', entry.name_length) == nullptr);
  Require(entry.parent == dir.id);
  VolumeEntry found;
  if (volume.FindEntry(dir, entry.Name(), found))
    Require(volume.SameName(found.Name(), entry.Name()));
  VolumeEntry parent;
  volume.ParentOf(entry, parent);
  std::string target;
  volume.ReadSoftLink(entry, target);
  if (entry.type == ST_FILE) ReadWhole(volume, entry);
}

void Walk(VolumeReader& volume, const VolumeEntry& dir, int depth, std::size_t& entries) {
  std::unique_ptr<EntryCursor> cursor = volume.ListDirectory(dir);
  VolumeEntry entry;
  while (entries < MaxEntries && cursor->Next(entry)) {
    ++entries;
    Visit(volume, dir, entry);
    if (entry.type == ST_USERDIR && depth < MaxDepth) Walk(volume, entry, depth + 1, entries);
  }
}

// Walks the directory dir through the file system as the scanner does, climbing back to the
// root from every directory it enters; every climb must end.
void WalkFileSystem(ImageFileSystem& fs, FileSystem::Handle dir, int depth, std::size_t& entries) {
  FileInfoBlock fib;
  Require(fs.Examine(dir, &fib));
  while (entries < MaxEntries && fs.ExNext(dir, &fib)) {
    ++entries;
    std::string name = fib.fib_FileName;
    LONG type = fib.fib_DirEntryType;
    if (type == ST_SOFTLINK) continue;
    FileSystem::Handle entry = 0;
    Require(fs.LocateDelivered(dir, name.c_str(), entry));
    if (entry == 0) continue;
    if (type > 0 && depth < MaxDepth) WalkFileSystem(fs, entry, depth + 1, entries);
    FileSystem::Handle at = fs.Parent(entry);
    for (int steps = 0; at != 0; ++steps) {
      Require(steps <= MaxDepth * 1000);
      FileSystem::Handle above = fs.Parent(at);
      fs.Release(at);
      at = above;
    }
    fs.Release(entry);
  }
}

void ReadImage(ImageSource& image) {
  std::vector<AmigaPartition> partitions;
  std::string problem;
  if (!ReadAmigaPartitions(image, partitions, problem)) return;
  for (const AmigaPartition& partition : partitions) {
    VolumeOpening opening = SfsVolume::Try(image, partition);
    if (!opening.reader) {
      Require(!opening.problem.empty());
      continue;
    }
    VolumeReader& volume = *opening.reader;
    VolumeFigures figures = volume.Figures();
    Require(figures.blocks_used <= figures.blocks);
    VolumeEntry root;
    if (!volume.Root(root)) continue;
    std::size_t entries = 0;
    Walk(volume, root, 0, entries);
    ImageFileSystem fs(volume);
    FileSystem::Handle top = fs.Locate(0, {});
    Require(top != 0);
    entries = 0;
    WalkFileSystem(fs, top, 0, entries);
    fs.Release(top);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto image = ImageSource::FromBytes(std::string(reinterpret_cast<const char*>(data), size));
  ReadImage(*image);
  return 0;
}
