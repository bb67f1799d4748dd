// The reserved area of a PFS3 volume: its blocks read with their ids, sequence numbers and
// block numbers checked, and the anodes that lead from a number to a run of blocks, found
// through the index blocks (small mode: listed in the root block; super mode: listed in
// the super blocks of the root block extension).
#pragma once

#include <cstddef>
#include <cstdint>
#include <unordered_map>
#include <vector>

#include "host/images/amiga_blocks.h"
#include "host/images/chain_guards.h"

class ImageSource;

namespace amiga_pfs3 {

// The figures of a volume that every read needs, from its partition and its root block.
struct VolumeGeometry {
  std::uint64_t first_byte = 0;  // where sector 0 lies in the image
  std::uint32_t sector_bytes = 512;
  std::uint64_t sector_count = 0;
  std::uint32_t reserved_bytes = 1024;  // 1024, 2048 or 4096, a whole number of sectors
  std::uint32_t first_reserved = 0;
  std::uint32_t last_reserved = 0;
  std::uint32_t options = 0;
  std::uint32_t AnodesPerBlock() const { return (reserved_bytes - 16) / 12; }
  std::uint32_t IndexesPerBlock() const { return (reserved_bytes - 12) / 4; }
  std::uint32_t SectorsPerReserved() const { return reserved_bytes / sector_bytes; }
};

// A run of blocks of a file or directory, and the number of the anode that follows it
// (0 at the end).
struct Anode {
  std::uint32_t cluster_size = 0;
  std::uint32_t first_block = 0;
  std::uint32_t next = 0;
};

// One reserved block as read.
using ReservedBlock = std::vector<unsigned char>;

using amiga_blocks::LoadLong;
using amiga_blocks::LoadWord;

class ReservedArea {
 public:
  // root is the root block's first 512 bytes; extension the root block extension, empty
  // when the volume has none. image must outlive the area.
  ReservedArea(ImageSource& image, const VolumeGeometry& geometry, ReservedBlock root,
               ReservedBlock extension);

  const VolumeGeometry& Geometry() const { return geometry_; }
  const ReservedBlock& RootBlock() const { return root_; }
  const ReservedBlock& Extension() const { return extension_; }

  // Reads the reserved block at sector, which must lie whole inside the reserved area and
  // carry id; false when it does not or cannot be read.
  bool Read(std::uint32_t sector, std::uint16_t id, ReservedBlock& block);
  // Reads length bytes at offset of the data sector sector, which must lie past the
  // reserved area and inside the partition.
  bool ReadData(std::uint64_t sector, std::uint64_t offset, void* out, std::size_t length);
  // The anode numbered number; false when the way to it is damaged.
  bool GetAnode(std::uint32_t number, Anode& anode);
  // The reserved block at sector with id and sequence number seq into block; false when it
  // is damaged.
  bool ReadSequenced(std::uint32_t sector, std::uint16_t id, std::uint32_t seq,
                     ReservedBlock& block);
  // Whether the bitmap marks any block of the run as taken, as the handler looks: from the
  // bitmap long of the run's first block on, one long for every 32 blocks of the run.
  // false when the run starts outside the data area or the bitmap cannot be read.
  bool RunTaken(const Anode& run, bool& taken);

 private:
  // The sector of the anode block of sequence number seq, through its index block.
  bool AnodeBlockSector(std::uint32_t seq, std::uint32_t& sector);
  // The sector of the index block numbered index, from the root or a super block.
  bool IndexBlockSector(std::uint32_t index, std::uint32_t& sector);
  // The bitmap block of sequence number seq, through its bitmap index block.
  const ReservedBlock* BitmapBlock(std::uint32_t seq);
  // The table entry slot of the block at sector with id and sequence number seq, read
  // through the cache; false when the block is damaged or slot lies outside its table.
  bool TableEntry(std::uint32_t sector, std::uint16_t id, std::uint32_t seq, std::uint32_t slot,
                  std::uint32_t& value);
  // The block at sector with id and sequence number seq, held in the cache.
  const ReservedBlock* Cached(std::uint32_t sector, std::uint16_t id, std::uint32_t seq);

  ImageSource& image_;
  VolumeGeometry geometry_;
  ReservedBlock root_;
  ReservedBlock extension_;
  std::unordered_map<std::uint32_t, ReservedBlock> cache_;  // index, super and anode blocks
};

}  // namespace amiga_pfs3
