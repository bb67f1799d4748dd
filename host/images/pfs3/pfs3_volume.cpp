/*
 * Mounts a PFS3 partition and answers for its root, directories, links, file data and figures. Try
 * compares the boot and root block types, then Mount checks the root block, its extension and the
 * name size in that order, since each step relies on the figures before it. A mounted volume hands
 * lookups to directories_ or, for the directory of deleted files and what it holds, to deldir_;
 * both work on the one area_. File reads of each kind end in CopyData, which follows a chain of
 * anodes and copies from their runs.
 */
#include "host/images/pfs3/pfs3_volume.h"

#include <algorithm>
#include <utility>

#include "host/dos.h"
#include "host/images/image_source.h"
#include "host/images/pfs3/pfs3_layout.h"

using namespace amiga_pfs3;

namespace {

// Figures gives this as the disk type of a mounted volume, whichever of the two PFS types its boot
// block carries.
constexpr std::uint32_t DosInternationalFfs = 0x444F5303;  // "DOS\3"

// The first long of sector of partition; 0 when it cannot be read.
std::uint32_t ReadType(ImageSource& image, const AmigaPartition& partition, std::uint32_t sector) {
  unsigned char type[4] = {};
  std::uint64_t offset = partition.first_byte + std::uint64_t{sector} * partition.block_bytes;
  // The sector is compared with the partition's size before the read. A result of 0 matches
  // neither PFS type, so Try turns down a partition whose boot block cannot be read.
  return sector < partition.block_count && image.Read(offset, type, sizeof type) ? LoadLong(type, 0)
                                                                                 : 0;
}

// The geometry of partition as its root block gives it; "" when sound, else the problem.
std::string ReadGeometry(const AmigaPartition& partition, const ReservedBlock& root,
                         VolumeGeometry& geometry) {
  // The fields are filled in before they are checked, so geometry may be used only when the result
  // is "".
  geometry.first_byte = partition.first_byte;
  geometry.sector_bytes = partition.block_bytes;
  geometry.sector_count = partition.block_count;
  geometry.options = LoadLong(root.data(), root::Options);
  geometry.reserved_bytes = LoadWord(root.data(), root::ReservedBytes);
  geometry.first_reserved = LoadLong(root.data(), root::FirstReserved);
  geometry.last_reserved = LoadLong(root.data(), root::LastReserved);
  if ((geometry.options & ModeHardDisk) == 0) return "not in hard-disk mode";
  std::uint32_t size = geometry.reserved_bytes;
  // A reserved block smaller than a sector would make SectorsPerReserved 0, and the bounds check
  // in ReservedArea::Read depends on it being at least 1.
  if ((size != 1024 && size != 2048 && size != 4096) || size < geometry.sector_bytes)
    return "reserved blocks of " + std::to_string(size) + " bytes cannot be read";
  // ReservedArea relies on this order: it takes the sectors from last_reserved + 1 to the
  // partition's end as the data area.
  if (geometry.first_reserved < RootSector || geometry.first_reserved > geometry.last_reserved ||
      geometry.last_reserved >= geometry.sector_count)
    return "reserved area outside the partition";
  // The length byte is followed by at most 31 characters; the constructor copies as many as it
  // says without another check.
  if (root[root::DiskName] > 31) return "bad volume name";
  return "";
}

// The extension of a volume whose root block asks for one into extension; "" when it is
// sound or not asked for, else the problem.
std::string ReadExtension(ImageSource& image, const VolumeGeometry& geometry,
                          const ReservedBlock& root, ReservedBlock& extension) {
  std::uint32_t sector = LoadLong(root.data(), root::Extension);
  // Super mode keeps its super blocks in the extension and long names their size, so such a volume
  // cannot be read without one. Others go on with extension left empty, which the later code tests
  // for.
  bool needed = (geometry.options & (ModeSuperIndex | ModeLongNames)) != 0;
  if ((geometry.options & ModeExtension) == 0 || sector == 0)
    return needed ? "the root block extension is missing" : "";
  // A passing area with no extension of its own is enough here, as Read needs only the geometry
  // for its bounds and the id.
  ReservedArea area(image, geometry, root, {});
  if (!area.Read(sector, ExtensionId, extension))
    return "root block extension " + std::to_string(sector) + " is damaged";
  return "";
}

// The name size of the volume: its extension's with long names, else the classic one;
// 0 when the extension's cannot be.
std::uint32_t NameSizeOf(const VolumeGeometry& geometry, const ReservedBlock& extension) {
  if ((geometry.options & ModeLongNames) == 0) return DefaultNameSize;
  // The extension is there by now: ReadExtension has refused a volume with long names that lacks
  // one.
  std::uint32_t size = LoadWord(extension.data(), extension::NameSize);
  return size >= DefaultNameSize && size <= LargestNameSize ? size : 0;
}

}  // namespace

Pfs3Volume::Pfs3Volume(ImageSource& image, const VolumeGeometry& geometry, ReservedBlock root,
                       ReservedBlock extension, std::uint32_t name_size)
    : name_size_(name_size),
      area_(image, geometry, std::move(root), std::move(extension)),
      directories_(area_, name_size),
      deldir_(area_, directories_) {
  // root has been moved into area_ by now, so the name is taken from the area's copy.
  const ReservedBlock& block = area_.RootBlock();
  volume_name_.assign(reinterpret_cast<const char*>(block.data() + root::DiskName + 1),
                      block[root::DiskName]);
}

Pfs3Volume::~Pfs3Volume() = default;

std::unique_ptr<Pfs3Volume> Pfs3Volume::Mount(ImageSource& image, const AmigaPartition& partition,
                                              std::string& problem) {
  ReservedBlock root(root::Bytes);
  std::uint64_t root_byte =
      partition.first_byte + std::uint64_t{RootSector} * partition.block_bytes;
  // The size is tested first, so that a partition too short to have a root block is never read
  // past its end.
  if (partition.block_count <= RootSector || !image.Read(root_byte, root.data(), root.size())) {
    problem = "root block 2 cannot be read";
    return nullptr;
  }
  VolumeGeometry geometry;
  problem = ReadGeometry(partition, root, geometry);
  if (!problem.empty()) {
    problem = "root block 2: " + problem;
    return nullptr;
  }
  ReservedBlock extension;
  // These problems name the extension already and, unlike those of ReadGeometry, need no prefix.
  problem = ReadExtension(image, geometry, root, extension);
  if (!problem.empty()) return nullptr;
  std::uint32_t name_size = NameSizeOf(geometry, extension);
  if (name_size == 0) {
    problem = "root block extension: bad file name size";
    return nullptr;
  }
  return std::unique_ptr<Pfs3Volume>(
      new Pfs3Volume(image, geometry, std::move(root), std::move(extension), name_size));
}

VolumeOpening Pfs3Volume::Try(ImageSource& image, const AmigaPartition& partition) {
  VolumeOpening opening;
  // The handler mounts a volume only when its boot block and its root block agree.
  std::uint32_t boot_type = ReadType(image, partition, 0);
  if ((boot_type != BootTypePfs1 && boot_type != BootTypePfs2) ||
      ReadType(image, partition, RootSector) != boot_type) {
    opening.problem = "not a PFS3 volume";
    return opening;
  }
  // From here on the partition counts as PFS3 even when Mount fails; reader is then null and
  // problem tells why.
  opening.of_format = true;
  opening.reader = Mount(image, partition, opening.problem);
  return opening;
}

bool Pfs3Volume::Root(VolumeEntry& root) {
  root = VolumeEntry();
  root.id = RootDirAnode;
  root.type = ST_ROOT;
  // The root directory's date is the extension's; a volume without one gives its creation.
  const ReservedBlock& extension = area_.Extension();
  const unsigned char* date = extension.empty() ? area_.RootBlock().data() + root::CreationDay
                                                : extension.data() + extension::RootDate;
  root.days = LoadWord(date, 0);
  root.minutes = LoadWord(date, 2);
  root.ticks = LoadWord(date, 4);
  // A longer name is cut to leave the last byte of the field unused; copy writes no terminator,
  // and name_length carries the length.
  std::size_t length = std::min<std::size_t>(volume_name_.size(), sizeof root.name - 1);
  volume_name_.copy(root.name, length);
  root.name_length = static_cast<std::uint8_t>(length);
  return true;
}

std::unique_ptr<EntryCursor> Pfs3Volume::ListDirectory(const VolumeEntry& dir) {
  return Deldir::IsDeldir(dir) ? deldir_.List() : directories_.List(dir);
}

bool Pfs3Volume::FindEntry(const VolumeEntry& dir, std::string_view name, VolumeEntry& entry) {
  if (Deldir::IsDeldir(dir)) return deldir_.Find(name, entry);
  // A deleted file holds no entries, and its id must not be looked up as the anode of a directory.
  if (Deldir::IsDeletedFile(dir)) return false;
  if (directories_.Find(dir, name, entry)) return true;
  // The handler looks for the deldir's name only where the root holds no entry of it.
  if (dir.type != ST_ROOT || !deldir_.Enabled() || !Deldir::IsDeldirName(name)) return false;
  deldir_.Entry(entry);
  return true;
}

bool Pfs3Volume::SameName(std::string_view a, std::string_view b) const {
  return directories_.SameName(a, b);
}

bool Pfs3Volume::ParentOf(const VolumeEntry& entry, VolumeEntry& parent) {
  if (entry.type == ST_ROOT || entry.parent == 0) return false;  // never above the root
  // DirectoryReader leaves entries of the root to the volume, so they are answered here before it
  // is asked.
  if (entry.parent == RootDirAnode) return Root(parent);
  if (Deldir::IsDeletedFile(entry)) {
    deldir_.Entry(parent);
    return true;
  }
  return directories_.ParentOf(entry, parent);
}

bool Pfs3Volume::FollowLink(const VolumeEntry& link, VolumeEntry& object) {
  return directories_.FollowLink(link, object);
}

bool Pfs3Volume::ReadSoftLink(const VolumeEntry& link, std::string& target) {
  // The path lies at the start of the link's one sector; its size is the entry's, and the
  // handler takes a path as long as a sector for damage.
  std::uint64_t length = link.size_bytes;
  Anode anode;
  // On sectors of 512 bytes the longest path taken is 511. The anode is fetched only once type and
  // length have passed.
  if (link.type != ST_SOFTLINK || length >= area_.Geometry().sector_bytes ||
      !area_.GetAnode(static_cast<std::uint32_t>(link.id), anode))
    return false;
  std::string bytes(static_cast<std::size_t>(length), '\0');
  if (!area_.ReadData(anode.first_block, 0, bytes.data(), bytes.size())) return false;
  // Going through c_str ends the path at its first zero byte, even where the entry's size counts
  // more. target is left alone on failure.
  target.assign(bytes.c_str());
  return true;
}

// Copies up to length bytes from offset of the chain at first_anode and returns how many it got,
// fewer where the chain ends or is damaged. It knows nothing of the file's size, so callers must
// cut length to it first. With runs of 4 and 8 sectors of 512 bytes, offset 2000 and length 100
// take 48 bytes from the first run and 52 from the start of the second.
std::size_t Pfs3Volume::CopyData(std::uint32_t first_anode, std::uint64_t offset,
                                 unsigned char* out, std::size_t length) {
  const VolumeGeometry& geometry = area_.Geometry();
  std::size_t copied = 0;
  std::uint64_t run_start = 0;  // the file's byte where the current anode's run begins
  std::uint32_t number = first_anode;
  LoopGuard guard;
  for (std::uint64_t steps = 0; number != 0 && copied < length; ++steps) {
    Anode anode;
    // The step limit lets a chain have at most as many anodes as the volume has sectors, so a
    // damaged chain that loops comes to an end.
    if (steps >= geometry.sector_count || !guard.Admit(number) || !area_.GetAnode(number, anode))
      break;
    // A run that reaches into the reserved area or past the partition is damaged.
    std::uint64_t run_end = std::uint64_t{anode.first_block} + anode.cluster_size;
    // A run of no blocks skips this check: it adds no bytes, and the walk goes on to the next
    // anode.
    if (anode.cluster_size != 0 &&
        (anode.first_block <= geometry.last_reserved || run_end > geometry.sector_count))
      break;
    std::uint64_t run_bytes = std::uint64_t{anode.cluster_size} * geometry.sector_bytes;
    std::uint64_t at = offset + copied;
    // Runs that end at or before the wanted byte are passed over without reading data. at is never
    // below run_start, as the earlier runs have been skipped or copied to their end, so the
    // subtraction cannot wrap.
    if (at < run_start + run_bytes) {
      std::uint64_t within = at - run_start;
      auto part =
          static_cast<std::size_t>(std::min<std::uint64_t>(run_bytes - within, length - copied));
      // A failed read ends the copy but keeps the parts before it; copied does not count the
      // failed one.
      if (!area_.ReadData(anode.first_block, within, out + copied, part)) break;
      copied += part;
    }
    run_start += run_bytes;
    number = anode.next;
  }
  return copied;
}

long Pfs3Volume::ReadRun(std::uint32_t first_anode, std::uint64_t size_bytes, std::uint64_t offset,
                         unsigned char* out, std::size_t length) {
  // 0 means the end of the file and -1 that not one byte could be read; damage further on gives a
  // short count instead.
  if (offset >= size_bytes || length == 0) return 0;
  // Runs are whole sectors, so without this cut the bytes behind the file's end would be
  // delivered: at size 1000, a read of 512 at offset 900 becomes 100.
  length = static_cast<std::size_t>(std::min<std::uint64_t>(length, size_bytes - offset));
  std::size_t copied = CopyData(first_anode, offset, out, length);
  return copied == 0 ? -1 : static_cast<long>(copied);
}

long Pfs3Volume::ReadRollover(const VolumeEntry& file, std::uint64_t offset, unsigned char* out,
                              std::size_t length) {
  RolloverFields ring;
  // The ring's fields are fetched from the directory on each read, so a file whose entry is gone
  // fails here.
  if (!directories_.RolloverOf(file, ring)) return -1;
  // An empty ring must be caught before the loop, where its size is the divisor.
  if (offset >= ring.virtual_size || length == 0 || ring.ring_bytes == 0) return 0;
  length = static_cast<std::size_t>(std::min<std::uint64_t>(length, ring.virtual_size - offset));
  // The handler starts a read at the roll pointer and goes on from the ring's start at its
  // end, every time round.
  std::size_t copied = 0;
  while (copied < length) {
    // With a ring of 1000 bytes and the roll pointer at 700, a read of 300 at offset 200 takes 100
    // bytes from 900, then 200 from 0. Each part stops at the ring's end because CopyData does not
    // wrap.
    std::uint64_t at = (std::uint64_t{ring.roll_pointer} + offset + copied) % ring.ring_bytes;
    auto part =
        static_cast<std::size_t>(std::min<std::uint64_t>(length - copied, ring.ring_bytes - at));
    std::size_t got = CopyData(static_cast<std::uint32_t>(file.id), at, out + copied, part);
    copied += got;
    // A short part means damage in the chain; going on would ask for the same bytes again and
    // never finish.
    if (got < part) break;
  }
  return copied == 0 ? -1 : static_cast<long>(copied);
}

long Pfs3Volume::ReadFile(const VolumeEntry& file, std::uint64_t offset, void* out,
                          std::size_t length) {
  auto* bytes = static_cast<unsigned char*>(out);
  // Deleted files come first because their first anode and size are taken from the deldir, not
  // from the id and size of the entry.
  if (Deldir::IsDeletedFile(file)) {
    std::uint32_t first_anode = 0;
    std::uint64_t size_bytes = 0;
    if (!deldir_.DataOf(file, first_anode, size_bytes)) return -1;
    return ReadRun(first_anode, size_bytes, offset, bytes, length);
  }
  // A rollover file keeps the volume's own type number in its entry, where a plain file has the
  // DOS one. Directories and links fall through to -1.
  if (file.type == TypeRollover) return ReadRollover(file, offset, bytes, length);
  if (file.type != ST_FILE) return -1;
  return ReadRun(static_cast<std::uint32_t>(file.id), file.size_bytes, offset, bytes, length);
}

VolumeFigures Pfs3Volume::Figures() {
  const VolumeGeometry& geometry = area_.Geometry();
  const ReservedBlock& root = area_.RootBlock();
  std::uint64_t always_free = LoadLong(root.data(), root::AlwaysFree);
  std::uint64_t blocks_free = LoadLong(root.data(), root::BlocksFree);
  // Neither the sectors up to the end of the reserved area nor the always free blocks count as the
  // volume's space. With 10000 sectors, last_reserved 499 and 500 always free, 9000 blocks remain;
  // 3500 free blocks then leave 3000 available and 6000 used.
  std::uint64_t kept = std::uint64_t{geometry.last_reserved} + 1 + always_free;
  // The numbers are unsigned and come from the volume, so each difference falls back to 0 where it
  // would wrap.
  std::uint64_t available = blocks_free > always_free ? blocks_free - always_free : 0;
  VolumeFigures figures;
  figures.bytes_per_block = geometry.sector_bytes;
  figures.blocks = geometry.sector_count > kept ? geometry.sector_count - kept : 0;
  figures.blocks_used = figures.blocks > available ? figures.blocks - available : 0;
  figures.disk_type = DosInternationalFfs;
  return figures;
}
