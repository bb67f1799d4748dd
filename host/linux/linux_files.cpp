// Buffered reading of files, and Execute with its one built-in command, Type.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string_view>

#include "host/amiga/amiga_pattern.h"
#include "host/amiga/ascii.h"
#include "host/break_signal.h"
#include "host/faults.h"
#include "host/images/image_fs.h"
#include "host/linux/input_file.h"
#include "host/linux/linux_platform.h"
#include "host/sys/dir_entries.h"
#include "host/sys/fd_io.h"

namespace {

constexpr std::size_t FileBufferSize = 4096;

bool LessIgnoringCase(const std::string& a, const std::string& b) {
  auto lower = [](char c) { return static_cast<unsigned char>(LowerAscii(c)); };
  for (std::size_t i = 0; i < a.size() && i < b.size(); ++i)
    if (lower(a[i]) != lower(b[i])) return lower(a[i]) < lower(b[i]);
  return a.size() != b.size() ? a.size() < b.size() : a < b;
}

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
CopyResult CopyFile(InputFile& in, int out) {
  char buffer[16384];
  for (;;) {
    CheckBreak();
    long got = in.Read(buffer, sizeof buffer);
    if (got == 0) return CopyResult::Done;
    if (got < 0) return CopyResult::ReadFailed;
    if (!WriteAll(out, buffer, static_cast<std::size_t>(got))) return CopyResult::WriteFailed;
  }
}

}  // namespace

LinuxPlatform::FileRecord* LinuxPlatform::File(BPTR file) {
  if (file == 0 || file > files_.size()) return nullptr;
  FileRecord& record = files_[file - 1];
  return record.in_use ? &record : nullptr;
}

std::unique_ptr<InputFile> LinuxPlatform::OpenInput(const char* name) {
  NameTarget target;
  if (!TargetOf(name, NameUse::Formed, target)) return nullptr;
  if (target.folder == nullptr) {
    auto* image = dynamic_cast<ImageFileSystem*>(target.fs);
    if (image == nullptr) {
      io_err_ = ERROR_OBJECT_WRONG_TYPE;
      return nullptr;
    }
    FileSystem::Handle handle = image->Locate(target.from, target.components);
    if (handle == 0) {
      io_err_ = image->Fault();
      return nullptr;
    }
    AmigaEntry file = image->EntryOf(handle);
    image->Release(handle);
    if (file.type == ST_FILE) return InputFile::FromImage(image->volume(), file);
    io_err_ = ERROR_OBJECT_WRONG_TYPE;
    return nullptr;
  }
  HostPlace place;
  if (!PlaceOf(target, name, NameUse::Formed, place)) return nullptr;
  int error = 0;
  int fd = OpenRegularFile(place.dir_fd(), place.leaf().c_str(), error);
  if (fd < 0) io_err_ = error != 0 ? FaultOfErrno(error) : ERROR_OBJECT_WRONG_TYPE;
  return InputFile::FromDescriptor(fd);
}

BPTR LinuxPlatform::Open(const char* name, LONG mode) {
  if (name == nullptr || mode != MODE_OLDFILE) return 0;
  std::unique_ptr<InputFile> input = OpenInput(name);
  if (input == nullptr) return 0;
  std::size_t index = 0;
  while (index < files_.size() && files_[index].in_use) ++index;
  if (index == files_.size()) files_.emplace_back();
  FileRecord& record = files_[index];
  record = FileRecord{};
  record.in_use = true;
  record.input = std::move(input);
  record.buffer.resize(FileBufferSize);
  return static_cast<BPTR>(index + 1);
}

bool LinuxPlatform::Refill(FileRecord& file) {
  if (file.at_end) return false;
  CheckBreak();
  long got = file.input->Read(file.buffer.data(), file.buffer.size());
  if (got <= 0) {
    file.at_end = true;
    return false;
  }
  file.pos = 0;
  file.length = static_cast<std::size_t>(got);
  return true;
}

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
  *file = FileRecord{};
  return DOSTRUE;
}

LONG LinuxPlatform::Execute(const char* command, BPTR /*input*/, BPTR /*output*/) {
  // No host shell is ever started: the one command known is "Type PATTERN > FILE".
  if (command == nullptr) return RETURN_FAIL;
  std::string_view line = command;
  std::size_t arrow = line.find('>');
  if (arrow == std::string_view::npos) return RETURN_FAIL;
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

  TypeFolder source;
  std::vector<TypeInput> inputs;
  bool ok = OpenTypeFolder(folder, source) && ListTypeInputs(source, leaf, inputs);
  int out = OpenTypeOutput(output, inputs);
  if (out < 0) {
    CloseTypeFolder(source);
    return RETURN_FAIL;
  }
  ok = ok && !inputs.empty();
  struct stat out_st {};
  fstat(out, &out_st);
  for (const TypeInput& input : inputs) {
    std::unique_ptr<InputFile> in = OpenTypeInput(source, input);
    if (in == nullptr) {
      ok = false;
      continue;
    }
    dev_t dev = 0;
    ino_t ino = 0;
    if (in->HostIdentity(dev, ino) && dev == out_st.st_dev && ino == out_st.st_ino)
      continue;  // never copy the output into itself, should a list be replaced meanwhile
    CopyResult copied = CopyFile(*in, out);
    if (copied != CopyResult::Done) ok = false;
    if (copied == CopyResult::WriteFailed) break;  // the output takes no more
  }
  CloseTypeFolder(source);
  close(out);
  return ok ? RETURN_OK : RETURN_FAIL;
}

bool LinuxPlatform::OpenTypeFolder(const std::string& folder, TypeFolder& source) {
  NameTarget target;
  if (!TargetOf(folder.c_str(), NameUse::Formed, target)) return false;
  if (target.folder == nullptr) {
    source.image = dynamic_cast<ImageFileSystem*>(target.fs);
    if (source.image == nullptr) return false;
    source.dir = source.image->Locate(target.from, target.components);
    return source.dir != 0;
  }
  HostPlace place;
  if (!PlaceOf(target, folder.c_str(), NameUse::Formed, place)) return false;
  source.fd = openat(place.dir_fd(), place.leaf().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  return source.fd >= 0;
}

void LinuxPlatform::CloseTypeFolder(TypeFolder& source) {
  if (source.fd >= 0) close(source.fd);
  if (source.image != nullptr && source.dir != 0) source.image->Release(source.dir);
  source = TypeFolder{};
}

std::unique_ptr<InputFile> LinuxPlatform::OpenTypeInput(const TypeFolder& source,
                                                        const TypeInput& input) {
  if (source.image == nullptr)
    return InputFile::FromDescriptor(OpenRegularFile(source.fd, input.name.c_str()));
  return InputFile::FromImage(source.image->volume(), input.file);
}

bool LinuxPlatform::ListTypeInputs(const TypeFolder& source, const std::string& leaf,
                                   std::vector<TypeInput>& inputs) {
  auto wanted = [&leaf](std::string_view name) {
    return IsAmigaPattern(leaf) ? MatchAmigaPattern(leaf, name) : SameNameIgnoringCase(leaf, name);
  };
  std::vector<TypeInput> found;
  bool all_readable = true;
  if (source.image != nullptr) {
    ListImageTypeInputs(*source.image, source.dir, wanted, found, all_readable);
  } else {
    ForEachDirEntry(source.fd, host_objects_->scratch.get(), HostObjects::ScratchSize,
                    [&](std::string_view name, unsigned char) {
                      if (wanted(name)) found.push_back({std::string(name), 0, 0, {}});
                      return true;
                    });
  }
  std::sort(found.begin(), found.end(), [](const TypeInput& a, const TypeInput& b) {
    return LessIgnoringCase(a.name, b.name);
  });
  for (TypeInput& input : found) {
    if (source.image == nullptr) {
      // Looked at as the file will be opened: through a symbolic link.
      struct stat st {};
      bool exists = fstatat(source.fd, input.name.c_str(), &st, 0) == 0;
      if (exists && S_ISDIR(st.st_mode)) continue;  // a folder is no list
      if (!exists || !S_ISREG(st.st_mode)) {
        all_readable = false;  // nor is a FIFO ever read: it could block the run
        continue;
      }
      input.dev = st.st_dev;
      input.ino = st.st_ino;
    }
    inputs.push_back(std::move(input));
  }
  return all_readable;
}

void LinuxPlatform::ListImageTypeInputs(ImageFileSystem& image, FileSystem::Handle dir,
                                        const std::function<bool(std::string_view)>& wanted,
                                        std::vector<TypeInput>& found, bool& all_readable) {
  FileInfoBlock fib;
  if (!image.Examine(dir, &fib)) return;
  while (image.ExNext(dir, &fib)) {
    std::string_view name = fib.fib_FileName;
    LONG type = fib.fib_DirEntryType;
    if (!wanted(name) || type == ST_USERDIR || type == ST_LINKDIR) continue;  // no list
    // Links are read as what they lead to, as Lock reads them.
    std::vector<std::string_view> components{name};
    FileSystem::Handle file = image.Locate(dir, components);
    if (file == 0 || image.EntryOf(file).type != ST_FILE) {
      if (file == 0 || image.EntryOf(file).type != ST_USERDIR) all_readable = false;
      if (file != 0) image.Release(file);
      continue;
    }
    found.push_back({std::string(name), 0, 0, image.EntryOf(file)});
    image.Release(file);
  }
}

int LinuxPlatform::OpenTypeOutput(const std::string& output, const std::vector<TypeInput>& inputs) {
  NameTarget target;
  HostPlace place;
  if (!TargetOf(output.c_str(), NameUse::Formed, target)) return -1;
  // A volume served read-only is not written, also where the host would let brix write.
  if (target.fs->WriteProtected()) {
    io_err_ = ERROR_DISK_WRITE_PROTECTED;
    return -1;
  }
  if (!PlaceOf(target, output.c_str(), NameUse::Formed, place)) return -1;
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
