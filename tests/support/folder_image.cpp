/*
 * Copies a host folder into an Amiga volume image in steps that share one list of entries.
 * ListFolder walks the folder and describes what it finds, BlocksToHold works out from the list
 * how large a volume must be, and PackFolder places the entries in list order, reading each file's
 * bytes only then. The order of the list matters: a directory stands before its contents, and a
 * file before the hard links that name it. An entry that cannot be taken adds a line to problems
 * and is left out, and the work goes on with the next.
 */
#include "tests/support/folder_image.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <stdexcept>
#include <system_error>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "host/amiga/fib_values.h"

namespace brix_test {

namespace {

namespace fs = std::filesystem;

constexpr std::uint64_t kBlockBytes = 512;
constexpr std::uint64_t kReserved = 2;
// 128 longwords less 56 leave 72 block pointers in a file header or an extension block.
constexpr std::uint64_t kTableSize = kBlockBytes / 4 - 56;
// The first longword of a bitmap block is its checksum, so 127 * 32 = 4064 blocks are mapped by
// each.
constexpr std::uint64_t kBitsPerBitmap = (kBlockBytes / 4 - 1) * 32;
constexpr std::uint64_t kRootBitmapPages = 25;
constexpr std::uint64_t kPointersPerExtension = kBlockBytes / 4 - 1;
constexpr std::uint64_t kLargestFile = 0xFFFFFFFF;

using FileId = std::pair<dev_t, ino_t>;

// What the walk of a folder keeps between its directories.
struct Walk {
  std::vector<FolderEntry> entries;
  std::vector<std::string>& problems;
  std::map<FileId, std::string> linked_files;  // image path of a file with further links
  std::set<FileId> dirs;                       // every directory met, to end a mount loop
  // Used as a stack: the directory at the back is walked next.
  std::vector<std::pair<std::string, std::string>> pending;  // host and image path
};

std::string LastError() {
  return std::error_code(errno, std::generic_category()).message();
}

bool FitsAmigaName(const std::string& name) {
  return name.size() <= 30 && name.find(':') == std::string::npos;
}

std::string Join(const std::string& dir, const std::string& name) {
  return dir.empty() ? name : dir + "/" + name;
}

// The names in the directory at host_path in byte order; false with a problem when it
// cannot be read.
bool SortedNames(const std::string& host_path, std::vector<std::string>& names,
                 std::vector<std::string>& problems) {
  std::error_code error;
  // A failed open or increment leaves the iterator at the end with error set, so the names
  // gathered so far may be incomplete; the false below makes the caller drop them.
  for (fs::directory_iterator it(host_path, error), end; !error && it != end; it.increment(error))
    names.push_back(it->path().filename().string());
  if (error) {
    problems.push_back(host_path + ": cannot be read: " + error.message());
    return false;
  }
  // The host gives names in no fixed order; sorting makes the same folder give the same list each
  // time.
  std::sort(names.begin(), names.end());
  return true;
}

// Describes one entry of a directory by its lstat; false, with a problem, when it is left out.
bool DescribeEntry(Walk& walk, const struct stat& info, FolderEntry& entry) {
  entry.modified = info.st_mtime;
  if (S_ISDIR(info.st_mode)) {
    entry.kind = FolderEntry::Kind::Dir;
    // The directory is marked as met here, before it is queued, so a second way to the same device
    // and inode is refused and the walk ends.
    if (walk.dirs.insert({info.st_dev, info.st_ino}).second) return true;
    walk.problems.push_back(entry.host_path + ": the directory was met before (a loop)");
    return false;
  }
  if (S_ISLNK(info.st_mode)) {
    std::error_code error;
    entry.kind = FolderEntry::Kind::SoftLink;
    entry.target = fs::read_symlink(entry.host_path, error).string();
    if (!error) return true;
    walk.problems.push_back(entry.host_path + ": cannot be read: " + error.message());
    return false;
  }
  if (!S_ISREG(info.st_mode)) {
    walk.problems.push_back(entry.host_path + ": is no file, directory or link");
    return false;
  }
  if (static_cast<std::uint64_t>(info.st_size) > kLargestFile) {
    walk.problems.push_back(entry.host_path + ": 4 GiB or more cannot be held");
    return false;
  }
  entry.kind = FolderEntry::Kind::File;
  // Set before the link check, so a hard link carries the size too; PackFolder needs it when the
  // link has to be placed as the file.
  entry.size_bytes = static_cast<std::uint64_t>(info.st_size);
  if (info.st_nlink > 1) {
    // emplace leaves an entry that is already there, so the path met first stays the file. If x
    // and y share an inode, x is listed as a File and y as a HardLink with target x.
    const auto [first, added] =
        walk.linked_files.emplace(FileId{info.st_dev, info.st_ino}, entry.image_path);
    if (!added) {
      entry.kind = FolderEntry::Kind::HardLink;
      entry.target = first->second;
    }
  }
  return true;
}

// Adds the entries of one directory, and queues its subdirectories to be walked next in
// name order.
void WalkDirectory(Walk& walk, const std::string& host_path, const std::string& image_path) {
  std::vector<std::string> names;
  if (!SortedNames(host_path, names, walk.problems)) return;
  std::vector<std::pair<std::string, std::string>> subdirs;
  for (const auto& name : names) {
    FolderEntry entry;
    entry.host_path = host_path + "/" + name;
    entry.image_path = Join(image_path, name);
    if (!FitsAmigaName(name)) {
      walk.problems.push_back(entry.host_path + ": a name longer than 30 bytes or with a \":\"");
      continue;
    }
    struct stat info {};
    if (lstat(entry.host_path.c_str(), &info) != 0) {
      walk.problems.push_back(entry.host_path + ": cannot be examined: " + LastError());
      continue;
    }
    if (!DescribeEntry(walk, info, entry)) continue;
    if (entry.kind == FolderEntry::Kind::Dir)
      subdirs.emplace_back(entry.host_path, entry.image_path);
    walk.entries.push_back(std::move(entry));
  }
  // Pushed in reverse, so the first name is popped first: with subdirectories a and b, b goes in
  // below a, and all of a's tree is walked before b.
  walk.pending.insert(walk.pending.end(), subdirs.rbegin(), subdirs.rend());
}

// The data and extension blocks of a file of size_bytes.
std::uint64_t FileBlocks(std::uint64_t size_bytes, bool fast_file_system) {
  // Without the fast file system each data block gives 24 bytes to its header and holds 488: 1000
  // bytes take 3 blocks, against 2 of 512.
  const std::uint64_t per_block = fast_file_system ? kBlockBytes : kBlockBytes - 24;
  const std::uint64_t data = (size_bytes + per_block - 1) / per_block;
  // The file header points to the first 72 data blocks, and each further 72 or part of them need
  // an extension block: 72 give 0, 73 give 1. The test for 0 keeps data - 1 from wrapping round.
  return data == 0 ? 0 : data + (data - 1) / kTableSize;
}

// The bitmap and bitmap extension blocks of a volume of block_count blocks.
std::uint64_t BitmapBlocks(std::uint64_t block_count) {
  // block_count must be at least kReserved, as the subtraction is unsigned. The reserved blocks
  // are not mapped: 4066 blocks need 1 page, 4067 need 2.
  const std::uint64_t pages = (block_count - kReserved + kBitsPerBitmap - 1) / kBitsPerBitmap;
  const std::uint64_t beyond_root = pages > kRootBitmapPages ? pages - kRootBitmapPages : 0;
  return pages + (beyond_root + kPointersPerExtension - 1) / kPointersPerExtension;
}

// Gives 0 when the entry was not placed. Only a failed read adds its own problem here; a refusal
// by the writer is left for the caller to explain.
std::uint32_t PlaceEntry(AmigaVolumeWriter& volume, const FolderEntry& entry,
                         std::vector<std::string>& problems) {
  switch (entry.kind) {
    case FolderEntry::Kind::Dir:
      return volume.AddDir(entry.image_path);
    case FolderEntry::Kind::HardLink:
      return volume.AddHardLink(entry.image_path, entry.target);
    case FolderEntry::Kind::SoftLink:
      return volume.AddSoftLink(entry.image_path, entry.target);
    case FolderEntry::Kind::File:
      break;
  }
  std::string bytes;
  if (!ReadBytes(entry.host_path, entry.size_bytes, bytes)) {
    problems.push_back(entry.host_path + ": cannot be read: " + LastError());
    return 0;
  }
  return volume.AddFileBytes(entry.image_path, bytes);
}

// Why the writer could not place entry, whose name is known to fit a volume.
std::string WhyNotPlaced(const AmigaVolumeWriter& volume, const FolderEntry& entry) {
  const bool file = entry.kind == FolderEntry::Kind::File;
  const std::uint64_t needed =
      1 + (file ? FileBlocks(entry.size_bytes, volume.Options().fast_file_system) : 0);
  // The reason is found by elimination, so room is tested first: one block for the header, plus
  // the data and extension blocks of a file.
  if (volume.BlocksUsed() + needed > volume.Options().block_count) return "the volume is full";
  if (entry.kind == FolderEntry::Kind::SoftLink)
    return "the link's text is too long, or the name is taken";
  return "the name is taken by another that differs only in case";
}

// entry as it is to be placed: a hard link whose first path was left out is the file
// itself, and the later links of that file lead to it.
FolderEntry Relinked(const FolderEntry& entry, const std::unordered_set<std::string>& left_out,
                     std::unordered_map<std::string, std::string>& relinked) {
  FolderEntry placed = entry;
  if (placed.kind != FolderEntry::Kind::HardLink) return placed;
  if (const auto moved = relinked.find(placed.target); moved != relinked.end()) {
    placed.target = moved->second;
  } else if (left_out.count(placed.target) != 0) {
    // Remembers the new home of the file's bytes. If x was left out and y and z link to it, y
    // becomes the file and z is then placed as a link to y.
    relinked.emplace(placed.target, placed.image_path);
    placed.kind = FolderEntry::Kind::File;
    placed.target.clear();
  }
  return placed;
}

void Count(const AmigaVolumeWriter& volume, const FolderEntry& entry, PackedCounts& counts) {
  switch (entry.kind) {
    case FolderEntry::Kind::Dir:
      ++counts.dirs;
      break;
    case FolderEntry::Kind::File:
      ++counts.files;
      // Asked of the writer after placing, so these are the blocks really used; links add none,
      // since the data is counted with the file.
      counts.data_blocks += volume.DataBlocks(entry.image_path).size();
      counts.extension_blocks += volume.ExtensionBlocks(entry.image_path).size();
      break;
    case FolderEntry::Kind::HardLink:
    case FolderEntry::Kind::SoftLink:
      ++counts.links;
      break;
  }
}

std::string ParentOf(const std::string& image_path) {
  const auto slash = image_path.rfind('/');
  return slash == std::string::npos ? std::string() : image_path.substr(0, slash);
}

}  // namespace

bool ReadBytes(const std::string& path, std::uint64_t size_bytes, std::string& bytes) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  bytes.assign(size_bytes, '\0');
  in.read(bytes.data(), static_cast<std::streamsize>(size_bytes));
  // A file that has shrunk since it was listed gives the shorter bytes and still succeeds; one
  // that has grown is cut at size_bytes.
  bytes.resize(static_cast<std::size_t>(in.gcount()));
  return !in.bad();
}

std::vector<FolderEntry> ListFolder(const std::string& folder, std::vector<std::string>& problems) {
  struct stat info {};
  // stat, unlike the lstat used for entries, follows a link, so folder itself may be a link to a
  // directory.
  if (stat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode))
    throw std::runtime_error(folder + ": no directory");
  // The start folder counts as met from the outset, so a mount that leads back to it is refused as
  // a loop. Its image path is empty, which gives its entries paths without a leading slash.
  Walk walk{{}, problems, {}, {{info.st_dev, info.st_ino}}, {{folder, ""}}};
  while (!walk.pending.empty()) {
    // Copied, not referenced, because the pop destroys the element and the walk adds to the same
    // vector.
    const auto [host_path, image_path] = walk.pending.back();
    walk.pending.pop_back();
    WalkDirectory(walk, host_path, image_path);
  }
  return std::move(walk.entries);
}

// Starts from the reserved blocks, the root and one header per entry. An empty list gives 3 + 1
// bitmap block = 4. With 4066 blocks the first total, 4067, needs 2 bitmap blocks, so it is raised
// to 4068, which still needs 2, and the loop ends.
std::uint64_t BlocksToHold(const std::vector<FolderEntry>& entries, bool fast_file_system) {
  std::uint64_t blocks = kReserved + 1;
  for (const auto& entry : entries)
    blocks +=
        1 + (entry.kind == FolderEntry::Kind::File ? FileBlocks(entry.size_bytes, fast_file_system)
                                                   : 0);
  // The bitmap grows with the volume it maps, so the count is raised until it holds its own.
  std::uint64_t total = blocks + 1;
  while (blocks + BitmapBlocks(total) > total) total = blocks + BitmapBlocks(total);
  return total;
}

std::unique_ptr<AmigaVolumeWriter> PackFolder(const std::vector<FolderEntry>& entries,
                                              const AmigaVolumeOptions& options,
                                              std::vector<std::string>& problems,
                                              PackedCounts& counts) {
  auto volume = std::make_unique<AmigaVolumeWriter>(options);
  std::unordered_set<std::string> left_out;
  std::unordered_map<std::string, std::string> relinked;
  for (const auto& entry : entries) {
    // A parent comes earlier in the list, so its fate is known by now. ParentOf gives an empty
    // string at the top level, which is never in left_out.
    if (left_out.count(ParentOf(entry.image_path)) != 0) {
      // Recorded without a problem of its own, so that deeper entries are skipped too and links to
      // this path are relinked.
      left_out.insert(entry.image_path);
      continue;
    }
    const FolderEntry placed = Relinked(entry, left_out, relinked);
    const std::size_t problems_before = problems.size();
    if (PlaceEntry(*volume, placed, problems) == 0) {
      // A failed read has already been reported by PlaceEntry; this keeps each failure to one
      // line.
      if (problems.size() == problems_before)
        problems.push_back(entry.host_path + ": cannot be placed: " + WhyNotPlaced(*volume, entry));
      left_out.insert(entry.image_path);
      continue;
    }
    const DateStamp date = ToDateStamp(entry.modified);
    volume->SetDate(entry.image_path, {date.ds_Days, date.ds_Minute, date.ds_Tick});
    // Counts placed rather than entry, so a link that became the file is counted as a file with
    // its blocks.
    Count(*volume, placed, counts);
  }
  return volume;
}

}  // namespace brix_test
