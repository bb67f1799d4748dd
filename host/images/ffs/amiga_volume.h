// One OFS or FFS volume of a disk image, read-only, from its own blocks: headers, hash
// tables and hash chains, and the data of files. Every block read is checked for its type
// and checksum and every block number for its bounds; a damaged block is as if the object it
// holds were not there. Nothing here prints or allocates per block read beyond the cache.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "host/images/amiga_partitions.h"

class ImageSource;

// What a file header, directory header, link or root block says of its object.
struct AmigaEntry {
  std::uint32_t key = 0;          // the header's block number in the partition
  std::int32_t type = 0;          // the secondary type: ST_ROOT, ST_USERDIR, ST_FILE, ...
  std::uint32_t parent = 0;       // the directory that holds it; 0 for the root
  std::uint32_t hash_chain = 0;   // the next header in the same slot of its directory
  std::uint32_t link_target = 0;  // for ST_LINKFILE and ST_LINKDIR: the linked object
  std::uint32_t size_bytes = 0;   // a file's byte size; 0 for the rest
  std::int32_t days = 0;          // the header's date: days since 1 January 1978,
  std::int32_t minutes = 0;       // minutes of that day
  std::int32_t ticks = 0;         // and fiftieths of a second of that minute
  std::uint32_t protection = 0;
  std::uint8_t name_length = 0;
  char name[108] = {};    // the stored ISO-8859-1 bytes, NUL-terminated; never a "/" or ":"
  char comment[80] = {};  // the stored bytes up to the first NUL, NUL-terminated
  std::string_view Name() const { return {name, name_length}; }
};

// The header keys a walk has met, so that a chain that loops or runs into another chain
// ends instead of giving an entry twice: an open-addressing set that grows by doubling, so
// that a key costs no allocation of its own. Key 0 is no header and is never held.
struct AmigaKeySet {
  // Adds key; false when it was there already.
  bool Insert(std::uint32_t key);
  void Clear();

  std::vector<std::uint32_t> slots;
  std::size_t count = 0;
};

// Where a walk of a directory's hash table stands; a fresh cursor starts at slot 0. It
// holds its own copy of the table, so that a walk reads the directory's block once.
struct AmigaCursor {
  std::vector<std::uint32_t> hash_table;  // filled by the first NextEntry
  bool started = false;
  std::uint32_t slot = 0;
  std::uint32_t next = 0;   // the next header of the current chain; 0: take the next slot
  std::uint32_t steps = 0;  // headers delivered so far, to end a chain that loops
  AmigaKeySet seen;         // the headers of this walk so far
};

class AmigaVolume {
 public:
  // Reads the volume of partition from image: its DOS type (boot block, else the
  // partition's), its root block at (reserved + block_count - 1) / 2, which must be a
  // sound root. nullptr with problem set when the type is not one of DOS\0 to DOS\5
  // ("PFS\1 is not an OFS or FFS volume", its version byte as it is, for the message to
  // show escaped; "DOS\6 (long names) is not supported"; "not a disk image: ..." when the
  // first bytes are no type at all) or the root block
  // is damaged or outside the image ("root block 880: bad checksum"). A bad boot-block
  // checksum alone is no problem. image must outlive the volume.
  static std::unique_ptr<AmigaVolume> Open(ImageSource& image, const AmigaPartition& partition,
                                           std::string& problem);

  const std::string& VolumeName() const;  // the root block's name, ISO-8859-1 bytes
  std::uint32_t RootKey() const;
  std::uint32_t DosType() const;  // 0x444F5300 + 0..5
  bool IsFastFileSystem() const;
  bool IsInternational() const;  // DOS\2 to DOS\5
  // The data bytes one block of a file holds: block size less 24 on OFS, the block size on
  // FFS.
  std::uint32_t DataBytesPerBlock() const;
  std::uint64_t BlockCount() const;
  // The blocks at the volume's start that belong to no file system (the boot blocks).
  std::uint32_t ReservedBlocks() const;
  // The blocks in use as the bitmap says; the whole volume when the bitmap cannot be read.
  std::uint64_t BlocksUsed();
  // The date in the root block: when the volume was last changed.
  void VolumeDate(std::int32_t& days, std::int32_t& minutes, std::int32_t& ticks) const;

  // The header at key, checked (type T_SHORT with a secondary type this volume knows, sound
  // checksum, own key, parent inside the volume, name of 1 to 30 bytes); false when damaged.
  bool ReadEntry(std::uint32_t key, AmigaEntry& entry);
  // The next entry of the directory dir (the root or a ST_USERDIR), slot by slot of its hash
  // table and each chain in order; false at the end, and where a damaged header, a header
  // whose parent is not dir, or a header met before in this walk ends its chain, and the
  // walk goes on with the next slot; more headers than the volume has blocks end the walk.
  bool NextEntry(const AmigaEntry& dir, AmigaCursor& cursor, AmigaEntry& entry);
  // The entry of dir whose name equals name by the volume's rules (the FFS hash and case
  // folding, Latin-1 letters too in international mode); false when there is none.
  bool FindEntry(const AmigaEntry& dir, std::string_view name, AmigaEntry& entry);
  // The object a hard link (ST_LINKFILE, ST_LINKDIR) leads to, following link to link;
  // false when the chain is damaged or loops. For any other entry, the entry itself.
  bool FollowLink(const AmigaEntry& link, AmigaEntry& object);
  // The bytes of a soft link's target path; false when damaged.
  bool ReadSoftLink(const AmigaEntry& link, std::string& target);

  // Reads up to length bytes of the file (ST_FILE) from offset into out, through its data
  // block list and extension chain; returns the bytes read, less than asked at the file's
  // end or where a damaged block ends the data, -1 when not even one byte can be read.
  long ReadFile(const AmigaEntry& file, std::uint64_t offset, void* out, std::size_t length);

  // Whether two names are the same name on this volume.
  bool SameName(std::string_view a, std::string_view b) const;
  // A name's slot in a hash table of this volume.
  std::uint32_t HashSlot(std::string_view name) const;

  ~AmigaVolume();

 private:
  AmigaVolume() = default;
  struct State;
  std::unique_ptr<State> state_;
};
