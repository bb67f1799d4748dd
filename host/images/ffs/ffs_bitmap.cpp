/*
 * Counts a volume's free blocks by adding up the set bits of its bitmap blocks. FreeBlocks gathers
 * their numbers from the root block, fetches more from the extension chain when those run out, and
 * gives nullopt as soon as one block cannot be used. Both kinds of block pass through scratch_, so
 * each is counted or copied into pages before the next read.
 */
#include "host/images/ffs/ffs_bitmap.h"

#include <algorithm>

namespace amiga_ffs {

BitmapCounter::BitmapCounter(BlockReader& blocks, HeaderReader& headers, const VolumeShape& shape)
    : blocks_(blocks), headers_(headers), shape_(shape), scratch_(shape) {}

std::optional<std::uint64_t> BitmapCounter::FreeInBitmapBlock(std::uint32_t key,
                                                              std::uint64_t bits) {
  if (!blocks_.Read(key, scratch_) || !scratch_.SumIsZero()) return std::nullopt;
  std::uint64_t free = 0;
  for (std::uint32_t i = 1; i < shape_.longs && bits > 0; ++i) {
    std::uint32_t map = scratch_.Long(i);
    // The last long may be used in part: 1758 bits fill 54 longs and leave 30, so the mask is
    // 0x3FFFFFFF.
    if (bits < 32) map &= (std::uint32_t{1} << bits) - 1;
    free += static_cast<std::uint64_t>(__builtin_popcount(map));
    bits -= std::min<std::uint64_t>(bits, 32);
  }
  return free;
}

std::optional<std::uint64_t> BitmapCounter::FreeBlocks() {
  VolumeEntry root;
  if (!headers_.Read(shape_.root_key, root)) return std::nullopt;
  const Block& header = headers_.Held();
  if (header.FromEnd(BitmapFlag) != BitmapValid) return std::nullopt;
  std::vector<std::uint32_t> pages;
  for (std::uint32_t i = 0; i < BitmapPages; ++i)
    pages.push_back(header.FromEnd(BitmapPagesFirst - i));
  std::uint32_t extension = header.FromEnd(BitmapExtension);
  std::uint64_t bits = blocks_.BlockCount() - blocks_.ReservedBlocks();
  // Long 0 maps no blocks, so a block of 128 longs covers 127 * 32 = 4064.
  std::uint64_t bits_per_block = std::uint64_t{shape_.longs - 1} * 32;
  std::uint64_t free = 0;
  for (std::size_t page = 0; bits > 0; ++page) {
    if (page == pages.size() && !AddExtensionPages(extension, pages)) return std::nullopt;
    std::uint64_t here = std::min(bits, bits_per_block);
    std::optional<std::uint64_t> found = FreeInBitmapBlock(pages[page], here);
    if (!found) return std::nullopt;
    free += *found;
    bits -= here;
  }
  return free;
}

bool BitmapCounter::AddExtensionPages(std::uint32_t& extension, std::vector<std::uint32_t>& pages) {
  if (!blocks_.Read(extension, scratch_)) return false;
  for (std::uint32_t i = 0; i + 1 < shape_.longs; ++i) pages.push_back(scratch_.Long(i));
  extension = scratch_.Long(shape_.longs - 1);
  return true;
}

}  // namespace amiga_ffs
