// The walk of one SFS directory: its object containers from the first along their next
// pointers, and in each container its objects from the last to the first, as the handler's
// ExNext gives them. A container that is damaged, seen before, or not the directory's own
// ends the walk.
#pragma once

#include <cstdint>
#include <vector>

#include "host/images/chain_guards.h"
#include "host/images/sfs/sfs_blocks.h"
#include "host/images/volume_reader.h"

namespace amiga_sfs {

class DirectoryCursor : public EntryCursor {
 public:
  // The directory with id dir_id and object node dir_node whose first container is
  // first_container; hidden objects are given only when with_hidden.
  DirectoryCursor(BlockReader& blocks, std::uint64_t dir_id, std::uint32_t dir_node,
                  std::uint32_t first_container, bool with_hidden)
      : blocks_(blocks),
        dir_id_(dir_id),
        dir_node_(dir_node),
        next_container_(first_container),
        with_hidden_(with_hidden) {}

  bool Next(VolumeEntry& entry) override;

 private:
  // Reads the next container of the chain; false at its end or where it is damaged.
  bool LoadContainer();

  BlockReader& blocks_;
  std::uint64_t dir_id_;
  std::uint32_t dir_node_;
  std::uint32_t next_container_;
  bool with_hidden_;
  std::uint64_t container_block_ = 0;
  Block container_;
  std::vector<std::uint32_t> pending_;  // offsets still to give, the last to give first
  KeySet seen_;                         // the containers of this walk so far
};

}  // namespace amiga_sfs
