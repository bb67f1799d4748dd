// Names: an Amiga-style name leads through the device table to the file system of its
// volume; every other name is a host name, relative to the current directory.
#include <cstring>
#include <string_view>

#include "host/linux/linux_platform.h"
#include "host/typed_names.h"

namespace {

HostFolderFileSystem* AsHostFolder(FileSystem* fs) {
  return dynamic_cast<HostFolderFileSystem*>(fs);
}

}  // namespace

bool LinuxPlatform::IsHostName(const char* name, NameUse use) {
  const char* slash = std::strchr(name, '/');
  std::size_t first_length =
      slash != nullptr ? static_cast<std::size_t>(slash - name) : std::strlen(name);
  if (std::memchr(name, ':', first_length) == nullptr) return true;
  // Host entries may have ":" in their names; one of exactly that name in the current
  // directory makes a name the user typed a host name. The names the command forms itself
  // never do, so that an entry planted there cannot stand in for one of them.
  if (use != NameUse::Lock || !IsTypedName(name)) return false;
  if (first_length > NAME_MAX) return false;
  LockTable::Entry current = CurrentEntry();
  HostFolderFileSystem* folder = AsHostFolder(current.fs);
  if (folder == nullptr) return false;  // no name on an image holds a ":"
  char first[NAME_MAX + 1];
  std::memcpy(first, name, first_length);
  first[first_length] = '\0';
  return folder->HasEntry(current.handle, first);
}

bool LinuxPlatform::TargetOf(const char* name, NameUse use, NameTarget& target) {
  if (IsHostName(name, use)) {
    LockTable::Entry current = name[0] == '/' ? LockTable::Entry{host_.get(), 0} : CurrentEntry();
    target.fs = current.fs;
    target.folder = AsHostFolder(current.fs);
    target.from = current.handle;
    target.host_path = target.folder != nullptr;
    // On an image a relative name is read as AmigaDOS reads the part after a ":".
    if (!target.host_path) target.components = SplitComponents(name);
    return true;
  }
  std::string_view text = name;
  std::size_t colon = text.find(':');
  const DeviceEntry* entry = Device(text.substr(0, colon));
  if (entry == nullptr) {
    io_err_ = ERROR_DEVICE_NOT_MOUNTED;
    io_err_.detail = tables_read_;
    return false;
  }
  // A disk image that could not be served has no file system.
  FileSystem* fs = VolumeFileSystem(entry->volume);
  if (fs == nullptr) {
    io_err_ = ERROR_NOT_A_DOS_DISK;
    return false;
  }
  target.fs = fs;
  target.folder = AsHostFolder(fs);
  target.from = 0;
  target.assign_rest = devices_.Rest(*entry);
  target.components = SplitComponents(target.assign_rest);
  std::vector<std::string_view> own = SplitComponents(text.substr(colon + 1));
  target.components.insert(target.components.end(), own.begin(), own.end());
  return true;
}

bool LinuxPlatform::HostPlaceOf(const char* name, NameUse use, HostPlace& place) {
  NameTarget target;
  return TargetOf(name, use, target) && PlaceOf(target, name, use, place);
}

bool LinuxPlatform::PlaceOf(const NameTarget& target, const char* name, NameUse use,
                            HostPlace& place) {
  if (target.folder == nullptr) {
    io_err_ = ERROR_OBJECT_WRONG_TYPE;
    return false;
  }
  if (target.host_path) {
    place = target.folder->PlaceHostPath(target.from, name);
    return true;
  }
  // The names the command forms never lead out of their volume through a link: a file to
  // read is refused then; a directory to make, or the module, may still lie where a link
  // of this user's or root's leads, as a sysop points a board to another disk.
  const LinksOut read_rule = LinksOut::Refused, made_rule = LinksOut::OwnersOnly;
  const LinksOut* beneath = use == NameUse::Formed ? &read_rule
                            : use == NameUse::Lock ? nullptr
                                                   : &made_rule;
  if (target.folder->Place(target.from, target.components, place, use == NameUse::Create, beneath))
    return true;
  TakeFault(*target.folder);
  return false;
}

bool LinuxPlatform::IsInLibs(std::string_view device, FileSystem& fs, FileSystem::Handle dir) {
  // Copies: reaching a name may add entries to the table.
  const DeviceEntry* found = Device("LIBS");
  if (found == nullptr) return false;
  const DeviceEntry libs_entry = *found;
  found = Device(device);
  if (found == nullptr) return false;
  const DeviceEntry own_entry = *found;
  const DeviceEntry* libs = &libs_entry;
  const DeviceEntry* entry = &own_entry;
  // An assign whose directory is that of LIBS: or one inside it; for a volume LIBS: that
  // is every assign into the volume.
  if (entry->volume == libs->volume) {
    const std::string own_rest = devices_.Rest(*entry);
    const std::string libs_rest = devices_.Rest(*libs);
    std::vector<std::string_view> own = SplitComponents(own_rest);
    std::vector<std::string_view> of_libs = SplitComponents(libs_rest);
    bool inside = own.size() >= of_libs.size();
    for (std::size_t i = 0; inside && i < of_libs.size(); ++i)
      inside = SameNameIgnoringCase(own[i], of_libs[i]);
    if (inside) return true;
  }
  // The LIBS: folder by another name: another volume on it, or a symbolic link to it.
  NameTarget folder;
  if (!TargetOf("LIBS:", NameUse::Formed, folder)) return false;
  FileSystem::Handle libs_dir = folder.fs->Locate(0, folder.components);
  if (libs_dir == 0) return false;
  bool same = folder.fs->KeyOf(libs_dir) == fs.KeyOf(dir);
  folder.fs->Release(libs_dir);
  return same;
}
