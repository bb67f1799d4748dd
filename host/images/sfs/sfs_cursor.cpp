/*
 * Gives the entries of one directory through two nested steps: Next empties the offsets pending in
 * the current container, then LoadContainer fetches the next container and refills them. The
 * container stays in the cursor because the parsed names point into its bytes until FillEntry
 * copies them.
 */
#include "host/images/sfs/sfs_cursor.h"

#include "host/images/sfs/sfs_objects.h"

namespace amiga_sfs {

namespace {
constexpr std::uint32_t ContainerParent = 12;
constexpr std::uint32_t ContainerNext = 16;
}  // namespace

bool DirectoryCursor::LoadContainer() {
  std::uint32_t block = next_container_;
  // Cleared first, so a failed load leaves no chain to follow. A pointer of 0 ends the walk as
  // well: a mounted volume has its root block there, which fails the id check.
  next_container_ = 0;
  // Every container is a block of its own, so a chain longer than the volume goes round.
  if (seen_.size() >= blocks_.BlockCount() || !seen_.Insert(block)) return false;
  if (!blocks_.ReadChecked(block, ObjectContainerId, container_)) return false;
  if (container_.Long(ContainerParent) != dir_node_) return false;
  container_block_ = block;
  pending_ = ObjectOffsets(container_);
  next_container_ = container_.Long(ContainerNext);
  return true;
}

bool DirectoryCursor::Next(VolumeEntry& entry) {
  for (;;) {
    while (!pending_.empty()) {
      std::uint32_t offset = pending_.back();
      pending_.pop_back();
      StoredObject object;
      // ObjectOffsets does not test pointers against the volume, so an object with a bad one is
      // skipped here and the walk goes on.
      if (!ParseObject(container_, container_block_, offset, blocks_.BlockCount(), object))
        continue;
      if ((object.bits & ObjectHidden) != 0 && !with_hidden_) continue;
      FillEntry(object, dir_id_, blocks_.BlockBytes(), entry);
      return true;
    }
    if (!LoadContainer()) return false;
  }
}

}  // namespace amiga_sfs
