// Fuzzes the disk-image reader: the input is the bytes of an image, whose partitions are
// read and whose every volume is opened and walked, depth first, with every entry found
// again by its name, every link followed or read and every file read whole, twice over:
// in one piece and in pieces of an odd size, which must give the same bytes. Each volume is
// then walked once more through its file system, as the scanner walks it. An input that
// begins as gzip data does is written to a file and opened from there, so that it is
// unpacked as a packed image file is.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "host/images/amiga_partitions.h"
#include "host/images/ffs/ffs_volume.h"
#include "host/images/image_fs.h"
#include "host/images/image_source.h"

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

// Looks at one entry of dir as a user of the reader would; no name is longer than
// longest_name bytes.
void Visit(VolumeReader& volume, const VolumeEntry& dir, const VolumeEntry& entry,
           std::size_t longest_name) {
  Require(entry.name_length >= 1 && entry.name_length <= longest_name);
  Require(std::memchr(entry.name, '/', entry.name_length) == nullptr);
  Require(std::memchr(entry.name, ':', entry.name_length) == nullptr);
  VolumeEntry found;
  if (volume.FindEntry(dir, entry.Name(), found))
    Require(volume.SameName(found.Name(), entry.Name()));
  VolumeEntry object;
  volume.FollowLink(entry, object);
  std::string target;
  volume.ReadSoftLink(entry, target);
  if (entry.type == -3) ReadWhole(volume, entry);
}

void Walk(VolumeReader& volume, const VolumeEntry& dir, std::size_t longest_name, int depth,
          std::size_t& entries) {
  std::unique_ptr<EntryCursor> cursor = volume.ListDirectory(dir);
  VolumeEntry entry;
  while (entries < MaxEntries && cursor->Next(entry)) {
    ++entries;
    Require(entry.parent == dir.id);
    Visit(volume, dir, entry, longest_name);
    if (entry.type == 2 && depth < MaxDepth) Walk(volume, entry, longest_name, depth + 1, entries);
  }
}

// Climbs from handle to the root as the scanner does for a volume's block size; the climb
// must end.
void ClimbToRoot(ImageFileSystem& fs, FileSystem::Handle handle) {
  FileSystem::Handle at = fs.Parent(handle);
  for (int steps = 0; at != 0; ++steps) {
    Require(steps <= MaxDepth * 1000);
    FileSystem::Handle above = fs.Parent(at);
    fs.Release(at);
    at = above;
  }
}

// Walks the directory dir through the file system, as the scanner walks a volume: what
// ExNext delivers is locked by its name and examined, links are counted and not entered;
// every name is also located afresh, links followed.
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
    FileInfoBlock examined;
    Require(fs.Examine(entry, &examined));
    Require(examined.fib_DirEntryType == type);
    if (type > 0 && depth < MaxDepth) WalkFileSystem(fs, entry, depth + 1, entries);
    if (depth == MaxDepth / 2) ClimbToRoot(fs, entry);
    fs.Release(entry);
  }
}

// The image of the input: in memory, or a packed image file.
std::unique_ptr<ImageSource> ImageOf(const std::uint8_t* data, std::size_t size) {
  std::string bytes(reinterpret_cast<const char*>(data), size);
  if (size < 2 || data[0] != 0x1F || data[1] != 0x8B) return ImageSource::FromBytes(bytes);
  static const std::string path = brix_fuzz::InFuzzDir("image.gz");
  brix_fuzz::WriteFile(path, bytes);
  std::string problem;
  auto image = ImageSource::Open(path, problem);
  Require(image != nullptr || !problem.empty());
  return image;
}

void ReadImage(ImageSource& image) {
  std::vector<AmigaPartition> partitions;
  std::string problem;
  if (!ReadAmigaPartitions(image, partitions, problem)) {
    Require(!problem.empty());
    return;
  }
  for (const AmigaPartition& partition : partitions) {
    auto volume = FfsVolume::Open(image, partition, problem);
    if (!volume) {
      Require(!problem.empty());
      continue;
    }
    volume->BlocksUsed();
    Require(volume->BlocksUsed() <= volume->BlockCount());
    VolumeEntry root;
    if (!volume->Root(root)) continue;
    std::size_t entries = 0;
    Walk(*volume, root, volume->HasLongNames() ? 107 : 30, 0, entries);
    ImageFileSystem fs(*volume);
    FileSystem::Handle top = fs.Locate(0, {});
    Require(top != 0);
    entries = 0;
    WalkFileSystem(fs, top, 0, entries);
    ClimbToRoot(fs, top);
    fs.Release(top);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  int free_before = brix_fuzz::LowestFreeDescriptor();
  if (auto image = ImageOf(data, size)) ReadImage(*image);
  Require(brix_fuzz::LowestFreeDescriptor() == free_before);  // the image closed its files
  return 0;
}
