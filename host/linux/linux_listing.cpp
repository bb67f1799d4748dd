// The listing of the device table's names, for the command that shows them.
#include "host/linux/linux_platform.h"

namespace {

DeviceListing::Kind KindOf(const DeviceTable& devices, int index) {
  const DeviceEntry& entry = devices.at(index);
  if (entry.volume == index) return DeviceListing::Kind::Volume;
  return entry.assign ? DeviceListing::Kind::Assign : DeviceListing::Kind::OtherName;
}

}  // namespace

DeviceTableListing LinuxPlatform::ListDevices() {
  DeviceTableListing listing;
  listing.table_file = table_file_;
  listing.problems = table_problems_;
  for (int i = 0; i < devices_.size(); ++i) {
    const DeviceEntry& entry = devices_.at(i);
    DeviceListing name;
    name.kind = KindOf(devices_, i);
    name.name = entry.name;
    name.origin = entry.origin;
    if (name.kind == DeviceListing::Kind::Volume) {
      name.host_path = entry.root;
      name.image = entry.partition >= 0;
      if (const AmigaPartition* partition = images_.Partition(entry.root, entry.partition)) {
        name.partition = partition->drive_name;
        name.dos_type = partition->dos_type;
      }
    } else {
      name.volume = devices_.at(entry.volume).name;
      name.directory = devices_.Rest(entry);
    }
    listing.names.push_back(std::move(name));
  }
  return listing;
}
