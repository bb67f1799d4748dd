// The volume formats the disk images of a device table are read with, in the order they
// are tried on a partition.
#pragma once

#include <vector>

#include "host/images/volume_reader.h"

std::vector<VolumeOpener> VolumeFormats();
