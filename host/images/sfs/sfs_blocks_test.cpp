// The SFS block reader's checks on blocks it has already found sound and holds.
#include "host/images/sfs/sfs_blocks.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "host/images/image_source.h"
#include "tests/support/sfs_image_writer.h"

namespace {

using amiga_sfs::Block;
using amiga_sfs::BlockReader;

// The rows share one reader, so their order matters. The first row makes the reader hold the
// container, and the second asks for the same block under another id, which must not be answered
// from the held copy. The fifth row asks again for what the first one loaded, to show that the
// refusals between them left it usable.
TEST(SfsBlockReader, AHeldBlockIsGivenOnlyForTheIdItWasFoundWith) {
  brix_test::SfsVolumeWriter writer{brix_test::SfsVolumeOptions{}};
  writer.AddFile("a", "bytes");
  const std::string bytes = writer.Bytes();
  auto image = ImageSource::FromBytes(bytes);
  BlockReader blocks(*image, 0, 512, bytes.size() / 512);
  const std::uint32_t container = writer.RootContainer(), nodes = writer.NodeRoot();
  const struct {
    std::uint32_t block, id;
    bool sound;
  } cases[] = {
      {container, amiga_sfs::ObjectContainerId, true},
      {container, amiga_sfs::NodeContainerId, false},
      {nodes, amiga_sfs::NodeContainerId, true},
      {nodes, amiga_sfs::ObjectContainerId, false},
      {container, amiga_sfs::ObjectContainerId, true},
      {container, amiga_sfs::BitmapId, false},
  };
  for (const auto& c : cases) {
    Block block;
    EXPECT_EQ(blocks.ReadChecked(c.block, c.id, block), c.sound) << c.block << " " << c.id;
    // A refused read may leave bytes in block, so the contents are compared for sound rows alone.
    if (c.sound) {
      EXPECT_EQ(std::string(block.bytes.begin(), block.bytes.end()),
                bytes.substr(std::size_t{c.block} * 512, 512))
          << c.block;
    }
  }
}

}  // namespace
