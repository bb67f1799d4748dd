// A host folder as an emulator shows it to the Amiga: the walk leaves out the emulator's
// own files and delivers every entry under its Amiga name, and a name is looked up by the
// Amiga names of a directory's entries.
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "host/amiga/names.h"
#include "host/break_signal.h"
#include "host/folders/host_folder_fs.h"
#include "host/sys/dir_calls.h"
#include "host/sys/dir_entries.h"
#include "host/sys/fd_io.h"

namespace {

// Far more than the records of the largest folder an emulator writes; a larger file is no
// database of its.
constexpr std::size_t MaxDatabaseBytes = 16 * 1024 * 1024;
// A metadata file holds a line of flags, a date and a comment of at most 79 characters.
constexpr std::size_t MaxUaemBytes = 4096;

const UaeDatabaseRecord* RecordOf(const std::vector<UaeDatabaseRecord>& records,
                                  std::string_view host_name) {
  for (const UaeDatabaseRecord& record : records)
    if (record.host_name == host_name) return &record;
  return nullptr;
}

// The metadata of FS-UAE for the entry host_name of the directory dir_fd; false when it has
// no metadata file that can be read.
bool ReadUaemAt(int dir_fd, const std::string& host_name, UaemMetadata& metadata) {
  int error = 0;
  int fd = OpenRegularFile(dir_fd, (host_name + ".uaem").c_str(), error);
  if (fd < 0) return false;
  std::string text;
  ReadOutcome outcome = ReadWhole(fd, MaxUaemBytes, text, error);
  close(fd);
  if (outcome != ReadOutcome::Whole) return false;
  metadata = ReadUaemFile(text);
  return true;
}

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

void HostFolderFileSystem::ListShownEntries(Record& dir, DirReader& reader) {
  reader.shown.clear();
  reader.next_shown = 0;
  if (!dir.readable) return;
  const std::vector<UaeDatabaseRecord> records = ReadUaeDatabaseAt(dir.fd);
  std::string amiga_name;
  std::vector<std::string> metadata_files;  // FS-UAE's, by the names they are for
  char* scratch = shared_.scratch.get();
  for (DirRead read = DirRead::More; read == DirRead::More;) {
    CheckBreak();
    std::size_t used = 0;
    int error = 0;
    read = ReadDirEntries(dir.fd, scratch, HostObjects::ScratchSize, HostObjects::ScratchSize, used,
                          error);
    DirEntry entry;
    for (std::size_t pos = 0; NextDirEntry(scratch, used, pos, entry);) {
      std::string_view name = entry.name;
      if (AmigaNameOf(view_, name, records, amiga_name)) {
        reader.shown.push_back({entry.name, amiga_name, entry.ino, entry.type, 0, {}});
      } else if (view_ == FolderView::FsUae && IsEmulatorFile(view_, name) && name.size() > 5 &&
                 name.substr(name.size() - 5) == ".uaem") {
        metadata_files.emplace_back(name.substr(0, name.size() - 5));
      }
    }
  }
  reader.at_end = true;  // nothing of the listing is left to read when the walk gives fd up
  // FS-UAE lists a folder sorted by the bytes of its host names; UAE as the host gives it.
  if (view_ == FolderView::FsUae) {
    std::sort(reader.shown.begin(), reader.shown.end(),
              [](const auto& a, const auto& b) { return a.host_name < b.host_name; });
  }
  std::sort(metadata_files.begin(), metadata_files.end());
  for (DirReader::ShownEntry& entry : reader.shown) {
    UaemMetadata metadata;
    if (const UaeDatabaseRecord* record = RecordOf(records, entry.host_name)) {
      entry.protection = record->protection;
      entry.comment = record->comment;
    } else if (std::binary_search(metadata_files.begin(), metadata_files.end(), entry.host_name) &&
               ReadUaemAt(dir.fd, entry.host_name, metadata)) {
      entry.protection = metadata.protection;
      entry.comment = std::move(metadata.comment);
    }
  }
}

void HostFolderFileSystem::ReadMetadata(int dir_fd, const std::string& host_name, Record& record) {
  const std::vector<UaeDatabaseRecord> records = ReadUaeDatabaseAt(dir_fd);
  UaemMetadata metadata;
  if (const UaeDatabaseRecord* found = RecordOf(records, host_name)) {
    metadata.protection = found->protection;
    metadata.comment = found->comment;
  } else if (view_ != FolderView::FsUae || !ReadUaemAt(dir_fd, host_name, metadata)) {
    return;
  }
  record.SetMetadata(metadata.protection, metadata.comment);
}

const HostFolderFileSystem::DirReader::ShownEntry* HostFolderFileSystem::LastShown(
    const Record& dir) {
  if (dir.reader == 0) return nullptr;
  const DirReader& reader = readers_[dir.reader];
  return reader.next_shown > 0 ? &reader.shown[reader.next_shown - 1] : nullptr;
}

bool HostFolderFileSystem::NextShown(Record& dir, DirReader& reader, FileInfoBlock* fib) {
  while (reader.next_shown < reader.shown.size()) {
    const DirReader::ShownEntry& entry = reader.shown[reader.next_shown++];
    ObjectStat st;
    st.ino = entry.ino;
    LONG type = ClassifyWalkEntry(dir, entry.host_name.c_str(), entry.d_type, st);
    if (type == 0) continue;  // gone meanwhile
    Deliver(dir, fib, entry.host_name.c_str(), entry.host_name.size(), type, st);
    dir.next_shown = entry.amiga_name.c_str();
    dir.next_shown_length = entry.amiga_name.size();
    const std::size_t length = std::min<std::size_t>(dir.next_shown_length, NAME_MAX);
    std::memcpy(fib->fib_FileName, dir.next_shown, length);
    fib->fib_FileName[length] = '\0';
    fib->fib_Protection = static_cast<LONG>(entry.protection);
    CopyComment(fib->fib_Comment, entry.comment);
    return true;
  }
  return false;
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
