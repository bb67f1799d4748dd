// The file system of one volume of a disk image, read-only, whatever the volume's format.
// Its handles are records of the entries its reader gave; a walk reads each entry once, and
// the Lock and Examine of what ExNext delivered are served from what it read.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "host/amiga/file_system.h"
#include "host/amiga/handle_table.h"
#include "host/images/volume_reader.h"

class ImageFileSystem : public FileSystem {
 public:
  // volume must outlive the file system.
  explicit ImageFileSystem(VolumeReader& volume) : volume_(volume) {}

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
  NameBytes StoredNames() const override { return NameBytes::Latin1; }
  ObjectKey KeyOf(Handle handle) override;

  VolumeReader& volume() { return volume_; }
  // The entry a handle names (a file's, to read its data). The reference is good until the
  // next call that makes a handle (Locate, LocateDelivered, Parent): copy it first.
  const VolumeEntry& EntryOf(Handle handle) { return records_[handle].entry; }

 private:
  enum class WalkState : unsigned char { Idle, Walking, Ended };

  struct Record {
    VolumeEntry entry;  // the object: never a hard link, which is followed to its object
    // Steps from the object up to the root through the parents; -1 until counted.
    int depth = -1;
    WalkState walk = WalkState::Idle;
    std::unique_ptr<EntryCursor> cursor;  // while Walking
    bool has_delivered = false;
    VolumeEntry delivered;  // what the last ExNext delivered

    // Makes the record fresh for its next handle, in part: a walk takes and lets go of a
    // record for every entry it examines, and the two entries are most of its bytes.
    // entry is set whole by NewRecord before anything reads it, and delivered is read
    // only while has_delivered says it holds something.
    void Clear() {
      depth = -1;
      walk = WalkState::Idle;
      cursor.reset();
      has_delivered = false;
    }
  };

  Handle NewRecord(const VolumeEntry& entry);
  // The object of one component of a name in dir, hard and soft links followed; false when
  // there is none. hops counts the soft links followed so far, to end a loop of them.
  bool Step(VolumeEntry& dir, std::string_view component, int& hops);
  // Follows the soft link entry found in dir to its object.
  bool FollowSoftLink(const VolumeEntry& link, VolumeEntry& dir, int& hops);
  // Follows components from at, which then is their object; false when they lead nowhere.
  bool Walk(VolumeEntry& at, const std::vector<std::string_view>& components, int& hops);
  // Moves at to the directory that holds it; false at the root and where that is damaged.
  bool Climb(VolumeEntry& at);
  // The steps from entry up to the root; -1 when the parents never reach it.
  int DepthOf(const VolumeEntry& entry);
  void EndWalk(Record& dir);
  static void FillFib(FileInfoBlock* fib, const VolumeEntry& entry, LONG type);

  VolumeReader& volume_;
  HandleTable<Record, Handle> records_;
  std::unordered_set<std::uint64_t> walk_chain_;  // directories being walked right now
};
