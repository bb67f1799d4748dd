// The count of the free blocks of one OFS or FFS volume, from the bitmap that its root
// block and the bitmap extension blocks point to.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "host/images/ffs/ffs_block_reader.h"
#include "host/images/ffs/ffs_headers.h"
#include "host/images/ffs/ffs_layout.h"

namespace amiga_ffs {

class BitmapCounter {
 public:
  // blocks, headers and shape must outlive the counter.
  BitmapCounter(BlockReader& blocks, HeaderReader& headers, const VolumeShape& shape);

  // The free blocks the whole bitmap marks; nullopt when it is not valid or damaged.
  std::optional<std::uint64_t> FreeBlocks();

 private:
  // The free blocks the bitmap block at key marks among the first bits of it; nullopt
  // when the block is damaged.
  std::optional<std::uint64_t> FreeInBitmapBlock(std::uint32_t key, std::uint64_t bits);
  // Appends the pointers of the bitmap extension block at extension to pages and moves
  // extension to the next one; false when there is none or it cannot be read. The chain
  // cannot loop unnoticed: every block adds pages, and the caller stops at the bitmap's end.
  bool AddExtensionPages(std::uint32_t& extension, std::vector<std::uint32_t>& pages);

  BlockReader& blocks_;
  HeaderReader& headers_;
  const VolumeShape& shape_;
  Block scratch_;  // a bitmap or bitmap extension block
};

}  // namespace amiga_ffs
