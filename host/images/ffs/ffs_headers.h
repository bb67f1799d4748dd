// The headers of one OFS or FFS volume, long-name ones too (the root block, directory and file
// headers, links), read and checked, with the last one read held: the walk that has just met a
// directory or a file need not read its header again.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "host/images/ffs/ffs_block_reader.h"
#include "host/images/ffs/ffs_layout.h"
#include "host/images/volume_reader.h"

namespace amiga_ffs {

bool IsDirectory(std::int32_t type);

class HeaderReader {
 public:
  // blocks and shape must outlive the reader.
  HeaderReader(BlockReader& blocks, const VolumeShape& shape);

  // Reads and checks the header at key into entry: a T_HEADER block of a secondary type
  // this reader knows, a sound checksum, its own key, a parent inside the volume (none for
  // the root, which alone lies at the root key) and a valid name. false when damaged.
  bool Read(std::uint32_t key, VolumeEntry& entry);
  // The block of the header the last Read gave; only what a Read that gave true left.
  const Block& Held() const { return header_; }
  // Reads the root block and checks it for a volume's root: "" when it is sound, and it is
  // then held as the last header read; else what is wrong with it ("bad checksum").
  std::string LoadRoot();

 private:
  // Reads block key into the held block, which holds no header until it is checked.
  bool ReadBlock(std::uint32_t key);
  bool IsSound(std::uint32_t key) const;
  // Whether a header of type holds its name in the long-name area: on a long-name volume,
  // every header but the root, which keeps the classic volume name.
  bool HoldsLongName(std::int32_t type) const;
  // The name the held block, a header of type, holds; one byte longer than the volume's
  // longest name when its length says more.
  std::string_view StoredName(std::int32_t type) const;
  // Fills entry from the held block, the header at key, reading its comment block when it
  // has one; the held block stays held.
  void Fill(std::uint32_t key, VolumeEntry& entry);
  // Copies the comment of length text[0] at text + 1 into entry, cut to room bytes.
  static void CopyComment(const unsigned char* text, std::size_t room, VolumeEntry& entry);
  // Gives entry the comment of the block comment_key when it is a sound comment block of
  // the header at header_key; a damaged one leaves the comment empty.
  void ReadCommentBlock(std::uint32_t header_key, std::uint32_t comment_key, VolumeEntry& entry);

  BlockReader& blocks_;
  const VolumeShape& shape_;
  Block header_;
  Block comment_;                  // the comment block last read, apart from the header held
  std::uint32_t comment_key_ = 0;  // the key of the block comment_ holds; 0: none
  std::uint32_t header_key_ = 0;   // the key of the header held; 0: none
};

}  // namespace amiga_ffs
