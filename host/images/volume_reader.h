// The seam between the file system of an image volume and the formats a volume can have. A
// format's reader knows its own blocks and gives the objects of its volume as entries, and
// the entries of a directory in the volume's own order; handles, locks and the AmigaDOS
// calls are the image file system's, which knows no format. The ids of the entries mean
// something to their format only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "host/images/amiga_partitions.h"

class ImageSource;

// What a format's reader tells of one object of its volume: everything a FileInfoBlock shows
// of it, and the ids that lead on from it.
struct VolumeEntry {
  std::uint64_t id = 0;           // the object in its volume; never 0
  std::uint64_t parent = 0;       // the directory that holds it, by id; 0 for the root
  std::uint64_t link_target = 0;  // for ST_LINKFILE and ST_LINKDIR: the linked object, by id
  std::int32_t type = 0;          // ST_ROOT, ST_USERDIR, ST_FILE, ST_SOFTLINK, ST_LINKFILE, ...
  std::uint64_t size_bytes = 0;   // a file's byte size; 0 for the rest
  std::int64_t num_blocks = 0;    // fib_NumBlocks, as the format's own handler counts it
  std::int32_t days = 0;          // the object's date: days since 1 January 1978,
  std::int32_t minutes = 0;       // minutes of that day
  std::int32_t ticks = 0;         // and fiftieths of a second of that minute
  std::uint32_t protection = 0;
  std::uint8_t name_length = 0;
  char name[108] = {};    // the stored ISO-8859-1 bytes, NUL-terminated; never a "/" or ":"
  char comment[80] = {};  // the stored bytes up to the first NUL, NUL-terminated
  std::string_view Name() const { return {name, name_length}; }
};

// A walk of one directory.
class EntryCursor {
 public:
  virtual ~EntryCursor() = default;
  // The next entry of the directory in the volume's own order; false at the end, and from
  // then on. An entry is given once in a walk, whatever damage leads back to it.
  virtual bool Next(VolumeEntry& entry) = 0;
};

// What Info tells of a volume, counted as the format's own handler counts it.
struct VolumeFigures {
  std::uint32_t bytes_per_block = 0;  // id_BytesPerBlock
  std::uint64_t blocks = 0;           // id_NumBlocks
  std::uint64_t blocks_used = 0;      // id_NumBlocksUsed
  std::uint32_t disk_type = 0;        // id_DiskType: the volume's DOS type
};

// One volume of a disk image, read-only, as its format lays it out. Every block a reader
// reads is checked, and a damaged one is as if the object it holds were not there.
class VolumeReader {
 public:
  virtual ~VolumeReader() = default;

  // The volume's name, the ISO-8859-1 bytes as stored.
  virtual const std::string& VolumeName() const = 0;
  // The root directory; false when it cannot be read.
  virtual bool Root(VolumeEntry& root) = 0;
  // A walk of the directory dir (an ST_ROOT or ST_USERDIR entry); a directory that cannot
  // be read gives no entries. The reader must outlive the cursor.
  virtual std::unique_ptr<EntryCursor> ListDirectory(const VolumeEntry& dir) = 0;
  // The entry of dir whose name is name as the format compares names; false when there is
  // none.
  virtual bool FindEntry(const VolumeEntry& dir, std::string_view name, VolumeEntry& entry) = 0;
  // Whether two names are the same name on this volume.
  virtual bool SameName(std::string_view a, std::string_view b) const = 0;
  // The directory that holds entry; false for the root and where it cannot be read.
  virtual bool ParentOf(const VolumeEntry& entry, VolumeEntry& parent) = 0;
  // The object a hard link (ST_LINKFILE, ST_LINKDIR) leads to, link to link; false when
  // the way is damaged or loops. For any other entry, the entry itself.
  virtual bool FollowLink(const VolumeEntry& link, VolumeEntry& object) = 0;
  // The bytes of a soft link's target path; false when the entry is none or damaged.
  virtual bool ReadSoftLink(const VolumeEntry& link, std::string& target) = 0;
  // Reads up to length bytes of the file (ST_FILE) from offset into out; returns the bytes
  // read, less than asked at the file's end or where damage ends its data, -1 when not even
  // one byte can be read.
  virtual long ReadFile(const VolumeEntry& file, std::uint64_t offset, void* out,
                        std::size_t length) = 0;
  // The figures of Info; the first call may read the volume's map of used blocks.
  virtual VolumeFigures Figures() = 0;
  // The blocks of the volume's partition. Every object takes one at least, so that a way
  // through the volume that takes more steps goes round.
  virtual std::uint64_t BlockCount() const = 0;
};

// What a format made of a partition.
struct VolumeOpening {
  std::unique_ptr<VolumeReader> reader;  // the volume, when it is of the format and sound
  // Whether the partition holds a volume of this format at all, sound or not.
  bool of_format = false;
  // Without a reader, why: what keeps a volume of the format from being read, or, when
  // the partition is not of the format, why not, as a message about the partition says it.
  std::string problem;
};

// How a format looks at a partition of image; image must outlive the reader it gives.
using VolumeOpener = VolumeOpening (*)(ImageSource& image, const AmigaPartition& partition);

// The volume of partition, read by the first of formats that takes the partition for one of
// its own. nullptr with problem set when that format cannot read it, or when no format takes
// it: then the problem is what the last of them said.
std::unique_ptr<VolumeReader> OpenVolume(const std::vector<VolumeOpener>& formats,
                                         ImageSource& image, const AmigaPartition& partition,
                                         std::string& problem);
