// A host folder as an emulator shows it to the Amiga: the walk leaves out the emulator's
// own files and delivers every entry under its Amiga name, and a name is looked up by the
// Amiga names of a directory's entries.
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "host/amiga/names.h"
#include "host/folders/host_folder_fs.h"
#include "host/sys/dir_calls.h"
#include "host/sys/dir_entries.h"
#include "host/sys/fd_io.h"

namespace {

// Far more than the records of the largest folder an emulator writes; a larger file is no
// database of its.
constexpr std::size_t MaxDatabaseBytes = 16 * 1024 * 1024;

}  // namespace

std::vector<UaeDatabaseRecord> ReadUaeDatabaseAt(int dir_fd) {
  int error = 0;
  int fd = OpenRegularFile(dir_fd, std::string(UaeDatabaseName).c_str(), error);
  if (fd < 0) return {};
  std::string bytes;
  ReadOutcome outcome = ReadWhole(fd, MaxDatabaseBytes, bytes, error);
  close(fd);
  if (outcome != ReadOutcome::Whole) return {};
  return ReadUaeDatabase(bytes);
}

bool HostFolderFileSystem::ShowsEntry(DirReader& reader, const char* host_name) {
  std::string amiga_name;
  if (!AmigaNameOf(view_, host_name, reader.records, amiga_name)) return false;
  reader.shown.assign(amiga_name.begin(), amiga_name.end());
  reader.shown.push_back('\0');
  return true;
}

void HostFolderFileSystem::ShowDelivered(Record& dir, DirReader& reader, FileInfoBlock* fib) {
  dir.next_shown = reader.shown.data();
  dir.next_shown_length = reader.shown.size() - 1;
  const std::size_t length = std::min<std::size_t>(dir.next_shown_length, NAME_MAX);
  std::memcpy(fib->fib_FileName, dir.next_shown, length);
  fib->fib_FileName[length] = '\0';
}

bool HostFolderFileSystem::FindShownName(int dir_fd, const std::string& component,
                                         std::string& actual, bool& variant, int& error) {
  const std::vector<UaeDatabaseRecord> records = ReadUaeDatabaseAt(dir_fd);
  bool readable = false;
  int fd = OpenDirectoryAt(dir_fd, ".", 0, readable, error);
  if (fd < 0) return false;
  // A name typed on a UTF-8 terminal reaches the entry whose Amiga name it spells.
  std::string typed_latin1;
  const bool typed_utf8 = Utf8ToLatin1(component, typed_latin1) && typed_latin1 != component;
  auto same = [&](const std::string& amiga_name, auto compare) {
    return compare(amiga_name, component) || (typed_utf8 && compare(amiga_name, typed_latin1));
  };
  auto exactly = [](std::string_view a, std::string_view b) { return a == b; };
  auto in_any_case = [](std::string_view a, std::string_view b) {
    return SameNameIgnoringCase(a, b);
  };
  bool found = false;
  std::string amiga_name;
  ForEachDirEntry(fd, shared_.scratch.get(), HostObjects::ScratchSize,
                  [&](std::string_view name, unsigned char) {
                    if (!AmigaNameOf(view_, name, records, amiga_name)) return true;
                    if (same(amiga_name, exactly)) {
                      actual = name;
                      found = true;
                      variant = false;
                      return false;
                    }
                    if (!found && same(amiga_name, in_any_case)) {
                      actual = name;
                      found = true;
                      variant = true;
                    }
                    return true;
                  });
  close(fd);
  error = 0;
  return found;
}
