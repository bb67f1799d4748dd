/*
 * Turns a listing of a host folder into the bytes of a PFS3 or an SFS volume. Both packers set up
 * a writer with the volume's size and name, then hand the listing to a shared loop with a callback
 * that places one entry by its kind. The loop turns an exception from the callback into a line in
 * problems and goes on, so one bad entry does not stop the pack. The listing must name a folder
 * before what lies in it, since the loop learns of a left-out folder only when it reaches it.
 */
#include "tests/tools/pack_formats.h"

#include <stdexcept>
#include <unordered_set>

#include "host/amiga/fib_values.h"
#include "tests/support/pfs3_image_writer.h"
#include "tests/support/sfs_image_writer.h"

namespace brix_pack {

namespace {

using brix_test::FolderEntry;
using brix_test::ReadBytes;

// "a/b/c" gives "a/b"; a name at the top level gives "", the root.
std::string ParentOf(const std::string& image_path) {
  const auto slash = image_path.rfind('/');
  return slash == std::string::npos ? std::string() : image_path.substr(0, slash);
}

void Count(const FolderEntry& entry, PackedVolume& packed) {
  if (entry.kind == FolderEntry::Kind::Dir)
    ++packed.dirs;
  else if (entry.kind == FolderEntry::Kind::File)
    ++packed.files;
  else
    ++packed.links;
}

// Places every entry whose parent was placed by place(entry), which throws what the
// writer refuses; the entries below one that was left out are left out with it.
template <typename Place>
void PlaceAll(const std::vector<FolderEntry>& entries, std::vector<std::string>& problems,
              PackedVolume& packed, Place place) {
  // Holds skipped entries as well as refused ones, so that a whole subtree goes: when "a" is
  // refused, "a/b" is skipped and recorded, and "a/b/c" then finds its parent here. Only "a" gets
  // a line in problems.
  std::unordered_set<std::string> left_out;
  for (const auto& entry : entries) {
    if (left_out.count(ParentOf(entry.image_path)) != 0) {
      left_out.insert(entry.image_path);
      continue;
    }
    try {
      place(entry);
      // Comes after place, so an entry that throws is not counted.
      Count(entry, packed);
    } catch (const std::exception& error) {
      problems.push_back(entry.host_path + ": cannot be placed: " + error.what());
      left_out.insert(entry.image_path);
    }
  }
}

}  // namespace

std::uint32_t Pfs3ReservedBlocks(const std::vector<FolderEntry>& entries) {
  // An entry takes at most 18 bytes, its name, an empty comment, padding and the extra
  // fields' flags in a directory block of 1 KiB; each object has one anode, 84 to a block.
  std::uint64_t entry_bytes = 0, dirs = 1;
  // Only the last part of the path counts as the name: "a/bc.txt" adds 24 + 8 - 2 = 30 bytes.
  for (const auto& entry : entries) {
    const auto slash = entry.image_path.rfind('/');
    entry_bytes += 24 + entry.image_path.size() - (slash == std::string::npos ? 0 : slash + 1);
    if (entry.kind == FolderEntry::Kind::Dir) ++dirs;
  }
  const std::uint64_t dir_blocks = dirs + entry_bytes / 1000;
  const std::uint64_t anode_blocks = entries.size() / 84 + 2;
  // For 1000 entries with names of 10 bytes, 10 of them folders: 11 + 34 directory blocks and 11 +
  // 2 anode blocks give 16 + 45 + 13 + 0 + 1 = 75. An empty listing gives 20.
  return static_cast<std::uint32_t>(16 + dir_blocks + anode_blocks + anode_blocks / 253 + 1);
}

PackedVolume PackPfs3(const std::vector<FolderEntry>& entries, std::uint32_t blocks,
                      const std::string& volume_name, std::time_t date,
                      std::vector<std::string>& problems) {
  brix_test::Pfs3VolumeOptions options;
  options.block_count = blocks;
  options.reserved_blocks = Pfs3ReservedBlocks(entries);
  options.volume_name = volume_name;
  const DateStamp stamp = ToDateStamp(date);
  options.days = static_cast<std::uint16_t>(stamp.ds_Days);
  options.root_days = options.days;
  options.minutes = static_cast<std::uint16_t>(stamp.ds_Minute);
  options.ticks = static_cast<std::uint16_t>(stamp.ds_Tick);
  // Outside the loop's try, as is Bytes() below: an exception from either reaches the caller
  // instead of problems.
  brix_test::Pfs3VolumeWriter volume(options);
  PackedVolume packed;
  PlaceAll(entries, problems, packed, [&](const FolderEntry& entry) {
    switch (entry.kind) {
      case FolderEntry::Kind::Dir:
        volume.AddDir(entry.image_path);
        break;
      case FolderEntry::Kind::File:
        // Only the size is passed, so a host file that cannot be read is still placed.
        volume.AddFile(entry.image_path, entry.size_bytes);
        break;
      case FolderEntry::Kind::HardLink:
        volume.AddHardLink(entry.image_path, entry.target);
        break;
      case FolderEntry::Kind::SoftLink:
        volume.AddSoftLink(entry.image_path, entry.target);
        break;
    }
  });
  packed.bytes = volume.Bytes();
  return packed;
}

PackedVolume PackSfs(const std::vector<FolderEntry>& entries, std::uint32_t blocks,
                     const std::string& volume_name, std::vector<std::string>& problems) {
  brix_test::SfsVolumeOptions options;
  options.block_count = blocks;
  options.volume_name = volume_name;
  brix_test::SfsVolumeWriter volume(options);
  PackedVolume packed;
  // SFS dates count seconds from 1 January 1978, 252,460,800 seconds after 1970.
  constexpr std::time_t kEpochOf1978 = 252460800;
  PlaceAll(entries, problems, packed, [&](const FolderEntry& entry) {
    brix_test::SfsObjectOptions object;
    // An earlier time becomes 0, as a negative difference would wrap to a huge unsigned date;
    // 252,460,860 becomes 60.
    object.date_seconds = static_cast<std::uint32_t>(
        entry.modified > kEpochOf1978 ? entry.modified - kEpochOf1978 : 0);
    std::string bytes;
    switch (entry.kind) {
      case FolderEntry::Kind::Dir:
        volume.AddDirectory(entry.image_path, object);
        break;
      case FolderEntry::Kind::File:
        // Read before AddFile, so a failed read adds nothing to the volume.
        if (!ReadBytes(entry.host_path, entry.size_bytes, bytes))
          throw std::runtime_error("the file cannot be read");
        volume.AddFile(entry.image_path, bytes, object);
        break;
      case FolderEntry::Kind::HardLink:
        throw std::runtime_error("the SFS writer makes no hard links");
      case FolderEntry::Kind::SoftLink:
        volume.AddSoftLink(entry.image_path, entry.target, object);
        break;
    }
  });
  packed.bytes = volume.Bytes();
  return packed;
}

}  // namespace brix_pack
