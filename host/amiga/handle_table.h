// Records addressed by small handles, as the handlers of AmigaOS address their locks and
// files: handles count from 1 (0 is none), and a released handle is given out again before
// the table grows, so that a long walk that locks and unlocks keeps the table small.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

template <typename Record, typename Handle = std::uint32_t>
class HandleTable {
 public:
  // A handle on a fresh record (see Reset). References into the table are good until the
  // next Add, which may move the records.
  Handle Add() {
    Handle handle;
    if (!free_.empty()) {
      handle = free_.back();
      free_.pop_back();
    } else {
      slots_.emplace_back();
      handle = static_cast<Handle>(slots_.size());
    }
    Slot& slot = slots_[handle - 1];
    Reset(slot.record);
    slot.in_use = true;
    return handle;
  }

  // The record of a handle that is in use; nullptr for 0, for a handle never given and for
  // one released.
  Record* Find(Handle handle) {
    if (handle == 0 || handle > slots_.size()) return nullptr;
    Slot& slot = slots_[handle - 1];
    return slot.in_use ? &slot.record : nullptr;
  }
  const Record* Find(Handle handle) const { return const_cast<HandleTable*>(this)->Find(handle); }

  // The record of a handle that is in use; the caller vouches for it.
  Record& operator[](Handle handle) { return slots_[handle - 1].record; }
  const Record& operator[](Handle handle) const { return slots_[handle - 1].record; }

  // Frees handle for the next Add; its record is reset, so that what it held is let go
  // now. A handle not in use is left alone.
  void Release(Handle handle) {
    if (Find(handle) == nullptr) return;
    Slot& slot = slots_[handle - 1];
    Reset(slot.record);
    slot.in_use = false;
    free_.push_back(handle);
  }

  // Calls visit(handle, record) for every handle in use, lowest first. visit may release
  // the handle it is given, and no other.
  template <typename Visit>
  void ForEach(Visit visit) {
    for (std::size_t i = 0; i < slots_.size(); ++i)
      if (slots_[i].in_use) visit(static_cast<Handle>(i + 1), slots_[i].record);
  }

 private:
  // Makes record fresh: value-initialised, or by its own Clear() where it has one, for a
  // record that keeps a buffer across its uses, or is cheaper cleared in part than anew.
  static void Reset(Record& record) {
    if constexpr (requires { record.Clear(); })
      record.Clear();
    else
      record = Record{};
  }

  struct Slot {
    Record record{};
    bool in_use = false;
  };

  std::vector<Slot> slots_;
  std::vector<Handle> free_;
};
