// A set of file identities (device and inode numbers), open addressing with linear
// probing. It grows by doubling, so adding costs no allocation except when it doubles.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <vector>

class InodeSet {
 public:
  // Adds the identity; false when it was there already.
  bool Insert(dev_t dev, ino_t ino);
  // Removes the identity when it is there.
  void Erase(dev_t dev, ino_t ino);
  bool Contains(dev_t dev, ino_t ino) const;
  std::size_t size() const { return count_; }

 private:
  struct Slot {
    dev_t dev;
    ino_t ino;
    bool used;
  };

  std::size_t Home(dev_t dev, ino_t ino) const;
  void Grow();

  std::vector<Slot> slots_;
  std::size_t count_ = 0;
};
