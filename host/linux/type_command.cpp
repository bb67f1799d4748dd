#include "host/linux/type_command.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string_view>
#include <vector>

#include "host/amiga/amiga_pattern.h"
#include "host/amiga/ascii.h"
#include "host/amiga/names.h"
#include "host/break_signal.h"
#include "host/faults.h"
#include "host/linux/input_file.h"
#include "host/sys/fd_io.h"
#include "host/sys/file_open.h"

TypeFolder::~TypeFolder() {
  if (fd >= 0) close(fd);
  if (image != nullptr && dir != 0) image->Release(dir);
}

namespace {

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

// How the copy of one file into the joined list ended.
enum class CopyResult { Done, ReadFailed, WriteFailed, Cut };

std::string SizeText(std::size_t bytes) {
  if (bytes % (std::size_t{1} << 20) == 0) return std::to_string(bytes >> 20) + " MiB";
  return std::to_string(bytes) + " bytes";
}

// A file to join: its name in the folder of the pattern and its identity (its host
// identity, or its header on an image).
struct TypeInput {
  std::string name;
  dev_t dev;
  ino_t ino;
  VolumeEntry file;
  std::string host_name;  // in an emulator's view of a folder; "" where it is name
  const std::string& HostName() const { return host_name.empty() ? name : host_name; }
};

using NameFilter = std::function<bool(std::string_view)>;

// One run of Type: the folder of its pattern, the files found there and the output.
class TypeRun {
 public:
  TypeRun(TypeNames& names, char* scratch, std::size_t scratch_size)
      : names_(names), scratch_(scratch), scratch_size_(scratch_size) {}

  // Joins the files that pattern matches into output, as ExecuteTypeCommand tells.
  LONG Join(const std::string& pattern, const std::string& output, std::size_t limit);

 private:
  // Adds the files of the folder whose names match leaf, in the order Type joins them;
  // false when a match is neither a directory nor a regular file that can be read.
  bool ListInputs(const std::string& leaf, std::vector<TypeInput>& inputs);
  // The entries of the host folder that wanted takes, by name only.
  std::vector<TypeInput> HostEntries(const NameFilter& wanted);
  // The files of the image folder that wanted takes; all_readable turns false for a
  // match that is neither a directory nor a file.
  std::vector<TypeInput> ImageFiles(const NameFilter& wanted, bool& all_readable);
  // Whether the host entry input is a regular file to join, with its identity filled in;
  // all_readable turns false, with a report, for a match that is neither a directory nor
  // a regular file.
  bool IsHostFile(TypeInput& input, bool& all_readable);
  // Opens input to be read, by the rule of the folder's names; nullptr, with a report,
  // when it cannot be or is no regular file.
  std::unique_ptr<InputFile> OpenInput(const TypeInput& input, JoinedList& out);
  // Copies every input into out; false when one could not be read or written whole.
  bool CopyInputs(const std::vector<TypeInput>& inputs, JoinedList& out);
  CopyResult CopyFile(InputFile& in, JoinedList& out, const TypeInput& input);
  // The name of the joined file as the command gives it, for a report.
  std::string InputName(const TypeInput& input) const { return folder_name_ + input.name; }
  void ReportFault(const std::string& name, LONG fault) {
    names_.Report(name + ": " + FaultText(fault));
  }

  TypeNames& names_;
  char* scratch_;
  std::size_t scratch_size_;
  TypeFolder folder_;
  std::string folder_name_;  // the pattern's folder, as the command gives it
};

LONG TypeRun::Join(const std::string& pattern, const std::string& output, std::size_t limit) {
  // The pattern stands only in the last component; what comes before names a directory.
  std::size_t cut = pattern.find_last_of("/:");
  folder_name_ = cut == std::string::npos ? "" : pattern.substr(0, cut + 1);
  std::string leaf = cut == std::string::npos ? pattern : pattern.substr(cut + 1);

  std::vector<TypeInput> inputs;
  bool ok = names_.OpenFolder(folder_name_, folder_) && ListInputs(leaf, inputs);
  HostPlace place;
  JoinedList out(limit);
  LONG fault = 0;
  bool written = names_.PlaceToWrite(output, place);
  if (!written) fault = names_.IoErr();
  if (written) {
    std::vector<std::pair<dev_t, ino_t>> identities;
    for (const TypeInput& input : inputs) identities.emplace_back(input.dev, input.ino);
    written = out.Begin(std::move(place), identities, fault);
  }
  if (written) {
    ok = ok && !inputs.empty();
    ok = CopyInputs(inputs, out) && ok;
    written = !out.Failed(fault) && out.Commit(fault);
  }
  int lock_fd = out.ReleaseLock();
  // An old output that stays is read in place of the new one, which must be said now;
  // where there is none, the open that follows says why.
  LONG unsaid_fault = 0;
  if (!written && names_.CanRead(output))
    ReportFault(output, fault);
  else if (!written)
    unsaid_fault = fault;
  names_.EndJoin(lock_fd, output, unsaid_fault);
  return ok && written ? RETURN_OK : RETURN_FAIL;
}

bool TypeRun::CopyInputs(const std::vector<TypeInput>& inputs, JoinedList& out) {
  bool ok = true;
  for (const TypeInput& input : inputs) {
    std::unique_ptr<InputFile> in = OpenInput(input, out);
    if (in == nullptr) {
      ok = false;
      continue;
    }
    CopyResult copied = CopyFile(*in, out, input);
    if (copied != CopyResult::Done) ok = false;
    if (copied == CopyResult::WriteFailed || copied == CopyResult::Cut) break;
  }
  return ok;
}

// Copies the rest of in to out; a pending Ctrl-C ends the run between two reads.
CopyResult TypeRun::CopyFile(InputFile& in, JoinedList& out, const TypeInput& input) {
  char buffer[16384];
  for (;;) {
    CheckBreak();
    // One byte more than there is room for tells a file that ends at the bound from one
    // that goes on.
    long got = in.Read(buffer, std::min(sizeof buffer, out.Room() + 1));
    if (got == 0) return CopyResult::Done;
    if (got < 0) {
      ReportFault(InputName(input), ERROR_OBJECT_NOT_FOUND);
      return CopyResult::ReadFailed;
    }
    auto length = static_cast<std::size_t>(got);
    bool over = length > out.Room();
    if (!out.Append(buffer, length)) return CopyResult::WriteFailed;
    if (!over) continue;
    if (!out.CutAtLastLineEnd()) return CopyResult::WriteFailed;
    names_.Report(InputName(input) + ": cut, the joined lists hold at most " +
                  SizeText(out.Limit()));
    return CopyResult::Cut;
  }
}

std::unique_ptr<InputFile> TypeRun::OpenInput(const TypeInput& input, JoinedList& out) {
  if (folder_.image != nullptr) return InputFile::FromImage(folder_.image->volume(), input.file);
  int error = 0;
  int fd = folder_.place.OpenEntry(input.HostName(), O_RDONLY | O_NONBLOCK | O_NOCTTY, error);
  struct stat st {};
  bool regular = fd >= 0 && StatusOf(fd, st, error) && S_ISREG(st.st_mode);
  if (!regular) {
    if (fd >= 0) close(fd);
    ReportFault(InputName(input),
                fd >= 0 || error == 0 ? ERROR_OBJECT_WRONG_TYPE : FaultOfErrno(error));
    return nullptr;
  }
  if (out.IsTemporary(st.st_dev, st.st_ino)) {  // never the output into itself
    close(fd);
    return nullptr;
  }
  out.NarrowMode(st.st_mode);
  return InputFile::FromDescriptor(fd);
}

bool TypeRun::ListInputs(const std::string& leaf, std::vector<TypeInput>& inputs) {
  NameFilter wanted = [&leaf](std::string_view name) {
    return IsAmigaPattern(leaf) ? MatchAmigaPattern(leaf, name) : SameNameIgnoringCase(leaf, name);
  };
  bool all_readable = true;
  std::vector<TypeInput> found =
      folder_.image != nullptr ? ImageFiles(wanted, all_readable) : HostEntries(wanted);
  std::sort(found.begin(), found.end(), [](const TypeInput& a, const TypeInput& b) {
    return LessIgnoringCase(a.name, b.name);
  });
  for (TypeInput& input : found)
    if (folder_.image != nullptr || IsHostFile(input, all_readable))
      inputs.push_back(std::move(input));
  return all_readable;
}

std::vector<TypeInput> TypeRun::HostEntries(const NameFilter& wanted) {
  std::vector<TypeInput> found;
  // In an emulator's view the pattern matches the names the Amiga sees, and what the
  // emulator keeps for itself is no file of the folder.
  std::vector<UaeDatabaseRecord> records;
  if (folder_.view != FolderView::Host) records = ReadUaeDatabaseAt(folder_.fd);
  std::string amiga_name;
  ForEachDirEntry(folder_.fd, scratch_, scratch_size_, [&](std::string_view name, unsigned char) {
    if (folder_.view == FolderView::Host) {
      if (wanted(name)) found.push_back({std::string(name), 0, 0, {}, {}});
    } else if (AmigaNameOf(folder_.view, name, records, amiga_name) && wanted(amiga_name)) {
      found.push_back({amiga_name, 0, 0, {}, std::string(name)});
    }
    return true;
  });
  return found;
}

bool TypeRun::IsHostFile(TypeInput& input, bool& all_readable) {
  // Looked at as the file will be opened: through a symbolic link.
  struct stat st {};
  bool exists = fstatat(folder_.fd, input.HostName().c_str(), &st, 0) == 0;
  if (exists && S_ISDIR(st.st_mode)) return false;  // a folder is no list
  if (!exists || !S_ISREG(st.st_mode)) {
    all_readable = false;  // nor is a FIFO ever read: it could block the run
    ReportFault(InputName(input), exists ? ERROR_OBJECT_WRONG_TYPE : ERROR_OBJECT_NOT_FOUND);
    return false;
  }
  input.dev = st.st_dev;
  input.ino = st.st_ino;
  return true;
}

std::vector<TypeInput> TypeRun::ImageFiles(const NameFilter& wanted, bool& all_readable) {
  std::vector<TypeInput> found;
  ImageFileSystem& image = *folder_.image;
  FileInfoBlock fib;
  if (!image.Examine(folder_.dir, &fib)) return found;
  while (image.ExNext(folder_.dir, &fib)) {
    std::string_view name = fib.fib_FileName;
    LONG type = fib.fib_DirEntryType;
    if (!wanted(name) || type == ST_USERDIR || type == ST_LINKDIR) continue;  // no list
    // Links are read as what they lead to, as Lock reads them.
    std::vector<std::string_view> components{name};
    FileSystem::Handle file = image.Locate(folder_.dir, components);
    if (file == 0 || image.EntryOf(file).type != ST_FILE) {
      if (file == 0 || image.EntryOf(file).type != ST_USERDIR) all_readable = false;
      if (file != 0) image.Release(file);
      continue;
    }
    found.push_back({std::string(name), 0, 0, image.EntryOf(file), {}});
    image.Release(file);
  }
  return found;
}

}  // namespace

LONG ExecuteTypeCommand(const char* command, TypeNames& names, char* scratch,
                        std::size_t scratch_size, std::size_t limit) {
  if (command == nullptr) return RETURN_FAIL;
  std::string_view line = command;
  std::size_t arrow = line.find('>');
  if (arrow == std::string_view::npos) return RETURN_FAIL;
  std::vector<std::string> words = Words(line.substr(0, arrow));
  std::vector<std::string> target = Words(line.substr(arrow + 1));
  if (words.size() != 2 || target.size() != 1 || !SameNameIgnoringCase(words[0], "type"))
    return RETURN_FAIL;
  return TypeRun(names, scratch, scratch_size).Join(words[1], target[0], limit);
}
