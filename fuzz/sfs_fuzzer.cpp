// Fuzzes the SFS reader: the input is the bytes of an image, whose every SFS volume is read
// and walked as fuzz/volume_walk.h says.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/volume_walk.h"
#include "host/images/image_source.h"
#include "host/images/sfs/sfs_volume.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto image = ImageSource::FromBytes(std::string(reinterpret_cast<const char*>(data), size));
  brix_fuzz::WalkVolumes(*image, &SfsVolume::Try, 100);
  return 0;
}
