// The tests' own writer of SFS volumes (SFS\0), from the format's public layout: two root
// blocks, the root object container with its root info, a transaction block, the bitmap, the
// object node tree and the extent B-tree (one leaf, or an index over leaves when one is not
// enough), object containers for every directory, soft link blocks and data blocks in
// extents. The volume can be put in a partition of a Rigid Disk Block image.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace brix_test {

struct SfsVolumeOptions {
  std::uint32_t block_bytes = 512;
  std::uint32_t block_count = 2048;  // the root blocks are the first and the last of them
  std::string volume_name = "SfsVolume";
  bool case_sensitive = false;
  bool with_recycled = true;         // a hidden ".recycled" directory, the root's first object
  std::uint32_t deleted_blocks = 0;  // the root info's blocks of deleted files
  // Objects per object container; 0: as many as fit.
  std::uint32_t objects_per_container = 0;
  // The chain of a directory's containers: newest first, as the handler links a new one at
  // the start, or in the order they were filled.
  bool newest_container_first = true;
};

// What an object is made with besides its path.
struct SfsObjectOptions {
  std::uint32_t date_seconds = 1451606400;  // seconds since 1978: 31 December 2023
  std::uint32_t stored_protection = 0x0F;   // as stored: read, write, execute, delete allowed
  std::string comment;
  std::uint32_t extent_blocks = 0;  // a file's blocks per extent; 0: one extent
};

class SfsVolumeWriter {
 public:
  explicit SfsVolumeWriter(const SfsVolumeOptions& options);

  // Add a directory, file or soft link at a "/"-separated path whose parent exists; each
  // returns the object node of the new object. Objects of a directory are stored in the
  // order they are added.
  std::uint32_t AddDirectory(const std::string& path, const SfsObjectOptions& options = {});
  std::uint32_t AddFile(const std::string& path, const std::string& bytes,
                        const SfsObjectOptions& options = {});
  std::uint32_t AddSoftLink(const std::string& path, const std::string& target,
                            const SfsObjectOptions& options = {});

  // The volume's bytes; the block numbers below are known once they are made.
  std::string Bytes();

  std::uint32_t RootContainer() const { return 2; }
  std::uint32_t TransactionBlock() const { return 4; }
  std::uint32_t ExtentRoot() const { return 5; }
  std::uint32_t NodeRoot() const { return 6; }
  std::uint32_t BitmapBase() const { return 7; }
  std::uint32_t FreeBlocks() const { return free_blocks_; }
  // The containers of the directory at path ("" for the root), in chain order.
  std::vector<std::uint32_t> ContainersOf(const std::string& path) const;
  std::uint32_t SoftLinkBlock(const std::string& path) const;
  std::uint32_t FirstDataBlock(const std::string& path) const;
  // The leaves of the extent tree and of the node tree, in order.
  const std::vector<std::uint32_t>& ExtentLeaves() const { return extent_leaves_; }
  const std::vector<std::uint32_t>& NodeLeaves() const { return node_leaves_; }

 private:
  struct Object {
    std::string path, name;
    std::uint32_t node = 0, parent_node = 0;
    std::uint8_t bits = 0;
    SfsObjectOptions options;
    std::string bytes;  // a file's data, a link's target
    std::vector<std::size_t> children;
    std::vector<std::uint32_t> containers;
    std::uint32_t data = 0, container = 0, offset = 0;
  };
  std::uint32_t Add(const std::string& path, std::uint8_t bits, const std::string& bytes,
                    const SfsObjectOptions& options);
  void Layout();
  void PlaceChildren(std::size_t dir);
  void PlaceData(Object& object);
  void WriteContainers(std::size_t dir);
  void WriteObject(std::uint32_t block, std::uint32_t offset, const Object& object);
  void WriteRoots();
  void WriteNodeTree();
  void WriteExtentTree();
  void WriteBitmap();
  std::uint32_t Allocate(std::uint32_t blocks);
  unsigned char* At(std::uint32_t block) {
    return reinterpret_cast<unsigned char*>(&image_[std::size_t{block} * options_.block_bytes]);
  }
  void PutLong(std::uint32_t block, std::uint32_t offset, std::uint32_t value);
  void Seal(std::uint32_t block, std::uint32_t id);

  SfsVolumeOptions options_;
  std::vector<Object> objects_;  // objects_[0] is the root
  std::map<std::string, std::size_t> by_path_;
  struct ExtentNode {
    std::uint32_t key, next, previous, blocks;
  };
  std::vector<ExtentNode> extents_;
  std::string image_;
  std::uint32_t next_free_ = 0;
  std::uint32_t free_blocks_ = 0;
  std::vector<std::uint32_t> extent_leaves_, node_leaves_;
};

// Puts the volume bytes of a writer made with block_count RdbPartitionBlocks() in the one
// partition (drive DH0, cylinders 2 to 31 of a disk of 64 cylinders, 1 head, 32 sectors,
// dos type SFS\0) of a Rigid Disk Block image, and returns the image.
std::string SfsInRigidDisk(const std::string& volume);
constexpr std::uint32_t RdbPartitionBlocks() {
  return 30 * 32;
}

// Resets the checksum of block of bytes (a volume with blocks of block_bytes), after a test
// has changed it, so that only the change shows.
void ResealSfsBlock(std::string& bytes, std::uint32_t block, std::uint32_t block_bytes);

}  // namespace brix_test
