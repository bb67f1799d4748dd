// A host folder packed into a volume, read back by the image reader of the host library.
#include "tests/support/folder_image.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "host/images/amiga_partitions.h"
#include "host/images/ffs/ffs_volume.h"
#include "host/images/image_source.h"
#include "tests/support/files.h"

namespace {

namespace fs = std::filesystem;

using brix_test::AmigaVolumeOptions;
using brix_test::BlocksToHold;
using brix_test::FolderEntry;
using brix_test::ListFolder;
using brix_test::PackedCounts;
using brix_test::PackFolder;
using brix_test::TempDir;
using brix_test::WriteFile;

// Types as the reader reports them in VolumeEntry::type. A hard link to a file has its own, -4
// against the file's -3, so a test can tell the file from a second name for it.
constexpr std::int32_t kUserDir = 2;
constexpr std::int32_t kSoftLink = 3;
constexpr std::int32_t kFile = -3;
constexpr std::int32_t kLinkFile = -4;

// The packed image of a folder as the reader of the host library sees it.
class PackedImage {
 public:
  // A block_count of 0 takes the size that BlocksToHold gives. ListFolder and PackFolder add to
  // the same problems, so what the listing left out stands before what could not be placed. A
  // volume that does not open is reported as a failure but leaves volume null, so a test must
  // check it before use.
  PackedImage(const std::string& folder, bool fast_file_system, std::uint64_t block_count = 0) {
    const auto entries = ListFolder(folder, problems);
    AmigaVolumeOptions options;
    options.fast_file_system = fast_file_system;
    options.block_count = static_cast<std::uint32_t>(
        block_count != 0 ? block_count : BlocksToHold(entries, fast_file_system));
    auto writer = PackFolder(entries, options, problems, counts);
    blocks_used = writer->BlocksUsed();
    source_ = ImageSource::FromBytes(writer->Bytes());
    std::vector<AmigaPartition> partitions;
    std::string problem;
    if (!ReadAmigaPartitions(*source_, partitions, problem)) ADD_FAILURE() << problem;
    if (!partitions.empty()) volume = FfsVolume::Open(*source_, partitions[0], problem);
    if (volume == nullptr) ADD_FAILURE() << "no volume: " << problem;
  }

  // The entry at path from the root; false when there is none.
  bool Find(const std::string& path, VolumeEntry& entry) {
    // Goes down from the root's entry one name a round: "Docs/Notes" looks up "Docs" (0 to 4),
    // then "Notes" (5 to 10), and ends when start becomes 11, past the size of 10.
    if (volume == nullptr || !volume->ReadEntry(volume->RootKey(), entry)) return false;
    for (std::size_t start = 0; start <= path.size();) {
      std::size_t end = path.find('/', start);
      if (end == std::string::npos) end = path.size();
      // FindEntry fills entry, so the directory it searches is a copy and not the object being
      // written.
      VolumeEntry dir = entry;
      if (!volume->FindEntry(dir, std::string_view(path).substr(start, end - start), entry))
        return false;
      start = end + 1;
    }
    return true;
  }

  // The words in brackets take the place of the contents, so a failed comparison shows whether the
  // path was missing or the read came back short.
  std::string Bytes(const std::string& path) {
    VolumeEntry entry;
    if (!Find(path, entry)) return "(none)";
    std::string bytes(entry.size_bytes, '\0');
    const long got = volume->ReadFile(entry, 0, bytes.data(), bytes.size());
    return got == static_cast<long>(bytes.size()) ? bytes : "(unreadable)";
  }

  std::vector<std::string> problems;
  PackedCounts counts;
  std::uint32_t blocks_used = 0;
  std::unique_ptr<FfsVolume> volume;

 private:
  std::unique_ptr<ImageSource> source_;
};

// i * 7 alone repeats after 256 bytes, which would make blocks of 512 look alike. With i / 251
// added, byte 0 is 0 but byte 512 is 3584 + 2, stored as 2, so blocks read in the wrong order show
// up.
std::string Pattern(std::size_t size_bytes) {
  std::string bytes(size_bytes, '\0');
  for (std::size_t i = 0; i < size_bytes; ++i) bytes[i] = static_cast<char>(i * 7 + i / 251);
  return bytes;
}

TEST(FolderImage, ListsEachDirectoryBeforeWhatItHoldsInNameOrder) {
  TempDir folder;
  WriteFile(folder / "b/z", "");
  WriteFile(folder / "b/c/y", "");
  WriteFile(folder / "a", "");
  WriteFile(folder / "B", "");
  std::vector<std::string> problems;
  std::vector<std::string> paths;
  for (const auto& entry : ListFolder(folder.path(), problems)) paths.push_back(entry.image_path);
  // "B" is byte 0x42 and "a" is 0x61, so the capital comes first. "b/z" stands before "b/c/y"
  // because the names of one directory stay together, ahead of what its subdirectories hold.
  EXPECT_EQ(paths, (std::vector<std::string>{"B", "a", "b", "b/c", "b/z", "b/c/y"}));
  EXPECT_TRUE(problems.empty());
}

TEST(FolderImage, PacksDirectoriesFilesAndLinks) {
  TempDir folder;
  const std::string big = Pattern(40000);  // more blocks than one header's table holds
  WriteFile(folder / "Docs/readme.txt", "hello");
  brix_test::MakeDirs(folder / "Docs/Notes");
  WriteFile(folder / "big", big);
  // "big" sorts before "hard", so it is the path that holds the file, and "hard" becomes the link
  // to it.
  fs::create_hard_link(folder / "big", folder / "hard");
  fs::create_symlink("Docs/readme.txt", folder / "link");
  const std::time_t when = 981158400;  // 3 February 2001
  // Set after the bytes are written, since a later write would change the time again.
  fs::last_write_time(
      folder / "Docs/readme.txt",
      fs::file_time_type::clock::from_sys(std::chrono::system_clock::from_time_t(when)));
  for (const bool fast_file_system : {true, false}) {
    SCOPED_TRACE(fast_file_system ? "FFS" : "OFS");
    PackedImage image(folder.path(), fast_file_system);
    ASSERT_NE(image.volume, nullptr);
    // front() needs a list that is not empty; the message is evaluated only when the check fails,
    // and then there is a problem to show.
    EXPECT_TRUE(image.problems.empty()) << image.problems.front();
    VolumeEntry entry, file;
    ASSERT_TRUE(image.Find("Docs/Notes", entry));
    EXPECT_EQ(entry.type, kUserDir);
    ASSERT_TRUE(image.Find("Docs/readme.txt", entry));
    EXPECT_EQ(entry.type, kFile);
    // 981158400 / 86400 is day 11356 from 1970, and 1978 began on day 2922: 11356 - 2922 = 8434,
    // at midnight UTC.
    EXPECT_EQ(entry.days, 8434);  // days from 1 January 1978
    EXPECT_EQ(entry.minutes, 0);
    EXPECT_EQ(image.Bytes("Docs/readme.txt"), "hello");
    EXPECT_EQ(image.Bytes("big"), big);
    ASSERT_TRUE(image.Find("big", file));
    ASSERT_TRUE(image.Find("hard", entry));
    EXPECT_EQ(entry.type, kLinkFile);
    EXPECT_EQ(entry.link_target, file.id);
    ASSERT_TRUE(image.Find("link", entry));
    EXPECT_EQ(entry.type, kSoftLink);
    std::string target;
    ASSERT_TRUE(image.volume->ReadSoftLink(entry, target));
    EXPECT_EQ(target, "Docs/readme.txt");
    // The 5 bytes of readme.txt take one block. The 40000 of big take 79 blocks of 512 in FFS, and
    // 82 in OFS, where a 24-byte header leaves 488. Both exceed the 72 pointers of a file header,
    // and the rest fits one extension block.
    const std::uint64_t data_blocks = fast_file_system ? 1 + 79 : 1 + 82;
    EXPECT_EQ(image.counts.dirs, 2u);
    EXPECT_EQ(image.counts.files, 2u);
    EXPECT_EQ(image.counts.links, 2u);
    EXPECT_EQ(image.counts.extension_blocks, 1u);
    EXPECT_EQ(image.counts.data_blocks, data_blocks);
  }
}

TEST(FolderImage, LeavesOutWhatAVolumeCannotHold) {
  TempDir folder;
  const std::string long_name(31, 'n');
  WriteFile(folder / long_name, "");
  // The directory's name is too long, so "inside" goes with it and gets no problem of its own.
  WriteFile(folder / (long_name + "-dir/inside"), "");
  WriteFile(folder / "a:b", "");
  ASSERT_EQ(mkfifo((folder / "fifo").c_str(), 0600), 0);
  // "data" is the first path of other/f, and is left out for the name "Data" holds already:
  // other/f then holds the file itself.
  WriteFile(folder / "Data", "first");
  WriteFile(folder / "data", "linked");
  brix_test::MakeDirs(folder / "other");
  fs::create_hard_link(folder / "data", folder / "other/f");
  PackedImage image(folder.path(), true);
  ASSERT_NE(image.volume, nullptr);
  // The first four come from the listing, in byte order. "data" comes last although it sorts
  // before "fifo", because the clash with "Data" is found when the entry is placed.
  EXPECT_EQ(image.problems,
            (std::vector<std::string>{
                folder / "a:b" + ": a name longer than 30 bytes or with a \":\"",
                folder / "fifo" + ": is no file, directory or link",
                folder / long_name + ": a name longer than 30 bytes or with a \":\"",
                folder / (long_name + "-dir") + ": a name longer than 30 bytes or with a \":\"",
                folder / "data" +
                    ": cannot be placed: the name is taken by another that differs only in case",
            }));
  VolumeEntry entry;
  EXPECT_FALSE(image.Find("fifo", entry));
  EXPECT_EQ(image.Bytes("Data"), "first");
  ASSERT_TRUE(image.Find("other/f", entry));
  EXPECT_EQ(entry.type, kFile);
  EXPECT_EQ(image.Bytes("other/f"), "linked");
}

TEST(FolderImage, BlocksToHoldIsTheFewestThatHoldTheFolder) {
  TempDir folder;
  // In FFS the data alone is 6144 blocks, more than the 127 * 32 = 4064 that one bitmap block
  // maps.
  brix_test::MakeSizedFile(folder / "sparse", 3 << 20);  // a bitmap of two blocks
  WriteFile(folder / "d/small", "x");
  WriteFile(folder / "d/e/empty", "");
  for (const bool fast_file_system : {true, false}) {
    SCOPED_TRACE(fast_file_system ? "FFS" : "OFS");
    std::vector<std::string> problems;
    const std::uint64_t blocks =
        BlocksToHold(ListFolder(folder.path(), problems), fast_file_system);
    PackedImage tight(folder.path(), fast_file_system, blocks);
    EXPECT_TRUE(tight.problems.empty()) << tight.problems.front();
    EXPECT_EQ(tight.blocks_used, blocks);
    PackedImage short_one(folder.path(), fast_file_system, blocks - 1);
    ASSERT_FALSE(short_one.problems.empty());
    // An empty file needs just its header block, and this one is listed last, so it is the entry
    // that one missing block shuts out.
    EXPECT_EQ(short_one.problems.back(),
              folder / "d/e/empty" + ": cannot be placed: the volume is full");
  }
}

}  // namespace
