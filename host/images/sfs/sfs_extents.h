// The data of SFS files: a file's blocks lie in extents, runs of blocks whose nodes the
// volume's extent B-tree holds by their first block; each extent names the next one of its
// file and the one before it, the first one the file's object node with bit 31 set.
#pragma once

#include <cstddef>
#include <cstdint>

#include "host/images/sfs/sfs_blocks.h"
#include "host/images/sfs/sfs_objects.h"

namespace amiga_sfs {

// One extent as its B-tree leaf stores it.
struct Extent {
  std::uint32_t key = 0;  // its first block
  std::uint32_t next = 0;
  std::uint32_t previous = 0;
  std::uint32_t blocks = 0;
};

class ExtentReader {
 public:
  ExtentReader(BlockReader& blocks, std::uint32_t tree_root)
      : blocks_(blocks), tree_root_(tree_root) {}

  // The extent whose first block is key; false when the tree has none or a block on the way
  // is damaged.
  bool Find(std::uint32_t key, Extent& extent);
  // Reads up to length bytes of file from offset into out, as VolumeReader::ReadFile says.
  long Read(const StoredObject& file, std::uint64_t offset, void* out, std::size_t length);

 private:
  // The next extent of a file after previous (or the file's first one, when previous is
  // none), checked to lead on from it and to lie in the volume; false when damaged.
  bool NextExtent(const StoredObject& file, const Extent* previous, Extent& extent);

  BlockReader& blocks_;
  std::uint32_t tree_root_;
};

}  // namespace amiga_sfs
