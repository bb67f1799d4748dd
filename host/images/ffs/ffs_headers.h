// The headers of one OFS or FFS volume (the root block, directory and file headers, links),
// read and checked, with the last one read held: the walk that has just met a directory or
// a file need not read its header again.
#pragma once

#include <cstdint>
#include <string>

#include "host/images/ffs/ffs_block_reader.h"
#include "host/images/ffs/ffs_layout.h"
#include "host/images/volume_reader.h"

namespace amiga_ffs {

bool IsDirectory(std::int32_t type);

class HeaderReader {
 public:
  // blocks and shape must outlive the reader.
  HeaderReader(BlockReader& blocks, const VolumeShape& shape);

  // Reads and checks the header at key into entry: a T_HEADER block of a secondary type
  // this reader knows, a sound checksum, its own key, a parent inside the volume (none for
  // the root, which alone lies at the root key) and a valid name. false when damaged.
  bool Read(std::uint32_t key, VolumeEntry& entry);
  // The block of the header the last Read gave; only what a Read that gave true left.
  const Block& Held() const { return header_; }
  // Reads the root block and checks it for a volume's root: "" when it is sound, and it is
  // then held as the last header read; else what is wrong with it ("bad checksum").
  std::string LoadRoot();

 private:
  // Reads block key into the held block, which holds no header until it is checked.
  bool ReadBlock(std::uint32_t key);
  bool IsSound(std::uint32_t key) const;
  // Fills entry from the held block, the header at key.
  void Fill(std::uint32_t key, VolumeEntry& entry) const;

  BlockReader& blocks_;
  const VolumeShape& shape_;
  Block header_;
  std::uint32_t header_key_ = 0;  // the key of the header held; 0: none
};

}  // namespace amiga_ffs
