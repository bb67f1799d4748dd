// The listing of the device table's names, for the command that shows them.
#include <algorithm>

#include "host/linux/linux_platform.h"

namespace {

DeviceListing::Kind KindOf(const DeviceTable& devices, int index) {
  const DeviceEntry& entry = devices.at(index);
  if (entry.volume == index) return DeviceListing::Kind::Volume;
  return entry.assign ? DeviceListing::Kind::Assign : DeviceListing::Kind::OtherName;
}

}  // namespace

DeviceTableListing LinuxPlatform::ListDevices() {
  // Every image is read, so that every name it gives is listed, with its problems.
  std::vector<std::string> image_problems;
  devices_.ReachAll(image_problems);
  for (std::string& problem : image_problems) table_problems_.push_back(std::move(problem));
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
      name.image = entry.image >= 0;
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
  // Volumes, then their other names, then the assigns, each in the table's order: the
  // names of an image come into the table when it is read, after the lines' own.
  std::stable_sort(listing.names.begin(), listing.names.end(),
                   [](const DeviceListing& a, const DeviceListing& b) { return a.kind < b.kind; });
  return listing;
}
