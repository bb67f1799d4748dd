/*
 * Turns block numbers of one partition into byte ranges of its image. Whole and checked reads both
 * go through ReadPart, so its bounds checks cover them too. ReadChecked also keeps sound blocks in
 * a small ring, and a later hit there neither reads the image nor sums the block again.
 */
#include "host/images/sfs/sfs_blocks.h"

#include "host/images/image_source.h"

namespace amiga_sfs {

BlockReader::BlockReader(ImageSource& image, std::uint64_t first_byte, std::uint32_t block_bytes,
                         std::uint64_t block_count)
    : image_(image),
      first_byte_(first_byte),
      block_bytes_(block_bytes),
      block_count_(block_count) {}

bool BlockReader::ReadRaw(std::uint64_t block, Block& out) {
  out.bytes.resize(block_bytes_);
  return ReadPart(block, 0, out.bytes.data(), block_bytes_);
}

bool BlockReader::ReadChecked(std::uint64_t block, std::uint32_t id, Block& out) {
  for (const HeldBlock& held : held_) {
    if (held.block == block && held.id == id) {
      out.bytes = held.bytes;
      return true;
    }
  }
  if (!ReadRaw(block, out)) return false;
  if (out.Long(0) != id || out.Long(8) != block || !ChecksumIsSound(out)) return false;
  // Only a block that passed all three checks takes a slot; the seventeenth one replaces the
  // first.
  HeldBlock& slot = held_[next_held_];
  next_held_ = (next_held_ + 1) % HeldBlocks;
  slot.block = block;
  slot.id = id;
  slot.bytes = out.bytes;
  return true;
}

bool BlockReader::ReadPart(std::uint64_t block, std::uint32_t offset, void* out,
                           std::size_t length) {
  // Comparing length with the room left after offset cannot overflow: in a block of 512, offset
  // 500 leaves 12, so a length of 13 is refused.
  if (!InVolume(block) || offset > block_bytes_ || length > block_bytes_ - offset) return false;
  std::uint64_t start = first_byte_ + block * block_bytes_ + offset;
  return image_.Read(start, out, length);
}

bool ChecksumIsSound(const Block& block) {
  std::uint32_t sum = 1 + amiga_blocks::SumOfLongs(block.bytes.data(), block.bytes.size() / 4);
  return sum == 0;
}

}  // namespace amiga_sfs
