// The objects of an SFS volume: object containers, the objects each holds, and the tree of
// object nodes that tells which container holds an object. An object's id is its container's
// block number times 65536 plus its offset in that block; an entry's parent is the id of
// the directory that holds it (0 for the root).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "host/images/sfs/sfs_blocks.h"
#include "host/images/volume_reader.h"

namespace amiga_sfs {

constexpr std::uint32_t RootNode = 1;
constexpr std::uint8_t ObjectHidden = 1;
constexpr std::uint8_t ObjectLink = 64;
constexpr std::uint8_t ObjectDirectory = 128;
constexpr std::size_t LongestName = 100;
constexpr std::size_t LongestComment = 79;

// An object as its container stores it.
struct StoredObject {
  std::uint64_t id = 0;
  std::uint32_t node = 0;
  std::uint32_t protection = 0;  // as stored: read, write, execute and delete inverted
  std::uint32_t data = 0;        // a file's first extent, a link's SLNK block, a dir's hash table
  std::uint32_t size = 0;        // a file's bytes, a directory's first container
  std::uint32_t date_seconds = 0;
  std::uint8_t bits = 0;
  std::string_view name;
  std::string_view comment;
  std::uint32_t FirstContainer() const { return size; }
};

constexpr std::uint64_t ObjectId(std::uint64_t block, std::uint32_t offset) {
  return block << 16 | offset;
}
constexpr std::uint64_t ContainerOf(std::uint64_t id) {
  return id >> 16;
}
constexpr std::uint32_t OffsetOf(std::uint64_t id) {
  return id & 0xFFFF;
}

// The offsets of the sound objects of the container block at block, first to last; objects
// past a damaged one are left out.
std::vector<std::uint32_t> ObjectOffsets(const Block& container);
// The object at offset of the container at block; false when it is damaged (a name of none or
// more than LongestName bytes or with "/" or ":", a comment too long or not ended, a pointer
// outside the volume).
bool ParseObject(const Block& container, std::uint64_t block, std::uint32_t offset,
                 std::uint64_t block_count, StoredObject& object);
// The entry of object, which the directory with id parent_id holds.
void FillEntry(const StoredObject& object, std::uint64_t parent_id, std::uint32_t block_bytes,
               VolumeEntry& entry);

// Whether a and b are one name: byte for byte when case_sensitive, else with a to z and the
// Latin-1 letters 0xE0 to 0xFE (not 0xF7) folded to upper case.
bool SameSfsName(std::string_view a, std::string_view b, bool case_sensitive);

class ObjectReader {
 public:
  // node_tree_root: the block of the root of the object node tree.
  ObjectReader(BlockReader& blocks, std::uint32_t node_tree_root)
      : blocks_(blocks), node_tree_root_(node_tree_root) {}

  // The object with id, read from its container; false when the container or object is
  // damaged or no object starts there.
  bool Read(std::uint64_t id, StoredObject& object, Block& container);
  // The object whose object node is node, by the node tree; false when any block on the way
  // is damaged or the container holds no such object.
  bool ReadByNode(std::uint32_t node, StoredObject& object, Block& container);

 private:
  // The container block the node tree gives for node; 0 when the way is damaged.
  std::uint32_t ContainerOfNode(std::uint32_t node);

  BlockReader& blocks_;
  std::uint32_t node_tree_root_;
};

}  // namespace amiga_sfs
