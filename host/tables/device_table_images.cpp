// The disk images of a device table, read when one of their names is first needed: a run
// that names none of them reads none of them.
#include <algorithm>
#include <tuple>

#include "host/tables/device_table.h"

// The read flag is set before anything else, so an image is probed at most once and its problems
// are reported once. On success the image's volume gets the index of its first usable partition.
// When none is usable the image is marked failed, and its names and the assigns into it are
// withdrawn.
void DeviceTable::ReadImage(TableImage& image, std::vector<LineProblem>& problems) {
  if (image.read) return;
  image.read = true;
  // A probe already kept from reading the table is used as it is. With neither a probe nor a
  // reader, the empty probe below has no partitions, so the image fails.
  if (!image.probe && read_image_) image.probe = read_image_(at(image.volume).root);
  if (!image.probe) image.probe = ImageProbe{};
  const ImageProbe& probe = *image.probe;
  for (const std::string& problem : probe.problems)
    problems.push_back({image.line, image.config_line, image.where + problem});
  for (std::size_t i = 0; i < probe.partitions.size(); ++i) {
    if (probe.partitions[i].usable) {
      entries_[static_cast<std::size_t>(image.volume)].partition = static_cast<int>(i);
      return;
    }
  }
  image.failed = true;
  for (const ImageAssign& assign : image.assigns)
    problems.push_back({assign.line, 0, assign.problem});
  // The line's names and the assigns into it lead nowhere now, as if they had been
  // rejected when the table was read.
  for (std::size_t i = 0; i < entries_.size(); ++i) {
    // A volume entry holds its own index here and an alias or assign holds its volume's, so this
    // one test finds them all.
    if (entries_[i].volume != image.volume) continue;
    auto named = by_name_.find(entries_[i].name);
    // Only the name is dropped, and only if it still leads to this entry. The entry itself stays,
    // because other entries and images refer to entries by index.
    if (named != by_name_.end() && named->second == static_cast<int>(i)) by_name_.erase(named);
  }
  for (const ImageAssign& assign : image.assigns) {
    if (!assign.builtin) continue;
    int index = static_cast<int>(entries_.size());
    DeviceEntry builtin = *assign.builtin;
    builtin.volume = index;
    entries_.push_back(builtin);
    by_name_[builtin.name] = index;
  }
}

void DeviceTable::NamePartitions(const TableImage& image) {
  if (image.failed) return;
  // An empty name counts as taken, so a partition without a name is passed over. The names of
  // lines count even after their entries are gone from by_name_.
  auto taken = [this](const std::string& name) {
    return name.empty() || line_names_.count(name) != 0 || IndexOf(name) >= 0;
  };
  const std::vector<ImagePartitionNames>& partitions = image.probe->partitions;
  for (std::size_t i = 0; i < partitions.size(); ++i) {
    if (!partitions[i].usable) continue;
    // This is a copy because Add may move the entries while the loop still needs the line's
    // volume.
    const DeviceEntry line_volume = at(image.volume);
    int volume = image.volume;
    if (static_cast<int>(i) != line_volume.partition) {
      // A partition of its own: a volume under the first of its names that is free.
      const std::string& name =
          !taken(partitions[i].drive_name) ? partitions[i].drive_name : partitions[i].volume_name;
      // Here both names are taken, and the partition gets no entry. If a line has DH3, partition
      // {"DH3", "Data"} passes this test as Data.
      if (taken(name)) continue;
      DeviceEntry entry = line_volume;
      entry.name = name;
      // size() is the index that Add is about to give the entry, which makes it its own volume.
      entry.volume = size();
      entry.partition = static_cast<int>(i);
      volume = Add(entry);
    }
    // The name just used for a new volume is now taken, so only the other one becomes an alias.
    // The line's own partition can gain both, as Img gains DH1 and System.
    for (const std::string* name : {&partitions[i].drive_name, &partitions[i].volume_name}) {
      if (taken(*name)) continue;
      DeviceEntry alias;
      alias.name = *name;
      alias.volume = volume;
      alias.origin = line_volume.origin;
      Add(alias);
    }
  }
}

bool DeviceTable::NameNextImage(std::vector<LineProblem>& problems) {
  if (named_images_ == images_.size()) return false;
  TableImage& image = images_[named_images_];
  // An image that Reach read earlier is not probed again, but its partitions still get their names
  // here, in line order.
  ReadImage(image, problems);
  NamePartitions(image);
  ++named_images_;
  return true;
}

const DeviceEntry* DeviceTable::Reach(std::string_view name, std::vector<std::string>& problems) {
  std::vector<LineProblem> found;
  int index = IndexOf(name);
  // A name that a line gives is never a partition's, even when the line was rejected.
  bool line_name = index < 0 && line_names_.count(name) != 0;
  while (index < 0 && !line_name && NameNextImage(found)) index = IndexOf(name);
  if (index >= 0) {
    int image = at(at(index).volume).image;
    if (image >= 0 && !images_[static_cast<std::size_t>(image)].read) {
      ReadImage(images_[static_cast<std::size_t>(image)], found);
      // Reading may have erased the name or put a built-in back under it at a new index, so the
      // old index cannot be kept.
      index = IndexOf(name);
    }
  }
  // Images may be read out of line order, so their problems are sorted by line. The stable sort
  // keeps those of one line in the order they were found.
  std::stable_sort(found.begin(), found.end(), [](const LineProblem& a, const LineProblem& b) {
    return std::tie(a.line, a.config_line) < std::tie(b.line, b.config_line);
  });
  for (LineProblem& problem : found) problems.push_back(std::move(problem.text));
  return index >= 0 ? &at(index) : nullptr;
}

void DeviceTable::ReachAll(std::vector<std::string>& problems) {
  std::vector<LineProblem> found;
  while (NameNextImage(found)) {
  }
  for (TableImage& image : images_)
    if (!image.read) ReadImage(image, found);
  std::stable_sort(found.begin(), found.end(), [](const LineProblem& a, const LineProblem& b) {
    return std::tie(a.line, a.config_line) < std::tie(b.line, b.config_line);
  });
  for (LineProblem& problem : found) problems.push_back(std::move(problem.text));
}

std::string DeviceTable::ImagePlace(const std::string& root) const {
  for (const TableImage& image : images_)
    if (image.read && at(image.volume).root == root) return image.where;
  return "";
}
