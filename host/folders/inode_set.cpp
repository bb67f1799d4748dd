/*
 * Lookups, inserts and erases all probe from an identity's hashed home slot to the first unused
 * one, so Insert keeps at least half the slots unused and Erase closes the gap it makes.
 */
#include "host/folders/inode_set.h"

std::size_t InodeSet::Home(dev_t dev, ino_t ino) const {
  std::uint64_t key = static_cast<std::uint64_t>(ino) * 0x9E3779B97F4A7C15ull ^
                      static_cast<std::uint64_t>(dev) * 0xC2B2AE3D27D4EB4Full;
  key ^= key >> 29;
  // The mask needs a power of two, which Grow keeps.
  return static_cast<std::size_t>(key) & (slots_.size() - 1);
}

bool InodeSet::Contains(dev_t dev, ino_t ino) const {
  // Before the first Insert there are no slots to probe.
  if (count_ == 0) return false;
  for (std::size_t i = Home(dev, ino);; i = (i + 1) & (slots_.size() - 1)) {
    const Slot& slot = slots_[i];
    if (!slot.used) return false;
    if (slot.dev == dev && slot.ino == ino) return true;
  }
}

bool InodeSet::Insert(dev_t dev, ino_t ino) {
  // Of 16 slots, 8 fill; the next call doubles the table first, even for a duplicate.
  if ((count_ + 1) * 2 > slots_.size()) Grow();
  for (std::size_t i = Home(dev, ino);; i = (i + 1) & (slots_.size() - 1)) {
    Slot& slot = slots_[i];
    if (!slot.used) {
      slot = {dev, ino, true};
      ++count_;
      return true;
    }
    if (slot.dev == dev && slot.ino == ino) return false;
  }
}

void InodeSet::Erase(dev_t dev, ino_t ino) {
  if (count_ == 0) return;
  std::size_t mask = slots_.size() - 1;
  std::size_t hole = Home(dev, ino);
  for (;; hole = (hole + 1) & mask) {
    if (!slots_[hole].used) return;
    if (slots_[hole].dev == dev && slots_[hole].ino == ino) break;
  }
  slots_[hole].used = false;
  --count_;
  // Shift later members of the probe run back so that no lookup stops at the hole.
  for (std::size_t next = (hole + 1) & mask; slots_[next].used; next = (next + 1) & mask) {
    std::size_t home = Home(slots_[next].dev, slots_[next].ino);
    // Distances wrap: with 16 slots, hole 15 and next 1, home 14 gives 3 >= 2 and moves, home 0
    // gives 1 and stays.
    bool reachable_from_hole = ((next - home) & mask) >= ((next - hole) & mask);
    if (reachable_from_hole) {
      slots_[hole] = slots_[next];
      slots_[next].used = false;
      hole = next;
    }
  }
}

void InodeSet::Grow() {
  std::vector<Slot> old = std::move(slots_);
  slots_.assign(old.empty() ? 16 : old.size() * 2, Slot{0, 0, false});
  // Insert counts each member again.
  count_ = 0;
  for (const Slot& slot : old)
    if (slot.used) Insert(slot.dev, slot.ino);
}
