/*
 * Tries the formats in order and stops at the first that gives a reader or claims the partition,
 * so no later format is offered a damaged volume.
 */
#include "host/images/volume_reader.h"

#include <utility>

std::unique_ptr<VolumeReader> OpenVolume(const std::vector<VolumeOpener>& formats,
                                         ImageSource& image, const AmigaPartition& partition,
                                         std::string& problem) {
  problem = "no volume format is known";
  for (VolumeOpener open : formats) {
    VolumeOpening opening = open(image, partition);
    problem = opening.problem;
    if (opening.reader != nullptr || opening.of_format) return std::move(opening.reader);
  }
  return nullptr;
}
