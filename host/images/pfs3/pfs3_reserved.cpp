/*
 * Turns block and anode numbers of a PFS3 volume into bytes of the image, refusing what lies
 * outside its area or carries the wrong id or sequence number. An anode number becomes a sequence
 * number and a slot; the way then leads through the root block or a super block to an index block
 * and on to the anode block. Bitmap blocks are found the same way through an index of their own.
 * These lookups share one cache, so a pointer from Cached holds only until the next lookup, while
 * Read and ReadSequenced fill the caller's own buffer.
 */
#include "host/images/pfs3/pfs3_reserved.h"

#include <utility>

#include "host/images/image_source.h"
#include "host/images/pfs3/pfs3_layout.h"

namespace amiga_pfs3 {

namespace {

// The blocks the cache holds before it starts again, so that a walk of a large volume keeps
// its memory bounded.
constexpr std::size_t CacheLimit = 4096;

}  // namespace

ReservedArea::ReservedArea(ImageSource& image, const VolumeGeometry& geometry, ReservedBlock root,
                           ReservedBlock extension)
    : image_(image),
      geometry_(geometry),
      root_(std::move(root)),
      extension_(std::move(extension)) {}

bool ReservedArea::Read(std::uint32_t sector, std::uint16_t id, ReservedBlock& block) {
  // The last sector counts too: with blocks of 1024 bytes on sectors of 512, a block at
  // last_reserved itself is refused, as its second half would lie outside the area.
  std::uint64_t last = std::uint64_t{sector} + geometry_.SectorsPerReserved() - 1;
  if (sector < geometry_.first_reserved || last > geometry_.last_reserved ||
      last >= geometry_.sector_count)
    return false;
  block.resize(geometry_.reserved_bytes);
  std::uint64_t offset = geometry_.first_byte + std::uint64_t{sector} * geometry_.sector_bytes;
  return image_.Read(offset, block.data(), block.size()) && LoadWord(block.data(), 0) == id;
}

bool ReservedArea::ReadData(std::uint64_t sector, std::uint64_t offset, void* out,
                            std::size_t length) {
  // The last byte wanted decides the last sector: offset 600 and length 500 end at byte 1099, two
  // sectors of 512 on. An empty read at offset 0 has no last byte, and without its own case the
  // subtraction would wrap.
  std::uint64_t end_byte = offset + length;
  std::uint64_t last = sector + (end_byte == 0 ? 0 : (end_byte - 1) / geometry_.sector_bytes);
  if (sector <= geometry_.last_reserved || last >= geometry_.sector_count) return false;
  return image_.Read(geometry_.first_byte + sector * geometry_.sector_bytes + offset, out, length);
}

const ReservedBlock* ReservedArea::Cached(std::uint32_t sector, std::uint16_t id,
                                          std::uint32_t seq) {
  auto found = cache_.find(sector);
  if (found == cache_.end()) {
    ReservedBlock block;
    if (!Read(sector, id, block)) return nullptr;
    // Clearing frees the blocks behind all pointers handed out before, so callers must be done
    // with one block before they ask for another.
    if (cache_.size() >= CacheLimit) cache_.clear();
    found = cache_.emplace(sector, std::move(block)).first;
  }
  const ReservedBlock& block = found->second;
  // A hit may have been cached under another id, and Read does not look at the sequence number, so
  // both are compared here on hits and new blocks alike.
  if (LoadWord(block.data(), 0) != id || LoadLong(block.data(), SeqNumber) != seq) return nullptr;
  return &block;
}

bool ReservedArea::TableEntry(std::uint32_t sector, std::uint16_t id, std::uint32_t seq,
                              std::uint32_t slot, std::uint32_t& value) {
  if (slot >= geometry_.IndexesPerBlock()) return false;
  const ReservedBlock* block = Cached(sector, id, seq);
  if (block == nullptr) return false;
  value = LoadLong(block->data(), IndexTable + 4 * slot);
  // A table holds 0 where no block exists; value means something only when this returns true.
  return value != 0;
}

bool ReservedArea::IndexBlockSector(std::uint32_t index, std::uint32_t& sector) {
  if ((geometry_.options & ModeSuperIndex) == 0) {
    if (index >= root::IndexBlockCount) return false;
    sector = LoadLong(root_.data(), root::IndexBlocks + 4 * index);
    return sector != 0;
  }
  // With reserved blocks of 1024 bytes a table has 253 slots, so index 300 is slot 47 of super
  // block 1.
  std::uint32_t super = index / geometry_.IndexesPerBlock();
  if (extension_.empty() || super >= extension::SuperIndexCount) return false;
  std::uint32_t super_sector = LoadLong(extension_.data(), extension::SuperIndex + 4 * super);
  return super_sector != 0 &&
         TableEntry(super_sector, SuperBlockId, super, index % geometry_.IndexesPerBlock(), sector);
}

bool ReservedArea::AnodeBlockSector(std::uint32_t seq, std::uint32_t& sector) {
  // At 253 slots a table, anode block 600 is slot 94 of index block 2.
  std::uint32_t index = seq / geometry_.IndexesPerBlock();
  std::uint32_t index_sector = 0;
  return IndexBlockSector(index, index_sector) &&
         TableEntry(index_sector, IndexBlockId, index, seq % geometry_.IndexesPerBlock(), sector);
}

bool ReservedArea::GetAnode(std::uint32_t number, Anode& anode) {
  std::uint32_t per_block = geometry_.AnodesPerBlock();
  // Without split anodes the numbers run on from block to block: at 84 anodes a block, anode 100
  // is slot 16 of block 1.
  std::uint32_t seq = number / per_block;
  std::uint32_t slot = number % per_block;
  if ((geometry_.options & ModeSplitAnodes) != 0) {
    seq = number >> 16;
    slot = number & 0xFFFF;
  }
  // A sequence number is a word on the volume, in either numbering.
  std::uint32_t sector = 0;
  // With split anodes the slot is the low word and can exceed the block's table, so it must be
  // checked before node is computed from it.
  if (seq > 0xFFFF || slot >= per_block || !AnodeBlockSector(seq, sector)) return false;
  const ReservedBlock* block = Cached(sector, AnodeBlockId, seq);
  if (block == nullptr) return false;
  const unsigned char* node = block->data() + AnodeTable + AnodeBytes * slot;
  anode.cluster_size = LoadLong(node, 0);
  anode.first_block = LoadLong(node, 4);
  anode.next = LoadLong(node, 8);
  return true;
}

bool ReservedArea::ReadSequenced(std::uint32_t sector, std::uint16_t id, std::uint32_t seq,
                                 ReservedBlock& block) {
  // Goes past the cache, so block stays valid whatever is looked up afterwards.
  return Read(sector, id, block) && LoadLong(block.data(), SeqNumber) == seq;
}

const ReservedBlock* ReservedArea::BitmapBlock(std::uint32_t seq) {
  std::uint32_t index = seq / geometry_.IndexesPerBlock();
  bool super = (geometry_.options & ModeSuperIndex) != 0;
  // The limit depends on the mode because in small mode the longs after the fifth are already the
  // list of anode index blocks.
  if (index >= (super ? root::SuperBitmapIndexCount : root::SmallBitmapIndexCount)) return nullptr;
  std::uint32_t index_sector = LoadLong(root_.data(), root::BitmapIndex + 4 * index);
  std::uint32_t sector = 0;
  if (index_sector == 0 ||
      !TableEntry(index_sector, BitmapIndexId, index, seq % geometry_.IndexesPerBlock(), sector))
    return nullptr;
  return Cached(sector, BitmapId, seq);
}

bool ReservedArea::RunTaken(const Anode& run, bool& taken) {
  taken = false;
  std::uint64_t start = std::uint64_t{geometry_.last_reserved} + 1;
  std::uint64_t end = std::uint64_t{run.first_block} + run.cluster_size;
  if (run.first_block < start || end > geometry_.sector_count) return false;
  // A bitmap block holds one long less than three for every four bytes of a reserved block.
  std::uint32_t longs_per_block = geometry_.reserved_bytes / 4 - 3;
  std::uint64_t bitmap_blocks =
      ((geometry_.sector_count - start + 31) / 32 + longs_per_block - 1) / longs_per_block;
  // Without data sectors there is no bitmap, and the remainder taken below would divide by 0.
  if (bitmap_blocks == 0) return false;
  // Bit 0 of the bitmap stands for the first sector past the reserved area. If that is sector
  // 1000, sector 1100 is bit 100: long 3, bit 4 from the top.
  std::uint64_t field = (run.first_block - start) / 32;
  std::uint64_t seq = field / longs_per_block;
  std::uint64_t offset = field % longs_per_block;
  // The number of longs comes from the run's size alone, rounded up: 40 blocks take two, wherever
  // in its long the run starts.
  for (std::uint64_t longs = (std::uint64_t{run.cluster_size} + 31) / 32; longs > 0;) {
    const ReservedBlock* bitmap = BitmapBlock(static_cast<std::uint32_t>(seq));
    if (bitmap == nullptr) return false;
    for (; offset < longs_per_block && longs > 0; ++offset, --longs) {
      std::uint32_t bits = LoadLong(bitmap->data(), IndexTable + 4 * offset);
      for (std::uint32_t bit = 0; bit < 32; ++bit) {
        // A set bit is a free block.
        if ((bits & (0x80000000u >> bit)) != 0) continue;
        std::uint64_t block = (seq * longs_per_block + offset) * 32 + bit + start;
        // The longs at the edges of a run also cover its neighbours, whose taken blocks must not
        // count.
        if (block >= run.first_block && block < end) taken = true;
      }
      if (taken) return true;
    }
    seq = (seq + 1) % bitmap_blocks;
    offset = 0;
  }
  return true;
}

}  // namespace amiga_pfs3
