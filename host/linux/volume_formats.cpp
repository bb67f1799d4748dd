#include "host/linux/volume_formats.h"

#include "host/images/ffs/ffs_volume.h"
#include "host/images/pfs3/pfs3_volume.h"
#include "host/images/sfs/sfs_volume.h"

std::vector<VolumeOpener> VolumeFormats() {
  // The last format tried gives the problem of a partition that no format takes.
  return {&Pfs3Volume::Try, &SfsVolume::Try, &FfsVolume::Try};
}
