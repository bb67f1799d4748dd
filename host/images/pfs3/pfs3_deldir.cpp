/*
 * Turns the slots of the deldir into volume entries and delivers a slot only while its file is
 * still whole. Slot does the central work: it loads the slot's block, decodes the slot with
 * ParseSlot and follows the file's anode chain with IsWhole. A listing asks it for one number
 * after another through DeldirCursor, while Find takes the number from a name and DataOf from an
 * entry's id. All three therefore apply the same test at the time of the call, and a file listed
 * earlier may be refused later.
 */
#include "host/images/pfs3/pfs3_deldir.h"

#include <cstring>
#include <string>

#include "host/dos.h"
#include "host/images/chain_guards.h"
#include "host/images/pfs3/pfs3_layout.h"

namespace amiga_pfs3 {

namespace {

// Kept in upper case, since IsDeldirName folds only the name it is given. Its sizeof counts the
// closing NUL, hence the "- 1" at its uses.
constexpr char DeldirName[] = ".DELDIR";
// The slot numbers the longest deldir holds; a number past them names nothing.
constexpr std::uint32_t SlotLimit = extension::DeldirCount * deldir::EntriesPerBlock;

unsigned char AsciiUpper(unsigned char c) {
  return c >= 'a' && c <= 'z' ? static_cast<unsigned char>(c - 0x20) : c;
}

// The slot number of a NAME@NNN name after its "@": its leading decimal digits; false when
// there are none or they name no slot.
bool ParseSlotNumber(std::string_view digits, std::uint32_t& slot) {
  slot = 0;
  std::size_t i = 0;
  for (; i < digits.size() && digits[i] >= '0' && digits[i] <= '9'; ++i) {
    slot = slot * 10 + static_cast<std::uint32_t>(digits[i] - '0');
    // Tested after each digit, so slot is below 992 before the next multiplication and cannot
    // overflow. "007" gives 7, "12x" gives 12, and "992" is refused.
    if (slot >= SlotLimit) return false;
  }
  return i > 0;
}

class DeldirCursor : public EntryCursor {
 public:
  DeldirCursor(Deldir& deldir, std::uint32_t slots) : deldir_(deldir), slots_(slots) {}

  bool Next(VolumeEntry& entry) override {
    while (next_ < slots_) {
      std::uint32_t first_anode = 0;
      bool block_damaged = false;
      bool found = deldir_.Slot(next_++, entry, first_anode, block_damaged);
      // A slot that is empty or no longer whole is skipped, but a damaged block ends the walk;
      // setting next_ to slots_ below keeps it ended on later calls.
      if (block_damaged) break;
      if (found) return true;
    }
    next_ = slots_;
    return false;
  }

 private:
  // Borrowed, so the cursor must not outlive the Deldir. Walks of one Deldir share its block,
  // which Slot loads again when the other walk has moved it on.
  Deldir& deldir_;
  std::uint32_t slots_;
  std::uint32_t next_ = 0;
};

}  // namespace

Deldir::Deldir(ReservedArea& area, const DirectoryReader& names) : area_(area), names_(names) {}

bool Deldir::Enabled() const {
  const ReservedBlock& extension = area_.Extension();
  std::uint32_t options = area_.Geometry().options;
  return (options & ModeDeldir) != 0 && (options & ModeDirExtension) != 0 && !extension.empty() &&
         LoadWord(extension.data(), extension::DeldirSize) > 0;
}

bool Deldir::LargeFiles() const {
  // Compared with the whole mask, because a plain test for non-zero would pass with only one of
  // the two bits set.
  return (area_.Geometry().options & (ModeLargeFile | ModeDirExtension)) ==
         (ModeLargeFile | ModeDirExtension);
}

bool Deldir::IsDeldirName(std::string_view name) {
  if (name.size() != sizeof DeldirName - 1) return false;
  for (std::size_t i = 0; i < name.size(); ++i) {
    if (AsciiUpper(static_cast<unsigned char>(name[i])) !=
        static_cast<unsigned char>(DeldirName[i]))
      return false;
  }
  return true;
}

void Deldir::Entry(VolumeEntry& entry) const {
  // The extension is read unchecked, so this may be called only when there is one, as Enabled()
  // makes sure.
  const unsigned char* extension = area_.Extension().data();
  entry = VolumeEntry();
  entry.id = DeldirEntryId;
  entry.parent = RootDirAnode;
  entry.type = ST_USERDIR;
  entry.protection = LoadLong(extension, extension::DeldirProtection);
  entry.days = LoadWord(extension, extension::DeldirDate);
  entry.minutes = LoadWord(extension, extension::DeldirDate + 2);
  entry.ticks = LoadWord(extension, extension::DeldirDate + 4);
  std::memcpy(entry.name, DeldirName, sizeof DeldirName - 1);
  entry.name_length = sizeof DeldirName - 1;
}

std::unique_ptr<EntryCursor> Deldir::List() {
  // A deldir that is off gives a walk of no slots. The largest word, 65535 blocks of 31 slots,
  // still fits in 32 bits, and Slot refuses block numbers from 32 on.
  std::uint32_t blocks = Enabled() ? LoadWord(area_.Extension().data(), extension::DeldirSize) : 0;
  return std::make_unique<DeldirCursor>(*this, blocks * deldir::EntriesPerBlock);
}

bool Deldir::ParseSlot(const unsigned char* bytes, std::uint32_t slot, VolumeEntry& entry) const {
  std::uint32_t length = bytes[deldir::NameLength];
  if (length == 0 || length > deldir::LargestName) return false;
  // A name with a NUL, "/" or ":" is damage, as in a directory entry.
  std::string_view name(reinterpret_cast<const char*>(bytes + deldir::Name), length);
  // The length 3 is spelled out because the set contains a NUL, which would otherwise end it.
  if (name.find_first_of(std::string_view("/:\0", 3)) != std::string_view::npos) return false;
  std::uint64_t size = LoadLong(bytes, deldir::Size);
  // The high size word is only there where the name leaves it free.
  if (LargeFiles() && length <= deldir::LargestNameWithSizeHigh)
    size |= std::uint64_t{LoadWord(bytes, deldir::SizeHigh)} << 32;
  std::uint32_t sector = area_.Geometry().sector_bytes;
  entry = VolumeEntry();
  entry.id = DeletedFileIds + slot;
  entry.parent = DeldirEntryId;
  entry.type = ST_FILE;
  entry.size_bytes = size;
  // Rounded up: with sectors of 512 bytes, 512 bytes take one block and 513 take two.
  entry.num_blocks = static_cast<std::int64_t>((size + sector - 1) / sector);
  entry.days = LoadWord(bytes, deldir::Day);
  entry.minutes = LoadWord(bytes, deldir::Minute);
  entry.ticks = LoadWord(bytes, deldir::Tick);
  entry.protection = LoadLong(area_.Extension().data(), extension::DeldirProtection);
  // The slot number has three digits at least.
  std::string number = std::to_string(slot);
  // Slot 7 of a file "a" gives "a@007". Slot numbers stay below 992, so four characters are added,
  // and LargestName plus these must fit in entry.name.
  std::string full = std::string(name) + "@" +
                     std::string(number.size() < 3 ? 3 - number.size() : 0, '0') + number;
  std::memcpy(entry.name, full.data(), full.size());
  entry.name_length = static_cast<std::uint8_t>(full.size());
  return true;
}

bool Deldir::IsWhole(std::uint32_t first_anode) {
  const VolumeGeometry& geometry = area_.Geometry();
  LoopGuard guard;
  std::uint64_t blocks = 0;
  std::uint64_t steps = 0;
  for (std::uint32_t number = first_anode; number != 0; ++steps) {
    Anode anode;
    // The number of sectors bounds the walk, so a damaged chain cannot go on for ever. An anode
    // that cannot be read makes the file count as not whole.
    if (steps >= geometry.sector_count || !guard.Admit(number) || !area_.GetAnode(number, anode))
      return false;
    // The runs of one file never overlap, so together they fit in the partition.
    blocks += anode.cluster_size;
    if (blocks > geometry.sector_count) return false;
    bool taken = false;
    // An empty run has no block to look up. When the bitmap cannot answer, the run counts as
    // taken, so a doubtful file is hidden rather than shown with foreign data.
    if (anode.cluster_size != 0 && (!area_.RunTaken(anode, taken) || taken)) return false;
    number = anode.next;
  }
  return true;
}

bool Deldir::Slot(std::uint32_t slot, VolumeEntry& entry, std::uint32_t& first_anode,
                  bool& block_damaged) {
  block_damaged = false;
  // Slot 40 lies in block 1, as its entry 9.
  std::uint32_t seq = slot / deldir::EntriesPerBlock;
  if (!Enabled() || seq >= extension::DeldirCount) return false;
  // Neighbouring slots share one read. A failed read leaves block_loaded_ false, so the next
  // request tries again instead of using what is left in block_.
  if (!block_loaded_ || block_seq_ != seq) {
    std::uint32_t sector = LoadLong(area_.Extension().data(), extension::Deldir + 4 * seq);
    block_loaded_ = sector != 0 && area_.ReadSequenced(sector, DeldirId, seq, block_);
    block_seq_ = seq;
  }
  if (!block_loaded_) {
    block_damaged = true;
    return false;
  }
  const unsigned char* bytes =
      block_.data() + deldir::Entries + deldir::EntryBytes * (slot % deldir::EntriesPerBlock);
  first_anode = LoadLong(bytes, deldir::Anode);
  // The order matters: a first anode of 0 marks an empty slot, and the costly walk of the chain
  // comes last. entry may be filled even when the result is false.
  return first_anode != 0 && ParseSlot(bytes, slot, entry) && IsWhole(first_anode);
}

bool Deldir::Find(std::string_view name, VolumeEntry& entry) {
  // The last "@" counts, as the file's own name may hold one: "a@b@012" is slot 12 with the name
  // "a@b".
  std::size_t at = name.rfind('@');
  std::uint32_t slot = 0;
  if (at == std::string_view::npos || !ParseSlotNumber(name.substr(at + 1), slot)) return false;
  std::uint32_t first_anode = 0;
  bool block_damaged = false;
  if (!Slot(slot, entry, first_anode, block_damaged)) return false;
  std::string_view stored = entry.Name().substr(0, entry.Name().rfind('@'));
  return names_.SameName(name.substr(0, at), stored);
}

bool Deldir::DataOf(const VolumeEntry& entry, std::uint32_t& first_anode,
                    std::uint64_t& size_bytes) {
  // The range is tested in 64 bits before the number is narrowed, so a larger id cannot wrap round
  // to a valid slot.
  if (!IsDeletedFile(entry) || entry.id - DeletedFileIds >= SlotLimit) return false;
  VolumeEntry current;
  bool block_damaged = false;
  if (!Slot(static_cast<std::uint32_t>(entry.id - DeletedFileIds), current, first_anode,
            block_damaged))
    return false;
  // Taken from the slot as it reads now, not from the caller's entry.
  size_bytes = current.size_bytes;
  return true;
}

}  // namespace amiga_pfs3
