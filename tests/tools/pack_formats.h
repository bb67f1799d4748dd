// Packing a listed host folder into a PFS3 or an SFS volume by the tests' writers of those
// formats, for brix_pack_image. The volume fills the whole image, from block 0, in blocks of
// 512 bytes.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

#include "tests/support/folder_image.h"

namespace brix_pack {

struct PackedVolume {
  std::string bytes;
  std::uint64_t dirs = 0, files = 0, links = 0;
};

// A PFS3 volume of blocks sectors holding entries, every object dated date. Its files hold
// the writer's pattern bytes of their sizes, not the host files' bytes. What the writer
// cannot hold is named in problems and left out.
PackedVolume PackPfs3(const std::vector<brix_test::FolderEntry>& entries, std::uint32_t blocks,
                      const std::string& volume_name, std::time_t date,
                      std::vector<std::string>& problems);

// An SFS\0 volume of blocks blocks holding entries with their host bytes and dates. Hard
// links, which the writer does not make, are named in problems and left out.
PackedVolume PackSfs(const std::vector<brix_test::FolderEntry>& entries, std::uint32_t blocks,
                     const std::string& volume_name, std::vector<std::string>& problems);

// The reserved blocks of 1 KiB a PFS3 volume of entries needs for its directory, anode and
// index blocks, with room to spare.
std::uint32_t Pfs3ReservedBlocks(const std::vector<brix_test::FolderEntry>& entries);

}  // namespace brix_pack
