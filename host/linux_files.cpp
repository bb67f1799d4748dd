// Buffered reading of files, and Execute with its one built-in command, Type.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string_view>

#include "host/amiga_pattern.h"
#include "host/break_signal.h"
#include "host/linux_io.h"
#include "host/linux_platform.h"

namespace {

constexpr std::size_t FileBufferSize = 4096;

bool LessIgnoringCase(const std::string& a, const std::string& b) {
  auto lower = [](unsigned char c) { return c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c; };
  for (std::size_t i = 0; i < a.size() && i < b.size(); ++i)
    if (lower(a[i]) != lower(b[i])) return lower(a[i]) < lower(b[i]);
  return a.size() != b.size() ? a.size() < b.size() : a < b;
}

// Splits at blanks, tabs and newlines; runs of them give no empty words. There is no quoting, so a
// name with a space in it becomes two words.
std::vector<std::string> Words(std::string_view line) {
  std::vector<std::string> words;
  std::size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t' || line[i] == '\n')) ++i;
    std::size_t start = i;
    while (i < line.size() && line[i] != ' ' && line[i] != '\t' && line[i] != '\n') ++i;
    if (i > start) words.emplace_back(line.substr(start, i - start));
  }
  return words;
}

// How the copy of one file into another ended.
enum class CopyResult { Done, ReadFailed, WriteFailed };

// Copies the rest of in to out; a pending Ctrl-C ends the run between two reads.
CopyResult CopyFile(int in, int out) {
  char buffer[16384];
  for (;;) {
    CheckBreak();
    ssize_t got = read(in, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got == 0) return CopyResult::Done;
    if (got < 0) return CopyResult::ReadFailed;
    if (!WriteAll(out, buffer, static_cast<std::size_t>(got))) return CopyResult::WriteFailed;
  }
}

}  // namespace

// A handle is the record's index plus one, which keeps 0 free to mean failure. Closed and
// out-of-range handles give null.
LinuxPlatform::FileRecord* LinuxPlatform::File(BPTR file) {
  if (file == 0 || file > files_.size()) return nullptr;
  FileRecord& record = files_[file - 1];
  return record.in_use ? &record : nullptr;
}

BPTR LinuxPlatform::Open(const char* name, LONG mode) {
  if (name == nullptr || mode != MODE_OLDFILE) return 0;
  HostPlace place;
  if (!HostPlaceOf(name, NameUse::Formed, place)) return 0;
  int fd = OpenRegularFile(place.dir_fd(), place.leaf().c_str());
  if (fd < 0) return 0;
  std::size_t index = 0;
  while (index < files_.size() && files_[index].in_use) ++index;
  if (index == files_.size()) files_.emplace_back();
  FileRecord& record = files_[index];
  record = FileRecord{};
  record.in_use = true;
  record.fd = fd;
  record.buffer.resize(FileBufferSize);
  return static_cast<BPTR>(index + 1);
}

bool LinuxPlatform::Refill(FileRecord& file) {
  if (file.at_end) return false;
  CheckBreak();
  ssize_t got;
  do {
    got = read(file.fd, file.buffer.data(), file.buffer.size());
  } while (got < 0 && errno == EINTR);
  if (got <= 0) {
    file.at_end = true;
    return false;
  }
  file.pos = 0;
  file.length = static_cast<std::size_t>(got);
  return true;
}

// Copies across buffer refills and returns the number of complete blocks. With blocks of 4 bytes,
// 3 wanted and 10 bytes left, all 10 are copied and consumed, but the result is 2.
LONG LinuxPlatform::FRead(BPTR handle, void* block, ULONG block_length, ULONG number) {
  FileRecord* file = File(handle);
  if (file == nullptr || block_length == 0) return 0;
  std::size_t wanted = static_cast<std::size_t>(block_length) * number;
  auto* out = static_cast<char*>(block);
  std::size_t copied = 0;
  while (copied < wanted) {
    if (file->pos >= file->length && !Refill(*file)) break;
    std::size_t part = std::min(wanted - copied, file->length - file->pos);
    std::memcpy(out + copied, file->buffer.data() + file->pos, part);
    file->pos += part;
    copied += part;
  }
  return static_cast<LONG>(copied / block_length);
}

// Keeps one byte for the terminator and keeps the newline. With length 4, "abcdef\n" comes back as
// "abc", "def" and "\n" in three calls. Null means that nothing was taken: at the end of the file,
// or with length 1, which has room for the terminator only.
char* LinuxPlatform::FGets(BPTR handle, char* buffer, ULONG length) {
  FileRecord* file = File(handle);
  if (file == nullptr || buffer == nullptr || length == 0) return nullptr;
  ULONG taken = 0;
  while (taken + 1 < length) {
    if (file->pos >= file->length && !Refill(*file)) break;
    char c = file->buffer[file->pos++];
    buffer[taken++] = c;
    if (c == '\n') break;
  }
  buffer[taken] = '\0';
  return taken > 0 ? buffer : nullptr;
}

LONG LinuxPlatform::Close(BPTR handle) {
  FileRecord* file = File(handle);
  if (file == nullptr) return DOSFALSE;
  close(file->fd);
  *file = FileRecord{};
  return DOSTRUE;
}

LONG LinuxPlatform::Execute(const char* command, BPTR /*input*/, BPTR /*output*/) {
  // No host shell is ever started: the one command known is "Type PATTERN > FILE".
  if (command == nullptr) return RETURN_FAIL;
  std::string_view line = command;
  std::size_t arrow = line.find('>');
  if (arrow == std::string_view::npos) return RETURN_FAIL;
  // The line is cut at the first ">": "Type BBS:lists/#? > out" gives the words "Type" and
  // "BBS:lists/#?" and the target "out". A second ">" ends up among the target's words and makes
  // the command fail.
  std::vector<std::string> words = Words(line.substr(0, arrow));
  std::vector<std::string> target = Words(line.substr(arrow + 1));
  if (words.size() != 2 || target.size() != 1 || !SameNameIgnoringCase(words[0], "type"))
    return RETURN_FAIL;
  return TypeFiles(words[1], target[0]);
}

LONG LinuxPlatform::TypeFiles(const std::string& pattern, const std::string& output) {
  // The pattern stands only in the last component; what comes before names a directory.
  std::size_t cut = pattern.find_last_of("/:");
  std::string folder = cut == std::string::npos ? "" : pattern.substr(0, cut + 1);
  std::string leaf = cut == std::string::npos ? pattern : pattern.substr(cut + 1);

  int dir = OpenTypeFolder(folder);
  std::vector<TypeInput> inputs;
  bool ok = dir >= 0 && ListTypeInputs(dir, leaf, inputs);
  int out = OpenTypeOutput(output, inputs);
  if (out < 0) {
    if (dir >= 0) close(dir);
    return RETURN_FAIL;
  }
  ok = ok && !inputs.empty();
  struct stat out_st {};
  fstat(out, &out_st);
  for (const TypeInput& input : inputs) {
    int in = OpenRegularFile(dir, input.name.c_str());
    if (in < 0) {
      ok = false;
      continue;
    }
    struct stat in_st {};
    if (fstat(in, &in_st) == 0 && in_st.st_dev == out_st.st_dev && in_st.st_ino == out_st.st_ino) {
      close(in);  // never copy the output into itself, should a list be replaced meanwhile
      continue;
    }
    CopyResult copied = CopyFile(in, out);
    close(in);
    if (copied != CopyResult::Done) ok = false;
    if (copied == CopyResult::WriteFailed) break;  // the output takes no more
  }
  if (dir >= 0) close(dir);
  close(out);
  return ok ? RETURN_OK : RETURN_FAIL;
}

int LinuxPlatform::OpenTypeFolder(const std::string& folder) {
  HostPlace place;
  if (!HostPlaceOf(folder.c_str(), NameUse::Formed, place)) return -1;
  int dir = openat(place.dir_fd(), place.leaf().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  return dir;
}

bool LinuxPlatform::ListTypeInputs(int dir, const std::string& leaf,
                                   std::vector<TypeInput>& inputs) {
  std::vector<std::string> names;
  ForEachDirEntry(dir, host_objects_->scratch.get(), HostObjects::ScratchSize,
                  [&](std::string_view name, unsigned char) {
                    bool wanted = IsAmigaPattern(leaf) ? MatchAmigaPattern(leaf, name)
                                                       : SameNameIgnoringCase(leaf, name);
                    if (wanted) names.emplace_back(name);
                    return true;
                  });
  std::sort(names.begin(), names.end(), LessIgnoringCase);
  bool all_readable = true;
  for (std::string& name : names) {
    // Looked at as the file will be opened: through a symbolic link.
    struct stat st {};
    bool found = fstatat(dir, name.c_str(), &st, 0) == 0;
    if (found && S_ISDIR(st.st_mode)) continue;  // a folder is no list
    if (!found || !S_ISREG(st.st_mode)) {
      all_readable = false;  // nor is a FIFO ever read: it could block the run
      continue;
    }
    inputs.push_back({std::move(name), st.st_dev, st.st_ino});
  }
  return all_readable;
}

int LinuxPlatform::OpenTypeOutput(const std::string& output, const std::vector<TypeInput>& inputs) {
  HostPlace place;
  if (!HostPlaceOf(output.c_str(), NameUse::Formed, place)) return -1;
  // Opened without O_TRUNC and emptied only once it is known to be a file of its own: a
  // hard link from it to a board list, or that list itself, would otherwise lose the list.
  // O_NOFOLLOW: a soft link planted in its place is never written through.
  int out = openat(place.dir_fd(), place.leaf().c_str(),
                   O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0666);
  if (out < 0) return -1;
  struct stat st {};
  bool own = fstat(out, &st) == 0 && S_ISREG(st.st_mode) && st.st_nlink == 1;
  for (const TypeInput& input : inputs)
    own = own && !(input.dev == st.st_dev && input.ino == st.st_ino);
  if (!own || ftruncate(out, 0) != 0) {
    close(out);
    return -1;
  }
  return out;
}
