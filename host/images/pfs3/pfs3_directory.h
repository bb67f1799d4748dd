// The directories of a PFS3 volume: each a chain of anodes whose runs hold its directory
// blocks, each block's entries in order up to the entry of size 0. The ids of entries are
// their anode numbers, the root directory's is anode 5.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>

#include "host/images/pfs3/pfs3_reserved.h"
#include "host/images/volume_reader.h"

namespace amiga_pfs3 {

// Where a walk of one directory's blocks stands: the anode chain of the directory, each
// anode's first block, as the handler lists a directory. The walk ends at a damaged anode
// or block, and after as many steps as the volume has sectors, so that a loop ends.
class DirectoryBlocks {
 public:
  DirectoryBlocks(ReservedArea& area, std::uint32_t dir_anode);
  // The next directory block of the directory into block; false at the end.
  bool Next(ReservedBlock& block);

 private:
  ReservedArea& area_;
  std::uint32_t dir_anode_;
  std::uint32_t next_anode_;
  std::uint64_t steps_ = 0;
  LoopGuard guard_;
};

// What reading a rollover file needs besides its entry: the bytes it takes, a ring in which
// its data starts at the roll pointer, and the bytes of it the file shows.
struct RolloverFields {
  std::uint64_t ring_bytes = 0;
  std::uint32_t virtual_size = 0;
  std::uint32_t roll_pointer = 0;
};

class DirectoryReader {
 public:
  // name_size is the volume's limit: names are at most name_size - 1 bytes.
  DirectoryReader(ReservedArea& area, std::uint32_t name_size);

  std::unique_ptr<EntryCursor> List(const VolumeEntry& dir);
  // The entry of dir named name as the handler compares names, after cutting name to the
  // volume's limit.
  bool Find(const VolumeEntry& dir, std::string_view name, VolumeEntry& entry);
  // The entry of the directory dir_anode whose anode is target.
  bool FindAnode(std::uint32_t dir_anode, std::uint32_t target, VolumeEntry& entry);
  bool SameName(std::string_view a, std::string_view b) const;
  // The directory that holds entry, found through the parent of its directory's first
  // block; false for the root's own entries, which the volume answers.
  bool ParentOf(const VolumeEntry& entry, VolumeEntry& parent);
  // The object of a hard link: the link's anode names the directory that holds it.
  bool FollowLink(const VolumeEntry& link, VolumeEntry& object);
  // The ring of the rollover file entry, from its entry in its directory; false when it is
  // no longer there or carries no extra fields.
  bool RolloverOf(const VolumeEntry& file, RolloverFields& fields);

  // Reads the entry at offset of block, which belongs to the directory dir_anode, into
  // entry and its size into size; size 0 at the end of the block or where the entry is
  // damaged. false, with size set, for an entry that is sound but delivers nothing.
  bool ParseEntry(const ReservedBlock& block, std::uint32_t offset, std::uint32_t dir_anode,
                  VolumeEntry& entry, std::uint32_t& size) const;

 private:
  // fib_NumBlocks of an entry of size_bytes: the sectors it takes, as the handler counts.
  std::int64_t SectorsOf(std::uint64_t size_bytes) const;
  // The extra fields at the end of the entry of size bytes at bytes (after used bytes of
  // fixed fields, name and comment) into entry; false when they do not fit.
  bool ReadExtraFields(const unsigned char* bytes, std::uint32_t size, std::uint32_t used,
                       VolumeEntry& entry) const;
  // The extra fields of the entry at offset of block into rollover; false when it has none.
  bool ReadRollover(const ReservedBlock& block, std::uint32_t offset,
                    RolloverFields& rollover) const;

  ReservedArea& area_;
  std::uint32_t name_size_;
};

}  // namespace amiga_pfs3
