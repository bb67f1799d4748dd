/*
 * Decodes the packed objects of a container and finds an object either by its id or by its node
 * number. ObjectOffsets walks the container from its first object, using ParseObject to learn
 * where the next one starts, and both lookups of ObjectReader accept an object only at an offset
 * this walk reached. A parsed object holds views into the container's bytes, which is why the
 * readers hand the container back along with it. FillEntry makes the copy that can outlive the
 * block.
 */
#include "host/images/sfs/sfs_objects.h"

#include <algorithm>

#include "host/dos.h"
#include "host/images/amiga_blocks.h"

namespace amiga_sfs {

namespace {

constexpr std::uint32_t FirstObject = 24;  // past the header, parent, next and previous
constexpr std::uint32_t NameField = 25;
// The handler's object structure is 26 bytes on the 68000; no object starts closer to the
// end of a container than that and 2 more.
constexpr std::uint32_t ObjectTail = 28;
constexpr std::uint32_t NodeEntries = 20;  // NDC: past the header, nodenumber and nodes
constexpr std::uint32_t ObjectNodeBytes = 10;
constexpr std::uint32_t AmigaDosBits = 0x0F;  // read, write, execute and delete, inverted
constexpr std::uint32_t SecondsPerDay = 86400;

// The length of the NUL-terminated string at offset, at most limit bytes; false when it does
// not end inside the block within limit.
bool StringAt(const Block& block, std::uint32_t offset, std::size_t limit, std::string_view& out) {
  const auto& bytes = block.bytes;
  if (offset >= bytes.size()) return false;
  // The extra byte is for the NUL: a limit of 100 searches 101 bytes, so a string of exactly 100
  // still passes.
  std::size_t end = std::min(bytes.size(), offset + limit + 1);
  auto nul = std::find(bytes.begin() + offset, bytes.begin() + end, 0);
  if (nul == bytes.begin() + end) return false;
  out = std::string_view(reinterpret_cast<const char*>(bytes.data()) + offset,
                         static_cast<std::size_t>(nul - bytes.begin()) - offset);
  return true;
}

bool ObjectStartsAt(const Block& container, std::uint32_t offset) {
  // A first name byte of 0 marks the end of the objects. In a container of 512 bytes the last
  // offset that can pass is 483.
  return offset + ObjectTail < container.bytes.size() && container.Byte(offset + NameField) != 0;
}

// The offset just past the object at offset, rounded up to an even one.
std::uint32_t NextOffset(std::uint32_t offset, const StoredObject& object) {
  // A name of 2 bytes without a comment at offset 24 ends at 24 + 25 + 3 + 1 = 53, so the next
  // object starts at 54.
  std::uint32_t end = offset + NameField + static_cast<std::uint32_t>(object.name.size()) + 1 +
                      static_cast<std::uint32_t>(object.comment.size()) + 1;
  return (end + 1) & ~1u;
}

unsigned char Upper(unsigned char c) {
  // The capitals lie 32 below, so 0xE4 becomes 0xC4. 0xF7 is the division sign and has no capital.
  bool latin = c >= 0xE0 && c <= 0xFE && c != 0xF7;
  return (c >= 'a' && c <= 'z') || latin ? static_cast<unsigned char>(c - 32) : c;
}

}  // namespace

std::vector<std::uint32_t> ObjectOffsets(const Block& container) {
  std::vector<std::uint32_t> offsets;
  StoredObject object;
  std::uint32_t offset = FirstObject;
  // The largest block count switches off the pointer tests, so a bad pointer in one object does
  // not hide those after it. Block 0 gives a meaningless id, which is harmless here as only the
  // offset is kept.
  while (ObjectStartsAt(container, offset) &&
         ParseObject(container, 0, offset, UINT64_MAX, object)) {
    offsets.push_back(offset);
    offset = NextOffset(offset, object);
  }
  return offsets;
}

bool ParseObject(const Block& container, std::uint64_t block, std::uint32_t offset,
                 std::uint64_t block_count, StoredObject& object) {
  if (!ObjectStartsAt(container, offset)) return false;
  // The views set here and for the comment point into container, so object must not be used once
  // that block is refilled or gone.
  if (!StringAt(container, offset + NameField, LongestName, object.name)) return false;
  // StringAt ends the name at its NUL, so only "/" and ":" can be found in it.
  if (!amiga_blocks::HoldsNoSeparator(object.name)) return false;
  std::uint32_t comment = offset + NameField + static_cast<std::uint32_t>(object.name.size()) + 1;
  if (!StringAt(container, comment, LongestComment, object.comment)) return false;
  object.id = ObjectId(block, offset);
  object.node = container.Long(offset + 4);
  object.protection = container.Long(offset + 8);
  object.data = container.Long(offset + 12);
  object.size = container.Long(offset + 16);
  object.date_seconds = container.Long(offset + 20);
  object.bits = container.Byte(offset + 24);
  // An object with both bits is a link, and its data field is tested like a file's. For a real
  // directory the size field holds a block number and is tested instead.
  bool directory = (object.bits & (ObjectDirectory | ObjectLink)) == ObjectDirectory;
  if (directory && object.FirstContainer() >= block_count) return false;
  if (!directory && object.data >= block_count) return false;
  return object.node != 0;
}

void FillEntry(const StoredObject& object, std::uint64_t parent_id, std::uint32_t block_bytes,
               VolumeEntry& entry) {
  // Clears what a reused entry still holds, since the branches below leave some fields unset.
  entry = VolumeEntry{};
  entry.id = object.id;
  entry.parent = parent_id;
  if ((object.bits & ObjectLink) != 0) {
    entry.type = ST_SOFTLINK;
  } else if ((object.bits & ObjectDirectory) == 0) {
    entry.type = ST_FILE;
    entry.size_bytes = object.size;
    // Rounded up: 513 bytes in blocks of 512 count as 2.
    entry.num_blocks = (std::uint64_t{object.size} + block_bytes - 1) / block_bytes;
  } else {
    entry.type = object.node == RootNode ? ST_ROOT : ST_USERDIR;
    entry.num_blocks = 1;
  }
  // 90061 seconds become day 1, minute 61 and 50 ticks, at 50 ticks a second.
  entry.days = static_cast<std::int32_t>(object.date_seconds / SecondsPerDay);
  std::uint32_t seconds = object.date_seconds % SecondsPerDay;
  entry.minutes = static_cast<std::int32_t>(seconds / 60);
  entry.ticks = static_cast<std::int32_t>(seconds % 60 * 50);
  // Flips the low four bits alone: a stored 0x0F comes out as 0.
  entry.protection = object.protection ^ AmigaDosBits;
  entry.name_length = static_cast<std::uint8_t>(object.name.size());
  // Neither copy tests the room in entry; they rely on ParseObject having held the name to 100
  // bytes and the comment to 79.
  std::copy(object.name.begin(), object.name.end(), entry.name);
  std::copy(object.comment.begin(), object.comment.end(), entry.comment);
}

bool SameSfsName(std::string_view a, std::string_view b, bool case_sensitive) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto x = static_cast<unsigned char>(a[i]);
    auto y = static_cast<unsigned char>(b[i]);
    if (case_sensitive ? x != y : Upper(x) != Upper(y)) return false;
  }
  return true;
}

bool ObjectReader::Read(std::uint64_t id, StoredObject& object, Block& container) {
  std::uint64_t block = ContainerOf(id);
  if (block == 0 || !blocks_.ReadChecked(block, ObjectContainerId, container)) return false;
  std::vector<std::uint32_t> offsets = ObjectOffsets(container);
  // An id may be stale or made up, so its offset must be one where the walk finds an object.
  // Otherwise bytes from the middle of another object could be parsed as one.
  if (std::find(offsets.begin(), offsets.end(), OffsetOf(id)) == offsets.end()) return false;
  return ParseObject(container, block, OffsetOf(id), blocks_.BlockCount(), object);
}

bool ObjectReader::ReadByNode(std::uint32_t node, StoredObject& object, Block& container) {
  std::uint32_t block = ContainerOfNode(node);
  if (block == 0 || !blocks_.ReadChecked(block, ObjectContainerId, container)) return false;
  for (std::uint32_t offset : ObjectOffsets(container)) {
    if (container.Long(offset + 4) == node)
      return ParseObject(container, block, offset, blocks_.BlockCount(), object);
  }
  return false;
}

std::uint32_t ObjectReader::ContainerOfNode(std::uint32_t node) {
  std::uint32_t bytes = blocks_.BlockBytes();
  // For blocks of 512 bytes the shift becomes 4, so an index pointer of 1600 means block 100.
  unsigned shift = 0;
  while ((32u << shift) < bytes) ++shift;  // index pointers count in units of 32 bytes
  std::uint64_t block = node_tree_root_;
  Block nodes;
  // Every level divides the nodes a container covers, so 32 levels are more than any tree has.
  for (int level = 0; level < 32; ++level) {
    if (!blocks_.ReadChecked(block, NodeContainerId, nodes)) return 0;
    std::uint32_t first = nodes.Long(12);
    std::uint32_t per_entry = nodes.Long(16);
    // Must come before the division: it keeps node - first from wrapping below zero and rules out
    // a divisor of 0.
    if (node < first || per_entry == 0) return 0;
    std::uint64_t index = (node - first) / per_entry;
    // An entry that covers a single node marks a leaf. A leaf of 512 bytes has room for (512 - 20)
    // / 10 = 49 nodes, and an index block for 123 pointers. With first 1 and 49 nodes to an entry,
    // node 60 goes to index 1.
    if (per_entry == 1) {
      if (index >= (bytes - NodeEntries) / ObjectNodeBytes) return 0;
      std::uint32_t data = nodes.Long(NodeEntries + index * ObjectNodeBytes);
      return blocks_.InVolume(data) && data != 0 ? data : 0;
    }
    if (index >= (bytes - NodeEntries) / 4) return 0;
    block = nodes.Long(NodeEntries + index * 4) >> shift;
    if (block == 0) return 0;
  }
  return 0;
}

}  // namespace amiga_sfs
