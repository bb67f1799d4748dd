// The SFS writer's trees on a volume of more objects and extents than one index level over
// the leaves can hold, read back by the reader as the scanner reads them.
#include "tests/support/sfs_image_writer.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "host/amiga/names.h"
#include "host/images/amiga_partitions.h"
#include "host/images/image_fs.h"
#include "host/images/image_source.h"
#include "host/images/sfs/sfs_volume.h"
#include "tests/support/amiga_image_writer.h"

namespace {

using brix_test::SfsVolumeOptions;
using brix_test::SfsVolumeWriter;

TEST(SfsImageWriter, BuildsTreesOfSeveralIndexLevels) {
  SfsVolumeOptions options;
  options.block_count = 16384;
  SfsVolumeWriter writer(options);
  // 7,000 objects and as many extents of one block each: more than the 6,027 nodes and
  // 2,170 extents that the root of each tree can index over leaves of 512 bytes.
  std::vector<std::string> paths;
  for (int d = 0; d < 70; ++d) {
    writer.AddDirectory("d" + std::to_string(d));
    for (int f = 0; f < 100; ++f) {
      paths.push_back("d" + std::to_string(d) + "/f" + std::to_string(f));
      writer.AddFile(paths.back(), brix_test::PatternBytes(paths.back(), 100));
    }
  }
  auto source = ImageSource::FromBytes(writer.Bytes());
  ASSERT_GT(writer.NodeLeaves().size(), 123u);
  ASSERT_GT(writer.ExtentLeaves().size(), 62u);
  std::vector<AmigaPartition> partitions;
  std::string problem;
  ASSERT_TRUE(ReadAmigaPartitions(*source, partitions, problem)) << problem;
  ASSERT_FALSE(partitions.empty());
  VolumeOpening opening = SfsVolume::Try(*source, partitions.front());
  ASSERT_NE(opening.reader, nullptr) << opening.problem;
  ImageFileSystem fs(*opening.reader);
  for (const std::string& path : {paths.front(), paths[3456], paths.back()}) {
    FileSystem::Handle file = fs.Locate(0, SplitComponents(path));
    ASSERT_NE(file, 0) << path;
    // The parent through the node tree, the bytes through the extent tree.
    FileSystem::Handle dir = fs.Parent(file);
    FileInfoBlock fib{};
    ASSERT_NE(dir, 0) << path;
    EXPECT_TRUE(fs.Examine(dir, &fib));
    EXPECT_EQ(std::string(fib.fib_FileName), path.substr(0, path.find('/')));
    VolumeEntry entry;
    ASSERT_TRUE(opening.reader->Root(entry));
    for (std::string_view name : SplitComponents(path)) {
      VolumeEntry in = entry;
      ASSERT_TRUE(opening.reader->FindEntry(in, name, entry)) << path;
    }
    std::string bytes(100, '\0');
    EXPECT_EQ(opening.reader->ReadFile(entry, 0, bytes.data(), bytes.size()), 100) << path;
    EXPECT_EQ(bytes, brix_test::PatternBytes(path, 100)) << path;
    fs.Release(dir);
    fs.Release(file);
  }
}

}  // namespace
