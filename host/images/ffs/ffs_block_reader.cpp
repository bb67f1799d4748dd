/*
 * Turns a block number into a byte position in the image, refusing numbers outside the volume.
 */
#include "host/images/ffs/ffs_block_reader.h"

#include <algorithm>

#include "host/images/image_source.h"

namespace amiga_ffs {

// Key 0 stays out of bounds even without reserved blocks, so a zero pointer fails to read.
BlockReader::BlockReader(ImageSource& image, const AmigaPartition& partition)
    : image_(image),
      partition_(partition),
      lowest_key_(std::max<std::uint32_t>(partition.reserved, 1)) {}

bool BlockReader::ReadPart(std::uint32_t key, std::uint32_t offset, void* out, std::size_t length) {
  if (!InVolume(key)) return false;
  std::uint64_t start = std::uint64_t{key} * partition_.block_bytes + offset;
  if (partition_.first_byte + start < start) return false;
  return image_.Read(partition_.first_byte + start, out, length);
}

}  // namespace amiga_ffs
