/*
 * Reads file contents by mapping a byte offset to a data block number and then to a key in the
 * file's block lists. The first list is in the file header, later ones in a chain of extension
 * blocks. LoadList keeps the list last used in list_, so reading forward does not start the chain
 * again, while going back or changing files restarts at the header.
 */
#include "host/images/ffs/ffs_file_data.h"

#include <algorithm>
#include <cstring>

#include "host/dos.h"

namespace amiga_ffs {

FileDataReader::FileDataReader(BlockReader& blocks, HeaderReader& headers, const VolumeShape& shape)
    : blocks_(blocks), headers_(headers), shape_(shape), list_(shape), scratch_(shape) {}

bool FileDataReader::LoadList(std::uint32_t file_key, std::uint32_t index) {
  if (list_file_ == file_key && list_index_ == index) return true;
  std::uint32_t at = 0;
  if (list_file_ == file_key && list_index_ < index) {
    at = list_index_;
  } else {
    VolumeEntry read;
    if (!headers_.Read(file_key, read) || read.type != ST_FILE) return false;
    const Block& header = headers_.Held();
    std::copy(header.bytes.begin(), header.bytes.end(), list_.bytes.begin());
    list_file_ = file_key;
    list_index_ = 0;
    // The seen keys belong to one pass along the chain, so they are dropped whenever it restarts.
    list_seen_.Clear();
  }
  for (; at < index; ++at) {
    std::uint32_t next = list_.FromEnd(Extension);
    if (!list_seen_.Insert(next)) return false;
    // If the read or check fails, this stays 0 and the next call starts from the header instead of
    // using a bad list.
    list_file_ = 0;  // list_ holds no list while it is read
    if (!blocks_.Read(next, list_) || !ExtensionIsSound(next, file_key)) return false;
    list_file_ = file_key;
    list_index_ = at + 1;
  }
  return true;
}

bool FileDataReader::ExtensionIsSound(std::uint32_t key, std::uint32_t file_key) const {
  return list_.Long(Type) == T_LIST && list_.Long(OwnKey) == key &&
         list_.SignedFromEnd(SecondaryType) == ST_FILE && list_.FromEnd(ParentKey) == file_key &&
         list_.SumIsZero();
}

std::uint32_t FileDataReader::DataBlockKey(std::uint32_t file_key, std::uint32_t index) {
  std::uint32_t table_size = shape_.TableSize();
  if (!LoadList(file_key, index / table_size)) return 0;
  // Lists are filled from the end. With 72 entries, block 0 is at HashTable + 71, and block 75 is
  // in list 1 at HashTable + 68.
  std::uint32_t key = list_.Long(HashTable + table_size - 1 - index % table_size);
  return blocks_.InVolume(key) ? key : 0;
}

bool FileDataReader::ReadData(std::uint32_t file_key, std::uint32_t index, std::uint32_t key,
                              std::uint32_t offset, std::size_t length, unsigned char* out) {
  if (shape_.Fast()) return blocks_.ReadPart(key, offset, out, length);
  // An OFS block is read whole because its checksum covers all of it. Sequence numbers start at 1,
  // and the two size checks keep the copy within the block's data.
  if (!blocks_.Read(key, scratch_) || scratch_.Long(Type) != T_DATA ||
      scratch_.Long(DataHeaderKey) != file_key || scratch_.Long(DataSequence) != index + 1 ||
      scratch_.Long(DataSize) > shape_.DataBytes() || scratch_.Long(DataSize) < offset + length ||
      !scratch_.SumIsZero())
    return false;
  std::memcpy(out, scratch_.bytes.data() + OfsDataHeaderBytes + offset, length);
  return true;
}

long FileDataReader::Read(const VolumeEntry& file, std::uint64_t offset, void* out,
                          std::size_t length) {
  if (file.type != ST_FILE) return -1;
  if (offset >= file.size_bytes) return 0;
  auto file_key = static_cast<std::uint32_t>(file.id);
  std::uint64_t wanted = std::min<std::uint64_t>(length, file.size_bytes - offset);
  std::uint32_t data_bytes = shape_.DataBytes();
  auto* bytes = static_cast<unsigned char*>(out);
  std::uint64_t done = 0;
  while (done < wanted) {
    std::uint64_t at = offset + done;
    auto index = static_cast<std::uint32_t>(at / data_bytes);
    auto within = static_cast<std::uint32_t>(at % data_bytes);
    // With 488 data bytes per block, 600 bytes from offset 1000 are 464 from block 2 at 24, then
    // 136 from block 3.
    std::uint64_t piece = std::min<std::uint64_t>(data_bytes - within, wanted - done);
    std::uint32_t key = DataBlockKey(file_key, index);
    if (key == 0 || !ReadData(file_key, index, key, within, piece, bytes + done)) break;
    done += piece;
  }
  return done == 0 ? -1 : static_cast<long>(done);
}

}  // namespace amiga_ffs
