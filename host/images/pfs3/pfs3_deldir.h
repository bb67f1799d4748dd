// The deldir of a PFS3 volume: the files deleted or overwritten last, kept in up to 32 deldir
// blocks of 31 slots that the root block extension lists. The root directory does not list
// it; it is reached by the name ".DELDIR" in the root, where no entry of that name comes
// first, and only while the volume has it switched on (its option bit, extra fields in
// entries, and a size above 0 in the extension). It lists every slot whose file is still
// whole, named NAME@NNN by its slot number; a file leaves it once the bitmap shows any
// block of its runs taken again. Its entries have ids beyond every anode number.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>

#include "host/images/pfs3/pfs3_directory.h"
#include "host/images/pfs3/pfs3_reserved.h"
#include "host/images/volume_reader.h"

namespace amiga_pfs3 {

// The id of the deldir, and the first of its entries' ids: that id plus the slot number.
constexpr std::uint64_t DeldirEntryId = std::uint64_t{1} << 32;
constexpr std::uint64_t DeletedFileIds = std::uint64_t{2} << 32;

class Deldir {
 public:
  // names compares the name part of a slot's name as the volume compares names.
  Deldir(ReservedArea& area, const DirectoryReader& names);

  bool Enabled() const;
  static bool IsDeldir(const VolumeEntry& entry) { return entry.id == DeldirEntryId; }
  static bool IsDeletedFile(const VolumeEntry& entry) { return entry.id >= DeletedFileIds; }
  // Whether name reaches the deldir from the root: ".DELDIR" in any case.
  static bool IsDeldirName(std::string_view name);

  // The deldir as an entry of the root: a directory of no size, with the protection and
  // date the extension keeps for it.
  void Entry(VolumeEntry& entry) const;
  // A walk of the slots in order; it ends at the first deldir block that cannot be read.
  std::unique_ptr<EntryCursor> List();
  // The deleted file named NAME@NNN: slot NNN, whatever the deldir's size, when the name
  // before the last "@" is its file's name.
  bool Find(std::string_view name, VolumeEntry& entry);
  // The first anode and byte size of the deleted file entry; false when it is no longer
  // whole.
  bool DataOf(const VolumeEntry& entry, std::uint32_t& first_anode, std::uint64_t& size_bytes);

  // The file of slot into entry, with its first anode; false when the slot is empty, its
  // block damaged, or its file no longer whole. An unreadable block sets block_damaged.
  bool Slot(std::uint32_t slot, VolumeEntry& entry, std::uint32_t& first_anode,
            bool& block_damaged);

 private:
  // The deleted file of slot from its 32 bytes at bytes into entry; false where its name is
  // damaged.
  bool ParseSlot(const unsigned char* bytes, std::uint32_t slot, VolumeEntry& entry) const;
  // Whether the runs of the chain from first_anode are all free in the bitmap, as a deleted
  // file's runs are until new data takes one.
  bool IsWhole(std::uint32_t first_anode);
  bool LargeFiles() const;

  ReservedArea& area_;
  const DirectoryReader& names_;
  ReservedBlock block_;          // the deldir block read last
  std::uint32_t block_seq_ = 0;  // its sequence number
  bool block_loaded_ = false;
};

}  // namespace amiga_pfs3
