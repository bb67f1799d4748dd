// The volumes of a disk image: the partitions of a Rigid Disk Block, or the whole image as
// one volume from block 0.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class ImageSource;

struct AmigaPartition {
  std::string drive_name;        // from the partition table ("DH0"); empty without one
  std::uint64_t first_byte = 0;  // where the partition's block 0 lies in the image
  std::uint32_t block_bytes = 512;
  std::uint64_t block_count = 0;  // blocks of block_bytes, as its geometry gives them
  std::uint32_t reserved = 2;     // blocks at its start that belong to no file system
  std::uint32_t dos_type = 0;     // from the environment vector; 0 when there is none
};

// Reads the partitions of image. With a Rigid Disk Block ("RDSK" in one of the first 16
// blocks, its checksum sound) the PART list is read in order as far as it is sound; every
// partition there is checked to lie inside the geometry and to have a block size of 512
// bytes times a power of two. Without one the image is one volume of all its whole blocks
// of 512 bytes from block 0, with 2 reserved blocks and the DOS type of its boot block; a
// DD or HD floppy image cut short is a volume of the floppy's blocks, which reads what the
// image still holds.
// Returns false with problem set ("partition table: ...", naming the first partition that
// cannot be used and its wrong field) when a table was found and not one of its partitions
// can be used, or when the image holds no block at all. When some can be used, notes, when
// given, gets what was passed over: each partition that cannot be used, and the rest of a
// list longer than any real table.
bool ReadAmigaPartitions(ImageSource& image, std::vector<AmigaPartition>& partitions,
                         std::string& problem, std::vector<std::string>* notes = nullptr);
