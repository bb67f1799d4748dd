// The blocks of one SFS partition, read whole and checked: every block of the file system
// but its data blocks starts with an id, a checksum (the block is sound when 1 plus the sum
// of its longs is 0) and its own block number.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "host/images/amiga_blocks.h"

class ImageSource;

namespace amiga_sfs {

constexpr std::uint32_t MakeId(char a, char b, char c, char d) {
  return std::uint32_t{static_cast<unsigned char>(a)} << 24 |
         std::uint32_t{static_cast<unsigned char>(b)} << 16 |
         std::uint32_t{static_cast<unsigned char>(c)} << 8 |
         std::uint32_t{static_cast<unsigned char>(d)};
}

constexpr std::uint32_t RootId = 0x53465300;  // "SFS\0"
constexpr std::uint32_t ObjectContainerId = MakeId('O', 'B', 'J', 'C');
constexpr std::uint32_t SoftLinkId = MakeId('S', 'L', 'N', 'K');
constexpr std::uint32_t NodeContainerId = MakeId('N', 'D', 'C', ' ');
constexpr std::uint32_t BNodeContainerId = MakeId('B', 'N', 'D', 'C');
constexpr std::uint32_t BitmapId = MakeId('B', 'T', 'M', 'P');
constexpr std::uint32_t TransactionOkId = MakeId('T', 'R', 'O', 'K');

// One block as read, with big-endian access that never reads past its end.
struct Block {
  std::vector<unsigned char> bytes;
  std::uint32_t Long(std::size_t offset) const {
    return offset + 4 <= bytes.size() ? amiga_blocks::LoadLong(bytes.data(), offset) : 0;
  }
  std::uint16_t Word(std::size_t offset) const {
    return offset + 2 <= bytes.size() ? amiga_blocks::LoadWord(bytes.data(), offset) : 0;
  }
  unsigned char Byte(std::size_t offset) const { return offset < bytes.size() ? bytes[offset] : 0; }
};

class BlockReader {
 public:
  // The partition's blocks of block_bytes from first_byte of image; image must outlive the
  // reader.
  BlockReader(ImageSource& image, std::uint64_t first_byte, std::uint32_t block_bytes,
              std::uint64_t block_count);

  std::uint32_t BlockBytes() const { return block_bytes_; }
  std::uint64_t BlockCount() const { return block_count_; }
  // Whether block lies inside the partition.
  bool InVolume(std::uint64_t block) const { return block < block_count_; }

  // Reads block whole; false outside the partition or the image.
  bool ReadRaw(std::uint64_t block, Block& out);
  // Reads block and checks its id, checksum and own number; false when any is wrong.
  bool ReadChecked(std::uint64_t block, std::uint32_t id, Block& out);
  // Reads length bytes at offset of block (a data block); false outside the partition, the
  // block or the image.
  bool ReadPart(std::uint64_t block, std::uint32_t offset, void* out, std::size_t length);

 private:
  // A block that ReadChecked found sound, held for the next asks for it: a walk reads the
  // container of an object again right after delivering it, and the upper containers of
  // the node tree for every parent it climbs to.
  struct HeldBlock {
    std::uint64_t block = UINT64_MAX;
    std::uint32_t id = 0;
    std::vector<unsigned char> bytes;
  };
  static constexpr std::size_t HeldBlocks = 16;

  ImageSource& image_;
  std::uint64_t first_byte_;
  std::uint32_t block_bytes_;
  std::uint64_t block_count_;
  std::array<HeldBlock, HeldBlocks> held_;
  std::size_t next_held_ = 0;  // the slot the next sound block takes, round the held ones
};

// Whether the block's longs, with 1 added, sum to 0.
bool ChecksumIsSound(const Block& block);

}  // namespace amiga_sfs
