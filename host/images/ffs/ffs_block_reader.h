// The blocks of one OFS or FFS partition, read with their numbers checked against the
// volume's bounds, so that no pointer a damaged block holds leads outside it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "host/images/amiga_partitions.h"
#include "host/images/ffs/ffs_layout.h"

class ImageSource;

namespace amiga_ffs {

class BlockReader {
 public:
  // image must outlive the reader.
  BlockReader(ImageSource& image, const AmigaPartition& partition);

  // Whether key may hold a block of the file system: past the reserved blocks and inside
  // the partition.
  bool InVolume(std::uint32_t key) const {
    return key >= lowest_key_ && key < partition_.block_count;
  }
  // Reads length bytes at byte offset of block key; false outside the volume or the image.
  bool ReadPart(std::uint32_t key, std::uint32_t offset, void* out, std::size_t length);
  // Reads block key whole into block; false outside the volume or the image.
  bool Read(std::uint32_t key, Block& block) {
    return ReadPart(key, 0, block.bytes.data(), block.bytes.size());
  }

  std::uint64_t BlockCount() const { return partition_.block_count; }
  // The blocks at the volume's start that belong to no file system (the boot blocks).
  std::uint32_t ReservedBlocks() const { return partition_.reserved; }

 private:
  ImageSource& image_;
  AmigaPartition partition_;
  std::uint32_t lowest_key_;  // the first block past the reserved ones
};

}  // namespace amiga_ffs
