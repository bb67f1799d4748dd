// The directories of one OFS or FFS volume: the walk of a directory's hash table and its
// chains, the lookup of a name by its hash, and the links, each header reached read once.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "host/images/ffs/ffs_headers.h"
#include "host/images/ffs/ffs_layout.h"
#include "host/images/volume_reader.h"

namespace amiga_ffs {

class DirectoryReader {
 public:
  // headers and shape must outlive the reader; no chain is followed for more steps than
  // the volume has blocks.
  DirectoryReader(HeaderReader& headers, const VolumeShape& shape, std::uint64_t block_count);

  // The walk of the directory dir (the root or a ST_USERDIR), slot by slot of its hash
  // table and each chain in order: a damaged header, a header whose parent is not dir, or
  // a header met before in this walk ends its chain, and the walk goes on with the next
  // slot; more headers than the volume has blocks end the walk. A directory whose header
  // is damaged gives no entries. The cursor holds its own copy of the table, so that the
  // walk reads the directory's header once.
  std::unique_ptr<EntryCursor> List(const VolumeEntry& dir);
  // The entry of dir whose name equals name by the volume's rules (the FFS hash and case
  // folding, Latin-1 letters too in international mode); false when there is none.
  bool Find(const VolumeEntry& dir, std::string_view name, VolumeEntry& entry);
  // The object a hard link (ST_LINKFILE, ST_LINKDIR) leads to, following link to link;
  // false when the chain is damaged or loops. For any other entry, the entry itself.
  bool FollowLink(const VolumeEntry& link, VolumeEntry& object);
  // The bytes of a soft link's target path; false when damaged.
  bool ReadSoftLink(const VolumeEntry& link, std::string& target);

  // Whether two names are the same name on this volume.
  bool SameName(std::string_view a, std::string_view b) const;
  // A name's slot in a hash table of this volume.
  std::uint32_t HashSlot(std::string_view name) const;

 private:
  // Makes the header of the directory dir the one held; false when it is damaged or no
  // directory of dir's type.
  bool HoldDirectory(const VolumeEntry& dir);

  HeaderReader& headers_;
  const VolumeShape& shape_;
  std::uint64_t block_count_;
};

}  // namespace amiga_ffs
