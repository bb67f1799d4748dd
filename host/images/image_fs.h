// The file system of one OFS or FFS volume of a disk image, read-only. Its handles are
// records of headers read from the volume; a walk reads each header once, and the Lock and
// Examine of what ExNext delivered are served from what it read.
#pragma once

#include <cstdint>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "host/amiga/file_system.h"
#include "host/images/ffs/amiga_volume.h"

class ImageFileSystem : public FileSystem {
 public:
  // volume must outlive the file system.
  explicit ImageFileSystem(AmigaVolume& volume) : volume_(volume) {}

  Handle Locate(Handle from, const std::vector<std::string_view>& components) override;
  bool LocateDelivered(Handle dir, const char* name, Handle& handle) override;
  void Release(Handle handle) override;
  bool Examine(Handle handle, FileInfoBlock* fib) override;
  bool ExNext(Handle handle, FileInfoBlock* fib) override;
  bool Info(Handle handle, InfoData* info) override;
  Handle Parent(Handle handle) override;
  // Always 0: the volume is write-protected.
  Handle CreateDir(Handle dir, std::string_view name) override;
  bool WriteProtected() const override { return true; }
  ObjectKey KeyOf(Handle handle) override;

  AmigaVolume& volume() { return volume_; }
  // The header a handle names (a file's, to read its data). The reference is good until
  // the next call that makes a handle (Locate, LocateDelivered, Parent): copy it first.
  const AmigaEntry& EntryOf(Handle handle) { return At(handle).entry; }

 private:
  enum class WalkState : unsigned char { Idle, Walking, Ended };

  struct Record {
    bool in_use = false;
    AmigaEntry entry;  // the object: never a hard link, which is followed to its object
    // Steps from the object up to the root through the parent pointers; -1 until counted.
    int depth = -1;
    WalkState walk = WalkState::Idle;
    AmigaCursor cursor;
    bool has_delivered = false;
    AmigaEntry delivered;  // what the last ExNext delivered
  };

  Handle NewRecord(const AmigaEntry& entry);
  Record& At(Handle handle) { return records_[handle - 1]; }
  // The object of one component of a name in dir, hard and soft links followed; false when
  // there is none. hops counts the soft links followed so far, to end a loop of them.
  bool Step(AmigaEntry& dir, std::string_view component, int& hops);
  // Follows the soft link entry found in dir to its object.
  bool FollowSoftLink(const AmigaEntry& link, AmigaEntry& dir, int& hops);
  bool Walk(AmigaEntry& at, const std::vector<std::string_view>& components, int& hops);
  bool Climb(AmigaEntry& at);
  // The steps from entry up to the root; -1 when the parent pointers never reach it.
  int DepthOf(const AmigaEntry& entry);
  void EndWalk(Record& dir);
  static void FillFib(FileInfoBlock* fib, const AmigaEntry& entry, LONG type,
                      std::int64_t data_blocks);
  std::int64_t DataBlocks(const AmigaEntry& entry) const;

  AmigaVolume& volume_;
  std::vector<Record> records_;
  std::vector<Handle> free_records_;
  std::unordered_set<std::uint32_t> walk_chain_;  // directories being walked right now
};
