// The guards that end a chain of blocks that loops, as a damaged volume of any format can
// hold: a hash chain, a chain of hard links, a file's list of extension blocks, an anode
// chain.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// The blocks a walk has met (headers, on FFS), so that a chain that loops or runs into another
// chain ends instead of giving an entry twice: an open-addressing set that grows by doubling, so
// that a key costs no allocation of its own. Key 0 is no header and is never held.
class KeySet {
 public:
  // Adds key; false when it was there already, and for 0.
  bool Insert(std::uint32_t key);
  void Clear();
  // The blocks held.
  std::size_t size() const { return count_; }

 private:
  std::vector<std::uint32_t> slots_;
  std::size_t count_ = 0;
};

// Ends a chain of blocks that loops, in steps proportional to the chain's length (Brent's
// method): every key is compared with a mark that moves to the current key after 1, 2, 4,
// ... steps, so that a loop brings the mark round again.
class LoopGuard {
 public:
  // Takes the next key of the chain; false when the chain has come back to a key it held.
  bool Admit(std::uint32_t key) {
    if (key == mark_) return false;
    if (++taken_ == power_) {
      mark_ = key;
      power_ *= 2;
      taken_ = 0;
    }
    return true;
  }

 private:
  std::uint32_t mark_ = 0;
  std::uint64_t power_ = 1;
  std::uint64_t taken_ = 0;
};
