// The walk that the fuzzers of the disk-image readers share: a volume read as a user of its
// reader would read it, then walked through its file system as the scanner walks it. What a
// reader promises and does not keep aborts the process, which the fuzzer reports.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "host/images/image_source.h"
#include "host/images/volume_reader.h"

namespace brix_fuzz {

// Aborts when condition does not hold.
void Require(bool condition);

// Walks volume depth first: every entry found again by its name, its link followed, its
// parent climbed to, a soft link's target read, a file read whole in one piece and in
// pieces of an odd size, which must give the same bytes; no name is longer than
// longest_name bytes or holds "/" or ":". Then walks it once more through its file system:
// what ExNext delivers is located afresh, locked as delivered and examined, links are not
// entered, and from every directory the climb to the root must end. The figures of Info
// must hold no more used blocks than blocks. hidden names directories of the root that
// its listing leaves out and that are reached by name only; each found is walked too.
void WalkVolume(VolumeReader& volume, std::size_t longest_name,
                const std::vector<std::string>& hidden = {});

// Reads the partitions of image and walks every volume that open gives of them with
// WalkVolume; a partition that gives no volume must say why.
void WalkVolumes(ImageSource& image, VolumeOpener open, std::size_t longest_name,
                 const std::vector<std::string>& hidden = {});

}  // namespace brix_fuzz
