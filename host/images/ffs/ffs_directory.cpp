/*
 * Walks directories, looks up names and resolves links by reading one header after another through
 * the shared HeaderReader. That reader holds one header at a time, so each method takes what it
 * needs from Held() before the next Read replaces it. A walk copies the hash table up front and
 * keeps its place in its own cursor, which lets callers read other headers between two entries.
 */
#include "host/images/ffs/ffs_directory.h"

#include <cstring>
#include <utility>
#include <vector>

#include "host/dos.h"
#include "host/images/chain_guards.h"
#include "host/images/ffs/ffs_names.h"

namespace amiga_ffs {

namespace {

// Where a walk of a directory's hash table stands.
class HashTableCursor : public EntryCursor {
 public:
  HashTableCursor(HeaderReader& headers, std::uint32_t dir_key, std::uint64_t block_count,
                  std::vector<std::uint32_t> hash_table)
      : headers_(headers),
        dir_key_(dir_key),
        block_count_(block_count),
        hash_table_(std::move(hash_table)) {}

  bool Next(VolumeEntry& entry) override {
    for (;;) {
      // Empty slots are passed over here. If slot 1 holds 900 and 900 chains to 905, the first
      // call gives 900 and keeps 905, the second gives 905, and the third goes on at slot 2.
      while (next_ == 0) {
        if (slot_ >= hash_table_.size()) return false;
        next_ = hash_table_[slot_++];
      }
      std::uint32_t key = next_;
      // Cleared before the checks, so that each continue below drops the rest of this chain and
      // moves to the next slot.
      next_ = 0;
      if (steps_ >= block_count_) {
        // Moving past the last slot makes later calls return false as well.
        slot_ = static_cast<std::uint32_t>(hash_table_.size());
        return false;
      }
      if (!seen_.Insert(key)) continue;
      if (!headers_.Read(key, entry) || entry.parent != dir_key_) continue;
      // Saved now, because the held header may be another one by the next call.
      next_ = headers_.Held().FromEnd(HashChain);
      ++steps_;
      return true;
    }
  }

 private:
  HeaderReader& headers_;
  std::uint32_t dir_key_;
  std::uint64_t block_count_;
  std::vector<std::uint32_t> hash_table_;
  std::uint32_t slot_ = 0;
  std::uint32_t next_ = 0;   // the next header of the current chain; 0: take the next slot
  std::uint32_t steps_ = 0;  // headers delivered so far, to end a chain that loops
  KeySet seen_;              // the headers of this walk so far
};

}  // namespace

DirectoryReader::DirectoryReader(HeaderReader& headers, const VolumeShape& shape,
                                 std::uint64_t block_count)
    : headers_(headers), shape_(shape), block_count_(block_count) {}

// Reads the header again even though the caller has dir, since the table is taken from Held() and
// not from the entry.
bool DirectoryReader::HoldDirectory(const VolumeEntry& dir) {
  VolumeEntry read;
  return IsDirectory(dir.type) && headers_.Read(static_cast<std::uint32_t>(dir.id), read) &&
         read.type == dir.type;
}

std::unique_ptr<EntryCursor> DirectoryReader::List(const VolumeEntry& dir) {
  std::vector<std::uint32_t> table;
  // On failure the table stays empty and the cursor ends at its first call.
  if (HoldDirectory(dir)) {
    table.resize(shape_.TableSize());
    for (std::uint32_t i = 0; i < table.size(); ++i) table[i] = headers_.Held().Long(HashTable + i);
  }
  return std::make_unique<HashTableCursor>(headers_, static_cast<std::uint32_t>(dir.id),
                                           block_count_, std::move(table));
}

bool DirectoryReader::Find(const VolumeEntry& dir, std::string_view name, VolumeEntry& entry) {
  if (!IsValidName(name, shape_.LongestName()) || !HoldDirectory(dir)) return false;
  std::uint32_t key = headers_.Held().Long(HashTable + HashSlot(name));
  LoopGuard guard;
  for (std::uint64_t steps = 0; key != 0 && steps < block_count_; ++steps) {
    // A name can be in one slot only, so a bad header ends the search instead of leading to
    // another slot. entry is overwritten by each header tried and means something only on true.
    if (!guard.Admit(key) || !headers_.Read(key, entry) || entry.parent != dir.id) return false;
    if (SameName(entry.Name(), name)) return true;
    key = headers_.Held().FromEnd(HashChain);
  }
  return false;
}

bool DirectoryReader::FollowLink(const VolumeEntry& link, VolumeEntry& object) {
  if (link.type != ST_LINKFILE && link.type != ST_LINKDIR) {
    object = link;
    return true;
  }
  std::int32_t wanted = link.type == ST_LINKFILE ? ST_FILE : ST_USERDIR;
  auto key = static_cast<std::uint32_t>(link.link_target);
  LoopGuard guard;
  for (std::uint64_t steps = 0; steps < block_count_; ++steps) {
    if (!guard.Admit(key) || !headers_.Read(key, object)) return false;
    if (object.type == wanted) return true;
    // A chain may pass only through links of the same kind: a file link that reaches a directory
    // or a directory link fails.
    if (object.type != link.type) return false;
    key = static_cast<std::uint32_t>(object.link_target);
  }
  return false;
}

bool DirectoryReader::ReadSoftLink(const VolumeEntry& link, std::string& target) {
  VolumeEntry read;
  if (link.type != ST_SOFTLINK || !headers_.Read(static_cast<std::uint32_t>(link.id), read) ||
      read.type != ST_SOFTLINK)
    return false;
  const Block& header = headers_.Held();
  const char* path = reinterpret_cast<const char*>(header.bytes.data() + SoftLinkPathStart);
  std::size_t room = header.longs * 4 - SoftLinkPathReserve - SoftLinkPathStart;
  // The search for the NUL stays inside the path area; a path without one, or an empty one, fails
  // and leaves target untouched.
  const void* end = std::memchr(path, 0, room);
  if (end == nullptr || end == path) return false;
  target.assign(path, static_cast<const char*>(end));
  return true;
}

bool DirectoryReader::SameName(std::string_view a, std::string_view b) const {
  return amiga_ffs::SameName(a, b, shape_.International());
}

std::uint32_t DirectoryReader::HashSlot(std::string_view name) const {
  return HashName(name, shape_.International(), shape_.TableSize());
}

}  // namespace amiga_ffs
