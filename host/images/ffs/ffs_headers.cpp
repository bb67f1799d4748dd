/*
 * Turns one raw block at a time into a VolumeEntry, and only after the block has passed its
 * checks. Read and LoadRoot both load into header_, let IsSound judge it, and record its key in
 * header_key_ last, so a failed load or check leaves no header held. Fill then decodes the held
 * block without checking it again. Comment blocks go to a buffer and key of their own, so fetching
 * one leaves the header in place.
 */
#include "host/images/ffs/ffs_headers.h"

#include <algorithm>
#include <cstring>

#include "host/amiga/fib_values.h"
#include "host/dos.h"
#include "host/images/ffs/ffs_names.h"

namespace amiga_ffs {

namespace {

bool KnownSecondaryType(std::int32_t type) {
  return type == ST_ROOT || type == ST_USERDIR || type == ST_SOFTLINK || type == ST_LINKDIR ||
         type == ST_FILE || type == ST_LINKFILE;
}

}  // namespace

bool IsDirectory(std::int32_t type) {
  return type == ST_ROOT || type == ST_USERDIR;
}

HeaderReader::HeaderReader(BlockReader& blocks, const VolumeShape& shape)
    : blocks_(blocks), shape_(shape), header_(shape), comment_(shape) {}

bool HeaderReader::ReadBlock(std::uint32_t key) {
  header_key_ = 0;
  return blocks_.Read(key, header_);
}

bool HeaderReader::Read(std::uint32_t key, VolumeEntry& entry) {
  // Key 0 stands for no header held, so it must not count as a match even when header_key_ is 0.
  if (key != header_key_ || key == 0) {
    if (!ReadBlock(key) || !IsSound(key)) return false;
    header_key_ = key;
  }
  Fill(key, entry);
  return true;
}

std::string HeaderReader::LoadRoot() {
  std::uint32_t key = shape_.root_key;
  if (!ReadBlock(key)) return "cannot be read";
  // These checks overlap with IsSound but run first to give a precise message; what is left for
  // "damaged" is the own key, the parent and the name.
  if (header_.Long(Type) != T_HEADER || header_.SignedFromEnd(SecondaryType) != ST_ROOT)
    return "not a root block";
  if (!header_.SumIsZero()) return "bad checksum";
  if (header_.Long(HashTableSize) != shape_.TableSize()) return "bad hash table size";
  if (!IsSound(key)) return "damaged";
  // The walk that starts at the root reads it no second time.
  header_key_ = key;
  return "";
}

bool HeaderReader::IsSound(std::uint32_t key) const {
  std::int32_t type = header_.SignedFromEnd(SecondaryType);
  if (header_.Long(Type) != T_HEADER || !header_.SumIsZero() || !KnownSecondaryType(type))
    return false;
  std::uint32_t parent = header_.FromEnd(ParentKey);
  // Fails both a root type away from the root key and another type at it.
  if ((type == ST_ROOT) != (key == shape_.root_key)) return false;
  if (type == ST_ROOT) {
    // The root's own key is 0 on most volumes.
    if ((header_.Long(OwnKey) != 0 && header_.Long(OwnKey) != key) || parent != 0) return false;
  } else if (header_.Long(OwnKey) != key || !blocks_.InVolume(parent)) {
    return false;
  }
  return IsValidName(StoredName(type), shape_.LongestName());
}

bool HeaderReader::HoldsLongName(std::int32_t type) const {
  return shape_.LongNames() && type != ST_ROOT;
}

// The view points into the held block, so it is good only until another header is read.
std::string_view HeaderReader::StoredName(std::int32_t type) const {
  const unsigned char* name = header_.BytesFromEnd(HoldsLongName(type) ? Comment : Name);
  // One byte past the longest name, so that a length beyond it shows as too long.
  std::size_t length = std::min<std::size_t>(name[0], shape_.LongestName() + 1);
  return {reinterpret_cast<const char*>(name + 1), length};
}

void HeaderReader::Fill(std::uint32_t key, VolumeEntry& entry) {
  entry = VolumeEntry{};
  entry.id = key;
  entry.type = header_.SignedFromEnd(SecondaryType);
  entry.parent = header_.FromEnd(ParentKey);
  if (entry.type == ST_LINKFILE || entry.type == ST_LINKDIR)
    entry.link_target = header_.FromEnd(RealEntry);
  if (entry.type == ST_FILE) {
    entry.size_bytes = header_.FromEnd(ByteSize);
    entry.num_blocks = BlocksFor(static_cast<std::int64_t>(entry.size_bytes), shape_.DataBytes());
  }
  // Indices count back from the block's end, so subtracting moves forward: days, minutes and ticks
  // lie at 23, 22, 21, or at 15, 14, 13 with long names.
  std::uint32_t days = HoldsLongName(entry.type) ? LongNameDays : Days;
  entry.days = header_.SignedFromEnd(days);
  entry.minutes = header_.SignedFromEnd(days - 1);
  entry.ticks = header_.SignedFromEnd(days - 2);
  entry.protection = header_.FromEnd(Protection);
  std::string_view name = StoredName(entry.type);
  entry.name_length = static_cast<std::uint8_t>(name.size());
  // The copy has no bound of its own; it relies on IsSound having refused names over LongestName.
  std::memcpy(entry.name, name.data(), name.size());
  if (entry.type == ST_ROOT) return;
  if (!HoldsLongName(entry.type)) {
    CopyComment(header_.BytesFromEnd(Comment), MaxCommentLength, entry);
    return;
  }
  // The comment follows the name in the same area, unless it has a block of its own.
  const unsigned char* comment = header_.BytesFromEnd(Comment) + 1 + name.size();
  // The two length bytes and the name come off the 112 bytes: a 107-byte name leaves room for 3
  // bytes of comment.
  if (comment[0] != 0)
    CopyComment(comment, NameAndCommentBytes - 2 - name.size(), entry);
  else
    ReadCommentBlock(key, header_.FromEnd(CommentBlock), entry);
}

void HeaderReader::CopyComment(const unsigned char* text, std::size_t room, VolumeEntry& entry) {
  std::size_t length = std::min<std::size_t>({text[0], room, sizeof entry.comment - 1});
  std::memcpy(entry.comment, text + 1, length);
  entry.comment[length] = '\0';  // a NUL inside ends it there too
}

void HeaderReader::ReadCommentBlock(std::uint32_t header_key, std::uint32_t comment_key,
                                    VolumeEntry& entry) {
  if (comment_key == 0) return;
  // Examine after ExNext fills the same entry again: its comment block is read once.
  if (comment_key != comment_key_) {
    // Cleared before the read, so that a failed one cannot leave the old key standing for a buffer
    // it no longer describes.
    comment_key_ = 0;
    if (!blocks_.Read(comment_key, comment_)) return;
    comment_key_ = comment_key;
  }
  // Checked on every call, even for a block already held, since a damaged block stays held too and
  // the asking header may be a different one.
  if (comment_.Long(Type) != T_COMMENT || comment_.Long(OwnKey) != comment_key ||
      comment_.Long(CommentHeaderKey) != header_key || !comment_.SumIsZero())
    return;
  CopyComment(comment_.bytes.data() + 4 * CommentText, MaxCommentLength, entry);
}

}  // namespace amiga_ffs
