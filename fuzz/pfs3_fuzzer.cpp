// Fuzzes the PFS3 reader: the input is the bytes of an image, whose partitions are read and
// whose every PFS3 volume is opened and walked, depth first, with every entry found again by
// its name, its parent and its link followed, and every file read whole and in pieces of an
// odd size, which must give the same bytes; then its figures are taken and it is walked once
// more through its file system, as the scanner walks it.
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
#include "host/images/pfs3/pfs3_volume.h"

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
  Require(entry.name_length >= 1 && entry.name_length <= 107 && entry.id != 0);
  Require(std::memchr(entry.name, '/', entry.name_length) == nullptr);
  Require(std::memchr(entry.name, ':', entry.name_length) == nullptr);
  VolumeEntry found;
  if (volume.FindEntry(dir, entry.Name(), found))
    Require(volume.SameName(found.Name(), entry.Name()));
  VolumeEntry other;
  volume.FollowLink(entry, other);
  volume.ParentOf(entry, other);
  std::string target;
  if (volume.ReadSoftLink(entry, target)) Require(target.size() < volume.BlockCount() * 32768);
  if (entry.type == ST_FILE) ReadWhole(volume, entry);
}

void Walk(VolumeReader& volume, const VolumeEntry& dir, int depth, std::size_t& entries) {
  std::unique_ptr<EntryCursor> cursor = volume.ListDirectory(dir);
  VolumeEntry entry;
  while (entries < MaxEntries && cursor->Next(entry)) {
    ++entries;
    Require(entry.parent == dir.id);
    Visit(volume, dir, entry);
    if (entry.type == ST_USERDIR && depth < MaxDepth) Walk(volume, entry, depth + 1, entries);
  }
}

// Walks the directory dir through the file system, as the scanner walks a volume: what
// ExNext delivers is locked by its name and examined, links are not entered.
void WalkFileSystem(ImageFileSystem& fs, FileSystem::Handle dir, int depth, std::size_t& entries) {
  FileInfoBlock fib;
  Require(fs.Examine(dir, &fib));
  while (entries < MaxEntries && fs.ExNext(dir, &fib)) {
    ++entries;
    std::string name = fib.fib_FileName;
    std::vector<std::string_view> components{name};
    if (FileSystem::Handle again = fs.Locate(dir, components)) fs.Release(again);
    LONG type = fib.fib_DirEntryType;
    if (type == ST_SOFTLINK || type == ST_LINKDIR || type == ST_LINKFILE) continue;
    FileSystem::Handle entry = 0;
    Require(fs.LocateDelivered(dir, name.c_str(), entry));
    if (entry == 0) continue;
    if (type > 0 && depth < MaxDepth) WalkFileSystem(fs, entry, depth + 1, entries);
    FileSystem::Handle parent = fs.Parent(entry);
    if (parent != 0) fs.Release(parent);
    fs.Release(entry);
  }
}

void ReadVolume(VolumeReader& volume) {
  VolumeFigures figures = volume.Figures();
  Require(figures.blocks_used <= figures.blocks);
  VolumeEntry root;
  Require(volume.Root(root));
  std::size_t entries = 0;
  Walk(volume, root, 0, entries);
  ImageFileSystem fs(volume);
  FileSystem::Handle top = fs.Locate(0, {});
  Require(top != 0);
  entries = 0;
  WalkFileSystem(fs, top, 0, entries);
  fs.Release(top);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto image = ImageSource::FromBytes(std::string(reinterpret_cast<const char*>(data), size));
  std::vector<AmigaPartition> partitions;
  std::string problem;
  if (!ReadAmigaPartitions(*image, partitions, problem)) return 0;
  for (const AmigaPartition& partition : partitions) {
    VolumeOpening opening = Pfs3Volume::Try(*image, partition);
    Require(opening.reader != nullptr || !opening.problem.empty());
    if (opening.reader) ReadVolume(*opening.reader);
  }
  return 0;
}
