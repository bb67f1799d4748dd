/*
 * Builds a whole SFS volume image in memory from a list of directories, files and soft links. The
 * Add methods only record objects in objects_, with by_path_ leading from a path to its index;
 * nothing is placed until Bytes(). That call lays out containers and data from next_free_ upwards,
 * then writes containers, node tree, extent tree, bitmap and roots. The order matters, because the
 * trees still take blocks that the bitmap must show as taken, and the roots store the free count
 * the bitmap pass makes. Each block is sealed with its id, number and checksum after its contents
 * are in.
 */
#include "tests/support/sfs_image_writer.h"

#include <algorithm>
#include <stdexcept>

#include "tests/support/amiga_image_writer.h"

namespace brix_test {

namespace {

// Packs four characters into a big-endian long, so Id("OBJC") is 0x4F424A43. The array of 5 counts
// the closing zero, so a text of another length does not compile.
constexpr std::uint32_t Id(const char (&text)[5]) {
  return std::uint32_t{static_cast<unsigned char>(text[0])} << 24 |
         std::uint32_t{static_cast<unsigned char>(text[1])} << 16 |
         std::uint32_t{static_cast<unsigned char>(text[2])} << 8 |
         std::uint32_t{static_cast<unsigned char>(text[3])};
}
constexpr std::uint32_t SfsId = 0x53465300;
constexpr std::uint8_t Hidden = 1, Undeletable = 2, QuickDir = 4, Link = 64, Directory = 128;
constexpr std::uint32_t FirstObject = 24;
constexpr std::uint32_t RootInfoBytes = 36;

// The space an object takes in a container: 25 fixed bytes, name and comment each with a closing
// zero, rounded up to an even size. Name "a" without a comment gives 28; "ab" would give 29 and
// takes 30. PlaceChildren relies on this matching what WriteObject writes.
std::uint32_t ObjectBytes(const std::string& name, const std::string& comment) {
  return static_cast<std::uint32_t>(25 + name.size() + 1 + comment.size() + 1 + 1) & ~1u;
}

void StoreLong(unsigned char* p, std::uint32_t value) {
  p[0] = static_cast<unsigned char>(value >> 24);
  p[1] = static_cast<unsigned char>(value >> 16);
  p[2] = static_cast<unsigned char>(value >> 8);
  p[3] = static_cast<unsigned char>(value);
}

std::uint32_t LoadLong(const unsigned char* p) {
  return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | p[3];
}

// Sets the checksum at offset 4 so that all longs of the block add up to 0xFFFFFFFF. The field is
// cleared first, as an old checksum would otherwise count in the sum; starting at 1 and negating
// gives the missing part. block_bytes must be a multiple of 4.
void SealAt(unsigned char* block, std::uint32_t block_bytes) {
  StoreLong(block + 4, 0);
  std::uint32_t sum = 1;
  for (std::uint32_t at = 0; at < block_bytes; at += 4) sum += LoadLong(block + at);
  StoreLong(block + 4, 0u - sum);
}

}  // namespace

SfsVolumeWriter::SfsVolumeWriter(const SfsVolumeOptions& options) : options_(options) {
  Object root;
  root.node = 1;
  root.bits = Directory;
  root.name = options.volume_name;
  objects_.push_back(root);
  by_path_[""] = 0;
  // The recycled directory has to be the first object after the root, since Add gives node 2 to
  // whichever object comes then.
  if (options.with_recycled) {
    SfsObjectOptions recycled;
    recycled.stored_protection = 0x0C;
    Add(".recycled", Directory | Undeletable | QuickDir | Hidden, "", recycled);
  }
}

// Records an object under its parent and returns its node number. The parent is the part before
// the last slash, "a/b" for "a/b/c" and the root "" without a slash; it must already be there as a
// directory. A path added twice stays twice in the parent's list, while by_path_ leads to the
// newer one.
std::uint32_t SfsVolumeWriter::Add(const std::string& path, std::uint8_t bits,
                                   const std::string& bytes, const SfsObjectOptions& options) {
  std::size_t slash = path.rfind('/');
  std::string parent_path = slash == std::string::npos ? "" : path.substr(0, slash);
  auto parent = by_path_.find(parent_path);
  if (parent == by_path_.end() || (objects_[parent->second].bits & Directory) == 0)
    throw std::runtime_error("no directory " + parent_path);
  Object object;
  object.path = path;
  object.name = slash == std::string::npos ? path : path.substr(slash + 1);
  // Node 2 is the recycled directory's and 3 to 6 are reserved, as the handler formats.
  object.node = objects_.size() == 1 ? 2 : static_cast<std::uint32_t>(objects_.size()) + 5;
  object.parent_node = objects_[parent->second].node;
  object.bits = bits;
  object.options = options;
  object.bytes = bytes;
  // objects_.size() is the index the new object gets from the push_back below, so both uses must
  // come before it. Indexes are kept rather than pointers because objects_ may move its elements
  // as it grows.
  objects_[parent->second].children.push_back(objects_.size());
  by_path_[path] = objects_.size();
  objects_.push_back(object);
  return object.node;
}

std::uint32_t SfsVolumeWriter::AddDirectory(const std::string& path,
                                            const SfsObjectOptions& options) {
  return Add(path, Directory, "", options);
}

std::uint32_t SfsVolumeWriter::AddFile(const std::string& path, const std::string& bytes,
                                       const SfsObjectOptions& options) {
  return Add(path, 0, bytes, options);
}

std::uint32_t SfsVolumeWriter::AddSoftLink(const std::string& path, const std::string& target,
                                           const SfsObjectOptions& options) {
  return Add(path, Link, target, options);
}

// Hands out consecutive blocks and never takes any back. The last block of the volume holds the
// second root block, so the run must end before it.
std::uint32_t SfsVolumeWriter::Allocate(std::uint32_t blocks) {
  std::uint32_t first = next_free_;
  next_free_ += blocks;
  if (next_free_ >= options_.block_count - 1) throw std::runtime_error("volume full");
  return first;
}

void SfsVolumeWriter::PutLong(std::uint32_t block, std::uint32_t offset, std::uint32_t value) {
  StoreLong(At(block) + offset, value);
}

// Call this last for a block: the checksum covers the id and block number set here and everything
// written before, so a later change needs a new seal.
void SfsVolumeWriter::Seal(std::uint32_t block, std::uint32_t id) {
  PutLong(block, 0, id);
  PutLong(block, 8, block);
  SealAt(At(block), options_.block_bytes);
}

// Spreads a directory's children over containers in the order they were added and notes each
// child's block and offset, without writing anything. Starting with the offset at the block's end
// makes the first child open a container, so an empty directory gets none. With
// objects_per_container at 2, five children take three containers; at 0 only the space counts.
void SfsVolumeWriter::PlaceChildren(std::size_t dir) {
  Object& d = objects_[dir];
  std::uint32_t offset = options_.block_bytes;  // no container yet
  std::uint32_t in_container = 0;
  std::vector<std::uint32_t> filled;
  for (std::size_t child : d.children) {
    Object& c = objects_[child];
    std::uint32_t size = ObjectBytes(c.name, c.options.comment);
    bool full =
        options_.objects_per_container != 0 && in_container == options_.objects_per_container;
    if (full || offset + size > options_.block_bytes) {
      filled.push_back(Allocate(1));
      offset = FirstObject;
      in_container = 0;
    }
    c.container = filled.back();
    c.offset = offset;
    offset += size;
    ++in_container;
  }
  // Only the order of the chain turns round. The children keep the block numbers noted above, so
  // they stay valid.
  if (options_.newest_container_first) std::reverse(filled.begin(), filled.end());
  d.containers = filled;
}

// Gives a soft link one block, whose contents WriteContainers fills in, and copies a file's bytes
// into the image in one or more extents. Five blocks with extent_blocks at 2, starting at block
// 100, become extents 100-101, 103-104 and 106, with 102 and 105 as gaps. An empty file takes no
// block and no extent.
void SfsVolumeWriter::PlaceData(Object& object) {
  if ((object.bits & Link) != 0) {
    object.data = Allocate(1);
    return;
  }
  std::uint32_t bytes = options_.block_bytes;
  auto blocks = static_cast<std::uint32_t>((object.bytes.size() + bytes - 1) / bytes);
  // An extent's length is stored in two bytes, hence 65535 as the limit when the options set none.
  std::uint32_t per_extent = object.options.extent_blocks ? object.options.extent_blocks : 65535;
  // The first extent of a file points back to its object's node, with the top bit set to tell it
  // from a block number; later ones point back to the extent before.
  std::uint32_t previous = object.node | 0x80000000u;
  std::uint32_t done = 0;
  while (done < blocks) {
    std::uint32_t count = std::min(per_extent, blocks - done);
    if (done != 0) Allocate(1);  // a gap, so that the extents are no one run
    std::uint32_t key = Allocate(count);
    if (done == 0) object.data = key;
    if (!extents_.empty() && done != 0) extents_.back().next = key;
    extents_.push_back({key, 0, previous, count});
    previous = key;
    std::size_t start = std::size_t{done} * bytes;
    // The last extent may be filled only in part; the rest of its block keeps the zeros from
    // Bytes().
    std::size_t length =
        std::min<std::size_t>(std::size_t{count} * bytes, object.bytes.size() - start);
    std::copy_n(object.bytes.begin() + static_cast<long>(start), length, At(key));
    done += count;
  }
}

// Writes one object entry in place. The longs at 12 and 16 depend on the kind: 0 and the first
// container for a directory, first data block and size in bytes for a file, the link's block and 0
// for a soft link. The zeros that close name and comment are not written, as the image is already
// zero there.
void SfsVolumeWriter::WriteObject(std::uint32_t block, std::uint32_t offset, const Object& object) {
  unsigned char* p = At(block) + offset;
  StoreLong(p + 4, object.node);
  StoreLong(p + 8, object.options.stored_protection);
  bool directory = (object.bits & Directory) != 0;
  StoreLong(p + 12, directory ? 0 : object.data);
  std::uint32_t second =
      directory ? (object.containers.empty() ? 0 : object.containers.front())
                : ((object.bits & Link) ? 0 : static_cast<std::uint32_t>(object.bytes.size()));
  StoreLong(p + 16, second);
  StoreLong(p + 20, object.options.date_seconds);
  p[24] = object.bits;
  std::copy(object.name.begin(), object.name.end(), p + 25);
  std::copy(object.options.comment.begin(), object.options.comment.end(),
            p + 25 + object.name.size() + 1);
}

// Links a directory's containers in both directions, with 0 at either end, and fills them with its
// children. Sealing waits until all children are written, since one container holds several of
// them.
void SfsVolumeWriter::WriteContainers(std::size_t dir) {
  const Object& d = objects_[dir];
  for (std::size_t i = 0; i < d.containers.size(); ++i) {
    std::uint32_t block = d.containers[i];
    PutLong(block, 12, d.node);
    PutLong(block, 16, i + 1 < d.containers.size() ? d.containers[i + 1] : 0);
    PutLong(block, 20, i > 0 ? d.containers[i - 1] : 0);
  }
  for (std::size_t child : d.children) {
    const Object& c = objects_[child];
    WriteObject(c.container, c.offset, c);
    if ((c.bits & Link) != 0) {
      PutLong(c.data, 12, c.node);
      std::copy(c.bytes.begin(), c.bytes.end(), At(c.data) + 24);
      Seal(c.data, Id("SLNK"));
    }
  }
  for (std::uint32_t block : d.containers) Seal(block, Id("OBJC"));
}

// Writes the tree that leads from a node number to the block of the container holding its object.
// With 512-byte blocks a leaf covers 49 nodes, so 60 objects, whose last node is 64, need two
// leaves, starting at nodes 1 and 50. The top container is at NodeRoot() however deep the tree
// gets: a single leaf goes there itself, otherwise an index does.
void SfsVolumeWriter::WriteNodeTree() {
  std::uint32_t bytes = options_.block_bytes;
  std::uint32_t leaf_nodes = (bytes - 20) / 10;
  std::uint32_t per_index = (bytes - 20) / 4;
  std::uint32_t highest = static_cast<std::uint32_t>(objects_.size()) + 5;
  std::uint32_t leaves = (highest + leaf_nodes - 1) / leaf_nodes;
  std::vector<std::uint32_t> data_of_node(std::size_t{leaves} * leaf_nodes + 1, 0);
  // The reserved nodes get a value of their own, as 0 is what nodes without an object carry.
  for (std::uint32_t node = 3; node <= 6; ++node) data_of_node[node] = 0xFFFFFFFF;
  for (const Object& o : objects_)
    data_of_node[o.node] = o.node == 1 ? RootContainer() : o.container;
  auto write_leaf = [&](std::uint32_t block, std::uint32_t first) {
    PutLong(block, 12, first);
    PutLong(block, 16, 1);
    for (std::uint32_t node = first; node < first + leaf_nodes; ++node)
      PutLong(block, 20 + (node - first) * 10, data_of_node[node]);
    Seal(block, Id("NDC "));
  };
  node_leaves_.clear();
  if (leaves <= 1) {
    node_leaves_.push_back(NodeRoot());
    write_leaf(NodeRoot(), 1);
    return;
  }
  // Index entries hold the block number shifted up, which leaves low bits free for the 1 set in
  // each entry. The shift grows with the block size: 4 for 512 bytes, 5 for 1024.
  unsigned shift = 0;
  while ((32u << shift) < bytes) ++shift;
  for (std::uint32_t i = 0; i < leaves; ++i) {
    std::uint32_t leaf = Allocate(1);
    node_leaves_.push_back(leaf);
    write_leaf(leaf, 1 + i * leaf_nodes);
  }
  // A container over count children of level from first: the nodes they cover, in turn.
  std::uint32_t covered = leaf_nodes;  // nodes below each child of the level being made
  std::vector<std::uint32_t> children = node_leaves_;
  auto write_index = [&](std::uint32_t block, const std::vector<std::uint32_t>& level,
                         std::size_t first, std::size_t count) {
    PutLong(block, 12, 1 + static_cast<std::uint32_t>(first) * covered);
    PutLong(block, 16, covered);
    for (std::size_t i = 0; i < count; ++i)
      PutLong(block, 20 + 4 * static_cast<std::uint32_t>(i), level[first + i] << shift | 1);
    Seal(block, Id("NDC "));
  };
  // Adds levels until one container can list all children. covered grows only after a level is
  // done, because write_index uses it for the first node and the step of the level being listed.
  while (children.size() > per_index) {
    std::vector<std::uint32_t> upper;
    for (std::size_t first = 0; first < children.size(); first += per_index) {
      std::uint32_t block = Allocate(1);
      write_index(block, children, first,
                  std::min<std::size_t>(per_index, children.size() - first));
      upper.push_back(block);
    }
    children = std::move(upper);
    covered *= per_index;
  }
  write_index(NodeRoot(), children, 0, children.size());
}

// Writes the extents as a tree sorted by first block, its top at ExtentRoot(). A 512-byte leaf
// holds 35 extents, so 36 of them make two leaves under an index with key 0 and the key of the
// last extent. Sorting leaves the chains of the files whole, as they link by block number and not
// by position.
void SfsVolumeWriter::WriteExtentTree() {
  std::uint32_t bytes = options_.block_bytes;
  std::uint32_t per_leaf = (bytes - 16) / 14;
  std::uint32_t per_index = (bytes - 16) / 8;
  std::sort(extents_.begin(), extents_.end(),
            [](const ExtentNode& a, const ExtentNode& b) { return a.key < b.key; });
  auto write_leaf = [&](std::uint32_t block, std::size_t first, std::size_t count) {
    unsigned char* p = At(block);
    p[12] = static_cast<unsigned char>(count >> 8), p[13] = static_cast<unsigned char>(count);
    p[14] = 1, p[15] = 14;
    for (std::size_t i = 0; i < count; ++i) {
      const ExtentNode& e = extents_[first + i];
      unsigned char* n = p + 16 + 14 * i;
      StoreLong(n, e.key), StoreLong(n + 4, e.next), StoreLong(n + 8, e.previous);
      n[12] = static_cast<unsigned char>(e.blocks >> 8),
      n[13] = static_cast<unsigned char>(e.blocks);
    }
    Seal(block, Id("BNDC"));
  };
  extent_leaves_.clear();
  if (extents_.size() <= per_leaf) {
    extent_leaves_.push_back(ExtentRoot());
    write_leaf(ExtentRoot(), 0, extents_.size());
    return;
  }
  // The containers of one level: their blocks and the lowest key below each; the first
  // container of a level is entered under key 0, as a search settles on it for any key
  // below the second.
  struct Child {
    std::uint32_t block, key;
  };
  std::vector<Child> children;
  std::size_t leaves = (extents_.size() + per_leaf - 1) / per_leaf;
  for (std::size_t i = 0; i < leaves; ++i) {
    std::uint32_t leaf = Allocate(1);
    extent_leaves_.push_back(leaf);
    std::size_t first = i * per_leaf;
    write_leaf(leaf, first, std::min<std::size_t>(per_leaf, extents_.size() - first));
    children.push_back({leaf, i == 0 ? 0 : extents_[first].key});
  }
  // Reads children by reference, so it lists whichever level is current; children may only be
  // replaced once all indexes over it are written.
  auto write_index = [&](std::uint32_t block, std::size_t first, std::size_t count) {
    unsigned char* p = At(block);
    p[12] = static_cast<unsigned char>(count >> 8), p[13] = static_cast<unsigned char>(count);
    p[14] = 0, p[15] = 8;
    for (std::size_t i = 0; i < count; ++i) {
      StoreLong(p + 16 + 8 * i, children[first + i].key);
      StoreLong(p + 20 + 8 * i, children[first + i].block);
    }
    Seal(block, Id("BNDC"));
  };
  while (children.size() > per_index) {
    std::vector<Child> upper;
    for (std::size_t first = 0; first < children.size(); first += per_index) {
      std::uint32_t block = Allocate(1);
      write_index(block, first, std::min<std::size_t>(per_index, children.size() - first));
      upper.push_back({block, children[first].key});
    }
    children = std::move(upper);
  }
  write_index(ExtentRoot(), 0, children.size());
}

// Sets a bit for each free block, the highest bit of a byte first, and counts them for WriteRoots.
// With 512-byte blocks one bitmap block covers 4000 blocks: block 4005 is bit 5 of the second,
// mask 0x04 in byte 12. Bits past the volume's end stay clear and so read as taken.
void SfsVolumeWriter::WriteBitmap() {
  std::uint32_t bytes = options_.block_bytes;
  std::uint32_t per_block = (bytes - 12) * 8;
  std::uint32_t bitmap_blocks = (options_.block_count + per_block - 1) / per_block;
  free_blocks_ = 0;
  for (std::uint32_t block = 0; block < options_.block_count; ++block) {
    // Everything below next_free_ counts as taken, the gaps between extents too, so no block may
    // be allocated after this pass.
    if (block < next_free_ || block == options_.block_count - 1) continue;
    std::uint32_t bit = block % per_block;
    At(BitmapBase() + block / per_block)[12 + bit / 8] |=
        static_cast<unsigned char>(0x80 >> (bit % 8));
    ++free_blocks_;
  }
  for (std::uint32_t i = 0; i < bitmap_blocks; ++i) Seal(BitmapBase() + i, Id("BTMP"));
}

// Writes the root object's container, with volume figures in its last 36 bytes, the blocks at
// fixed places and both root blocks.
void SfsVolumeWriter::WriteRoots() {
  std::uint32_t bytes = options_.block_bytes;
  const Object& root = objects_[0];
  WriteObject(RootContainer(), FirstObject, root);
  PutLong(RootContainer(), bytes - RootInfoBytes, options_.deleted_blocks);
  PutLong(RootContainer(), bytes - 28, free_blocks_);
  PutLong(RootContainer(), bytes - 24, root.options.date_seconds);
  Seal(RootContainer(), Id("OBJC"));
  PutLong(3, 12, 1);
  Seal(3, Id("HTAB"));
  Seal(TransactionBlock(), Id("TROK"));
  PutLong(1, 12, 0);
  Seal(1, Id("ADMC"));
  // The two root blocks differ only in their own block number and the checksum that follows from
  // it.
  for (std::uint32_t block : {0u, options_.block_count - 1}) {
    unsigned char* p = At(block);
    p[12] = 0, p[13] = 3;  // structure version 3
    StoreLong(p + 16, root.options.date_seconds);
    p[20] = static_cast<unsigned char>((options_.case_sensitive ? 128 : 0) |
                                       (options_.with_recycled ? 64 : 0));
    StoreLong(p + 44, options_.block_count * bytes);  // the last byte, from a first byte of 0
    StoreLong(p + 48, options_.block_count);
    StoreLong(p + 52, bytes);
    StoreLong(p + 96, BitmapBase());
    StoreLong(p + 100, 1);
    StoreLong(p + 104, RootContainer());
    StoreLong(p + 108, ExtentRoot());
    StoreLong(p + 112, NodeRoot());
    Seal(block, SfsId);
  }
}

// Decides where everything goes, starting behind the bitmap: first the containers of all
// directories, then links and file data. Resetting next_free_ and extents_ lets Bytes() be called
// again after more objects are added.
void SfsVolumeWriter::Layout() {
  std::uint32_t per_block = (options_.block_bytes - 12) * 8;
  next_free_ = BitmapBase() + (options_.block_count + per_block - 1) / per_block;
  extents_.clear();
  for (std::size_t i = 0; i < objects_.size(); ++i) {
    if ((objects_[i].bits & Directory) != 0) PlaceChildren(i);
  }
  for (Object& object : objects_) {
    if (object.node != 1 && (object.bits & Directory) == 0) PlaceData(object);
  }
}

std::string SfsVolumeWriter::Bytes() {
  // The image must be sized and zeroed before Layout(), which already copies file data into it;
  // the writers also count on zeros in the fields they leave out.
  image_.assign(std::size_t{options_.block_count} * options_.block_bytes, '\0');
  Layout();
  for (std::size_t i = 0; i < objects_.size(); ++i) {
    if ((objects_[i].bits & Directory) != 0) WriteContainers(i);
  }
  WriteNodeTree();
  WriteExtentTree();
  WriteBitmap();
  WriteRoots();
  return image_;
}

// The places returned here and by the two methods below come from the last Bytes() call, so ask
// after it. An unknown path throws std::out_of_range.
std::vector<std::uint32_t> SfsVolumeWriter::ContainersOf(const std::string& path) const {
  return objects_.at(by_path_.at(path)).containers;
}

std::uint32_t SfsVolumeWriter::SoftLinkBlock(const std::string& path) const {
  return objects_.at(by_path_.at(path)).data;
}

std::uint32_t SfsVolumeWriter::FirstDataBlock(const std::string& path) const {
  return objects_.at(by_path_.at(path)).data;
}

// Lets the disk writer make a partition with the SFS type, then lays the volume over the
// partition's bytes. The image grows when the volume reaches past its end.
std::string SfsInRigidDisk(const std::string& volume) {
  AmigaDiskWriter disk(AmigaDiskOptions{});
  AmigaPartitionOptions partition;
  partition.dos_type = SfsId;
  disk.AddPartition(partition, AmigaVolumeOptions{});
  std::string bytes = disk.Bytes();
  std::uint64_t first = disk.PartitionFirstByte(0);
  if (bytes.size() < first + volume.size()) bytes.resize(first + volume.size());
  bytes.replace(first, volume.size(), volume);
  return bytes;
}

// For a test that has changed a block on purpose: renews only the checksum, so that a reader gets
// as far as the change itself. The block must lie wholly within bytes.
void ResealSfsBlock(std::string& bytes, std::uint32_t block, std::uint32_t block_bytes) {
  SealAt(reinterpret_cast<unsigned char*>(&bytes[std::size_t{block} * block_bytes]), block_bytes);
}

}  // namespace brix_test
