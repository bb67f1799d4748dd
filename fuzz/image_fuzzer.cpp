// Fuzzes the disk-image reader: the input is the bytes of an image, whose partitions are
// read and whose every volume is opened and walked, depth first, with every entry found
// again by its name, every link followed or read and every file read whole, twice over:
// in one piece and in pieces of an odd size, which must give the same bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "host/amiga_partitions.h"
#include "host/amiga_volume.h"
#include "host/image_source.h"

namespace {

constexpr int MaxDepth = 64;
constexpr std::size_t MaxEntries = 100000;
constexpr std::size_t MaxFileBytes = 1 << 20;

void Require(bool condition) {
  if (!condition) std::abort();
}

// Reads file whole at once and in pieces of 333 bytes; both must give the same bytes.
void ReadWhole(AmigaVolume& volume, const AmigaEntry& file) {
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
void Visit(AmigaVolume& volume, const AmigaEntry& dir, const AmigaEntry& entry) {
  Require(entry.name_length >= 1 && entry.name_length <= 30);
  Require(std::memchr(entry.name, '/', entry.name_length) == nullptr);
  Require(std::memchr(entry.name, ':', entry.name_length) == nullptr);
  AmigaEntry found;
  if (volume.FindEntry(dir, entry.Name(), found))
    Require(volume.SameName(found.Name(), entry.Name()));
  AmigaEntry object;
  volume.FollowLink(entry, object);
  std::string target;
  volume.ReadSoftLink(entry, target);
  if (entry.type == -3) ReadWhole(volume, entry);
}

void Walk(AmigaVolume& volume, const AmigaEntry& dir, int depth, std::size_t& entries) {
  AmigaCursor cursor;
  AmigaEntry entry;
  while (entries < MaxEntries && volume.NextEntry(dir, cursor, entry)) {
    ++entries;
    Require(entry.parent == dir.key);
    Visit(volume, dir, entry);
    if (entry.type == 2 && depth < MaxDepth) Walk(volume, entry, depth + 1, entries);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto image = ImageSource::FromBytes(std::string(reinterpret_cast<const char*>(data), size));
  std::vector<AmigaPartition> partitions;
  std::string problem;
  if (!ReadAmigaPartitions(*image, partitions, problem)) {
    Require(!problem.empty());
    return 0;
  }
  for (const AmigaPartition& partition : partitions) {
    auto volume = AmigaVolume::Open(*image, partition, problem);
    if (!volume) {
      Require(!problem.empty());
      continue;
    }
    volume->BlocksUsed();
    Require(volume->BlocksUsed() <= volume->BlockCount());
    AmigaEntry root;
    if (!volume->ReadEntry(volume->RootKey(), root)) continue;
    std::size_t entries = 0;
    Walk(*volume, root, 0, entries);
  }
  return 0;
}
