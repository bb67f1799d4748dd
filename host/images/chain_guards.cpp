/*
 * Holds nonzero keys in a linearly probed hash table, where 0 marks a free slot.
 */
#include "host/images/chain_guards.h"

#include <algorithm>

bool KeySet::Insert(std::uint32_t key) {
  if (key == 0) return false;
  // With 32 of 64 slots held, the table doubles first, so the probe below always meets a free
  // slot.
  if (2 * (count_ + 1) > slots_.size()) {
    std::vector<std::uint32_t> old;
    old.swap(slots_);
    slots_.assign(std::max<std::size_t>(64, old.size() * 2), 0);
    count_ = 0;
    for (std::uint32_t held : old)
      if (held != 0) Insert(held);
  }
  std::size_t mask = slots_.size() - 1;
  for (std::size_t i = (key * std::size_t{2654435761u}) & mask;; i = (i + 1) & mask) {
    if (slots_[i] == key) return false;
    if (slots_[i] == 0) {
      slots_[i] = key;
      ++count_;
      return true;
    }
  }
}

void KeySet::Clear() {
  // The table keeps its grown size for reuse.
  std::fill(slots_.begin(), slots_.end(), 0);
  count_ = 0;
}
