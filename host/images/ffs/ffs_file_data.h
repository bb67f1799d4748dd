// The data of the files of one OFS or FFS volume, found through the data block pointers of
// a file's header and its chain of extension blocks. The block list last used stays held,
// so that a file read in order reads every extension block once.
#pragma once

#include <cstddef>
#include <cstdint>

#include "host/images/chain_guards.h"
#include "host/images/ffs/ffs_block_reader.h"
#include "host/images/ffs/ffs_headers.h"
#include "host/images/ffs/ffs_layout.h"
#include "host/images/volume_reader.h"

namespace amiga_ffs {

class FileDataReader {
 public:
  // blocks, headers and shape must outlive the reader.
  FileDataReader(BlockReader& blocks, HeaderReader& headers, const VolumeShape& shape);

  // Reads up to length bytes of the file (ST_FILE) from offset into out; returns the bytes
  // read, less than asked at the file's end or where a damaged block ends the data, -1 when
  // not even one byte can be read.
  long Read(const VolumeEntry& file, std::uint64_t offset, void* out, std::size_t length);

 private:
  // Makes list_ hold block list number index of file (0: its header's own, then its
  // extension blocks in order); false when a block on the way is damaged. Goes on from the
  // list held when that lies before index.
  bool LoadList(std::uint32_t file_key, std::uint32_t index);
  bool ExtensionIsSound(std::uint32_t key, std::uint32_t file_key) const;
  // The block that holds data block number index of the file (counted from 0); 0 when the
  // block list is damaged there.
  std::uint32_t DataBlockKey(std::uint32_t file_key, std::uint32_t index);
  // Copies length bytes from offset in data block number index of the file, at key, to out.
  bool ReadData(std::uint32_t file_key, std::uint32_t index, std::uint32_t key,
                std::uint32_t offset, std::size_t length, unsigned char* out);

  BlockReader& blocks_;
  HeaderReader& headers_;
  const VolumeShape& shape_;
  Block list_;
  std::uint32_t list_file_ = 0;  // the file whose block list list_ holds; 0: none
  std::uint32_t list_index_ = 0;
  KeySet list_seen_;  // the extension blocks of list_file_ met so far, to end a loop
  Block scratch_;     // an OFS data block
};

}  // namespace amiga_ffs
