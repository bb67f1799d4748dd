// Fuzzes the PFS3 reader: the input is the bytes of an image, whose every PFS3 volume is
// read and walked as fuzz/volume_walk.h says, its deldir too.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/volume_walk.h"
#include "host/images/image_source.h"
#include "host/images/pfs3/pfs3_volume.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto image = ImageSource::FromBytes(std::string(reinterpret_cast<const char*>(data), size));
  brix_fuzz::WalkVolumes(*image, &Pfs3Volume::Try, 107, {".DELDIR"});
  return 0;
}
