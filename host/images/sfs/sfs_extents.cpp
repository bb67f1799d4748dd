/*
 * Maps a byte range of a file to blocks of the volume and copies it out. Read follows the file's
 * extents from the first one on each call, NextExtent checks each link of that chain, and Find
 * looks the extent up in the B-tree. No position is kept between calls, so a read far into a file
 * passes all the extents before it.
 */
#include "host/images/sfs/sfs_extents.h"

#include <algorithm>

namespace amiga_sfs {

namespace {

constexpr std::uint32_t NodeCount = 12;
constexpr std::uint32_t IsLeaf = 14;
constexpr std::uint32_t NodeSize = 15;
constexpr std::uint32_t FirstNode = 16;
constexpr std::uint32_t ExtentNodeBytes = 14;
constexpr std::uint32_t IndexNodeBytes = 8;
constexpr std::uint32_t FirstExtentMark = 0x80000000;

// The node of container a search for key settles on: the last whose key is key or lower, else
// the first; -1 when the container's counts are damaged.
long SearchContainer(const Block& container, std::uint32_t key) {
  std::uint32_t count = container.Word(NodeCount);
  std::uint32_t size = container.Byte(NodeSize);
  bool leaf = container.Byte(IsLeaf) != 0;
  // A leaf node must have room for the 14 bytes Find takes from it and an index node for 8. The
  // product is formed in 64 bits, so a damaged count cannot wrap past the size test.
  if (count == 0 || size < (leaf ? ExtentNodeBytes : IndexNodeBytes) ||
      FirstNode + std::uint64_t{count} * size > container.bytes.size())
    return -1;
  // With keys 100, 200 and 300, a search for 250 steps from index 2 to 1, and one for 50 stops at
  // 0.
  long index = static_cast<long>(count) - 1;
  while (index > 0 && key < container.Long(FirstNode + index * size)) --index;
  return index;
}

}  // namespace

bool ExtentReader::Find(std::uint32_t key, Extent& extent) {
  std::uint64_t block = tree_root_;
  Block container;
  // A tree of blocks of 512 bytes and more is never 32 levels deep.
  for (int level = 0; level < 32; ++level) {
    if (!blocks_.ReadChecked(block, BNodeContainerId, container)) return false;
    long index = SearchContainer(container, key);
    if (index < 0) return false;
    std::uint32_t at = FirstNode + static_cast<std::uint32_t>(index) * container.Byte(NodeSize);
    if (container.Byte(IsLeaf) == 0) {
      block = container.Long(at + 4);
      continue;
    }
    // The search settles on a neighbour when the key is absent, so a leaf needs an exact match.
    if (container.Long(at) != key) return false;
    extent.key = key;
    extent.next = container.Long(at + 4);
    extent.previous = container.Long(at + 8);
    extent.blocks = container.Word(at + 12);
    return true;
  }
  return false;
}

bool ExtentReader::NextExtent(const StoredObject& file, const Extent* previous, Extent& extent) {
  std::uint32_t key = previous ? previous->next : file.data;
  // The back pointer must name the extent just left, or for the first extent the file's own node:
  // node 5 is expected as 0x80000005. This catches a chain that strays into another file.
  std::uint32_t expected = previous ? previous->key : (file.node | FirstExtentMark);
  if (key == 0 || !Find(key, extent)) return false;
  return extent.previous == expected && extent.blocks != 0 &&
         std::uint64_t{extent.key} + extent.blocks <= blocks_.BlockCount();
}

long ExtentReader::Read(const StoredObject& file, std::uint64_t offset, void* out,
                        std::size_t length) {
  if (offset >= file.size) return 0;
  std::uint64_t wanted = std::min<std::uint64_t>(length, file.size - offset);
  std::uint32_t bytes = blocks_.BlockBytes();
  // Every extent holds one block at least, so a file has no more extents than blocks.
  std::uint64_t most_extents = (std::uint64_t{file.size} + bytes - 1) / bytes;
  auto* into = static_cast<unsigned char*>(out);
  std::uint64_t done = 0;
  std::uint64_t extent_start = 0;  // the file's byte where the current extent starts
  Extent extent;
  bool first = true;
  for (std::uint64_t step = 0; step < most_extents && done < wanted; ++step) {
    Extent before = extent;
    if (!NextExtent(file, first ? nullptr : &before, extent)) break;
    first = false;
    // With blocks of 512 bytes and a first extent of 2 blocks, byte 1500 lies past the end at
    // 1024. The second extent then starts at 1024, at is 476, and the first piece is at most the
    // 36 bytes left in that block.
    std::uint64_t extent_end = extent_start + std::uint64_t{extent.blocks} * bytes;
    while (done < wanted && offset + done < extent_end) {
      std::uint64_t at = offset + done - extent_start;
      auto within = static_cast<std::uint32_t>(at % bytes);
      std::uint64_t piece = std::min<std::uint64_t>(bytes - within, wanted - done);
      if (!blocks_.ReadPart(extent.key + at / bytes, within, into + done, piece))
        return done == 0 ? -1 : static_cast<long>(done);
      done += piece;
    }
    extent_start = extent_end;
  }
  // A chain that breaks after some bytes gives their count; -1 is left for a read that got none.
  return done == 0 ? -1 : static_cast<long>(done);
}

}  // namespace amiga_sfs
