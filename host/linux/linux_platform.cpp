// The Linux layer's set-up and its simple operations: the device table, Execute, Delay,
// GetVar, output and the host library module loader.
#include "host/linux/linux_platform.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <langinfo.h>
#include <locale.h>
#include <pthread.h>
#include <signal.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <new>
#include <utility>

#include "host/break_signal.h"
#include "host/charset.h"
#include "host/faults.h"
#include "host/images/image_fs.h"
#include "host/linux/module_loader.h"
#include "host/linux/volume_formats.h"
#include "host/message.h"
#include "host/output.h"
#include "host/process.h"
#include "host/sys/dir_calls.h"
#include "host/sys/fd_io.h"
#include "host/sys/file_open.h"
#include "host/sys/sleep.h"

namespace {

// The most of the report held back for one write to a file or a pipe.
constexpr std::size_t HeldOutputBytes = 64 * 1024;

std::string Env(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}

// A device table is outside input; a larger one is refused rather than held in memory.
constexpr std::size_t TableLimitBytes = std::size_t{1} << 20;

// How a candidate file of the device table was found.
enum class TableFile {
  Absent,       // no such file: the next place is tried
  Unreachable,  // a folder above it cannot be searched, so it may not be there: problem tells why
  Read,         // text holds it, or problem tells why none of it counts
  Unreadable,   // it is there but cannot be read: problem tells why
};

// Reads the table file path into text. A file that is too large or fails while it is read
// is described in problem and leaves text empty, so that no part of it counts.
TableFile ReadTableFile(const std::string& path, std::string& text, std::string& problem) {
  int error = 0;
  int fd = OpenRegularFile(AT_FDCWD, path.c_str(), error);
  if (fd < 0) {
    if (error == ENOENT || error == ENOTDIR) {
      problem = path + ": cannot be read: " + std::strerror(error);
      return TableFile::Absent;
    }
    problem =
        path + ": cannot be read: " + (error != 0 ? std::strerror(error) : "not a regular file");
    // Behind a folder that cannot be searched (a HOME of another user's, as a service
    // account may inherit it) no table is known to be there at all; one that is there and
    // refused is known to be meant.
    struct stat st {};
    int stat_error = 0;
    if (error == EACCES && !StatEntryAt(AT_FDCWD, path.c_str(), st, stat_error) &&
        stat_error == EACCES)
      return TableFile::Unreachable;
    return TableFile::Unreadable;
  }
  switch (ReadWhole(fd, TableLimitBytes, text, error)) {
    case ReadOutcome::Whole:
      break;
    case ReadOutcome::TooLarge:
      problem = path + ": larger than 1 MiB, not read";
      break;
    case ReadOutcome::Failed:
      problem = path + ": cannot be read: " + std::strerror(error);
      break;
  }
  close(fd);
  return TableFile::Read;
}

// Writes a problem of the table to standard error, its names made safe for a terminal.
void ReportProblem(const std::string& problem) {
  std::string line = ProblemLine(problem);
  WriteAll(STDERR_FILENO, line.data(), line.size());
}

// The host path of the module at place, for a message; name when it cannot be told.
std::string ModulePath(const HostPlace& place, const std::string& name) {
  std::string folder;
  if (!PathOfDescriptor(place.dir_fd(), folder)) return name;
  return (folder == "/" ? "" : folder) + "/" + place.leaf();
}

// Ends the run because standard output took no more (error is the errno value of the
// failed write). A reader that has gone, as "brix | head" leaves it, ends the run the way
// it ends every filter of the system: killed by SIGPIPE, without a message, so that a
// shell and a script see brix as they see cat or du there. When SIGPIPE was ignored, the
// write failed with EPIPE instead, and the signal is given its default action first.
// Every other failure (a full disk, an I/O error, a closed output) is reported and ends
// the run with RETURN_FAIL.
[[noreturn]] void EndForOutput(int error) {
  if (error == EPIPE) {
    signal(SIGPIPE, SIG_DFL);
    sigset_t pipe_only;
    sigemptyset(&pipe_only);
    sigaddset(&pipe_only, SIGPIPE);
    pthread_sigmask(SIG_UNBLOCK, &pipe_only, nullptr);
    raise(SIGPIPE);
    _exit(RETURN_FAIL);  // only if the signal could not end the process
  }
  ReportProblem(std::string("standard output: ") + std::strerror(error != 0 ? error : EIO));
  _exit(RETURN_FAIL);
}

// The folder of the running executable.
std::string ExecutableDir() {
  char path[4096];
  ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
  if (length <= 0) return ".";
  path[length] = '\0';
  return DirName(path);
}

std::vector<DeviceEntry> BuiltinDevices() {
  DeviceEntry libs;
  libs.name = "LIBS";
  // <prefix>/bin/brix finds <prefix>/lib/brix; the build tree has the same layout.
  libs.root = DirName(ExecutableDir()) + "/lib/brix";

  DeviceEntry ram;
  ram.name = "RAM";
  std::string runtime = Env("XDG_RUNTIME_DIR");
  ram.root = !runtime.empty() ? runtime + "/brix-ram"
                              : "/tmp/brix-ram-" + std::to_string(static_cast<long>(getuid()));
  ram.private_ram = true;
  return {libs, ram};
}

}  // namespace

namespace {

// The charset of the output: BRIX_CHARSET when it names one, else the locale's
// (LC_ALL, LC_CTYPE, LANG), as other commands follow it. The locale is only looked at,
// never set, so nothing else of the run depends on it.
OutputCharset ChosenOutputCharset() {
  const std::string chosen = Env("BRIX_CHARSET");
  if (strcasecmp(chosen.c_str(), "UTF-8") == 0) return OutputCharset::Utf8;
  if (strcasecmp(chosen.c_str(), "ISO-8859-1") == 0) return OutputCharset::Latin1;
  locale_t locale = newlocale(LC_CTYPE_MASK, "", static_cast<locale_t>(nullptr));
  if (locale == static_cast<locale_t>(nullptr)) return OutputCharset::Latin1;
  bool utf8 = std::strcmp(nl_langinfo_l(CODESET, locale), "UTF-8") == 0;
  freelocale(locale);
  return utf8 ? OutputCharset::Utf8 : OutputCharset::Latin1;
}

}  // namespace

Platform& platform_detail::InstallLinuxPlatform() {
  SetOutputCharset(ChosenOutputCharset());
  // A name on a terminal could move its cursor or forge a line; in a pipe or a file it
  // stays as stored.
  SetNamesEscaped(isatty(STDOUT_FILENO) == 1);
  // Never destroyed, so that an exit from anywhere finds it intact.
  installed = new LinuxPlatform();
  return *installed;
}

LinuxPlatform::LinuxPlatform() : images_(VolumeFormats()) {
  if (isatty(STDOUT_FILENO) != 1) held_ = std::make_unique<char[]>(HeldOutputBytes);
  InstallBreakHandler();
  RaiseDescriptorLimit();
  LoadDeviceTable();
  MakeFileSystems();
}

LinuxPlatform::~LinuxPlatform() {
  ReleaseJoinLock();
  locks_.Clear();
  for (const LoadedLibrary& loaded : libraries_) {
    dlclose(loaded.handle);
    close(loaded.fd);
  }
}

namespace {

// The detail of a name that no table gives: the table file and the configurations it
// imported ("/etc/brix/assigns, /home/sysop/a1200.uae"), or where no table was found.
std::string TablesRead(const std::string& table, const std::vector<std::string>& imported,
                       const std::vector<std::string>& looked_at) {
  std::string text;
  const std::vector<std::string>& files = table.empty() ? looked_at : imported;
  if (!table.empty()) text = table;
  for (const std::string& file : files) {
    if (!text.empty()) text += table.empty() ? " or " : ", ";
    text += file;
  }
  return table.empty() ? "no table at " + text : text;
}

}  // namespace

void LinuxPlatform::TableProblem(const std::string& problem) {
  table_problems_.push_back(problem);
  if (!platform_detail::table_problems_kept) ReportProblem(problem);
}

void LinuxPlatform::LoadDeviceTable() {
  // A file named by BRIX_ASSIGNS is the user's choice: when it cannot be read, no table
  // stands in for it. Of the other places the first that exists counts.
  std::vector<std::string> candidates;
  bool chosen = !Env("BRIX_ASSIGNS").empty();
  if (chosen) candidates.push_back(Env("BRIX_ASSIGNS"));
  std::string config = Env("XDG_CONFIG_HOME");
  if (config.empty() && !Env("HOME").empty()) config = Env("HOME") + "/.config";
  if (!config.empty()) candidates.push_back(config + "/brix/assigns");
  candidates.push_back("/etc/brix/assigns");

  std::string text;
  std::string file_name;
  std::string problem;
  for (const std::string& candidate : candidates) {
    TableFile found = ReadTableFile(candidate, text, problem);
    if (found == TableFile::Absent && !chosen) {
      problem.clear();
      continue;
    }
    // A user's table that may not be there does not keep the system's table from being
    // read; the sysop is told, as a table that is there would be meant.
    if (found == TableFile::Unreachable && !chosen) {
      TableProblem(candidate + ": cannot be reached, passed over: " + std::strerror(EACCES));
      problem.clear();
      continue;
    }
    if (found == TableFile::Read) file_name = candidate;
    if (found != TableFile::Read && chosen) problem = "BRIX_ASSIGNS: " + problem;
    break;
  }
  if (!problem.empty()) TableProblem(problem);
  table_file_ = file_name;
  std::string base_dir = DirName(file_name);
  if (!base_dir.empty() && base_dir.front() != '/') {
    char cwd[4096];
    if (getcwd(cwd, sizeof cwd) != nullptr) base_dir = JoinPath(cwd, base_dir);
  }
  std::vector<std::string> problems;
  // A long table can take a moment; Ctrl-C ends the run meanwhile as it does later.
  auto keep_going = [] {
    CheckBreak();
    return true;
  };
  auto probe = [this](const std::string& target) { return images_.Probe(target); };
  // An image is read when one of its names is first needed, so that a run that names none
  // costs no more than one without it.
  auto is_image = [](const std::string& target) { return DiskImages::IsImage(target); };
  images_.TellLateProblemsTo([this](const std::string& target, const std::string& found) {
    // A listing of the table keeps them with the table's own problems.
    const std::string late = devices_.ImagePlace(target) + found;
    if (platform_detail::table_problems_kept) {
      table_problems_.push_back(late);
    } else {
      Report(late);
    }
  });
  Importer importer;
  struct stat table {};
  const bool table_known = stat(file_name.c_str(), &table) == 0;
  std::vector<std::string> imported;
  importer.read = [&](const std::string& path) {
    ImportedFile file = ReadImport(path, table_known ? &table : nullptr);
    if (file.read) imported.push_back(path);
    return file;
  };
  importer.home_dir = Env("HOME");
  devices_ = DeviceTable::Parse(text, file_name, base_dir, BuiltinDevices(), &problems, keep_going,
                                probe, importer, is_image);
  for (const std::string& line_problem : problems) TableProblem(line_problem);
  // A table that BRIX_ASSIGNS names is the one place looked at.
  if (chosen) candidates.resize(1);
  tables_read_ = TablesRead(file_name, imported, candidates);
}

ImportedFile LinuxPlatform::ReadImport(const std::string& path, const struct stat* table) {
  ImportedFile file;
  int error = 0;
  struct stat st {};
  int fd = OpenRegularFile(AT_FDCWD, path.c_str(), st, error);
  if (fd < 0) {
    file.problem = error != 0 ? std::strerror(error) : "not a regular file";
    return file;
  }
  if (table != nullptr && table->st_dev == st.st_dev && table->st_ino == st.st_ino) {
    file.problem = "it is this device table";
  } else {
    switch (ReadWhole(fd, TableLimitBytes, file.text, error)) {
      case ReadOutcome::Whole:
        file.read = true;
        file.dev = static_cast<std::uint64_t>(st.st_dev);
        file.ino = static_cast<std::uint64_t>(st.st_ino);
        break;
      case ReadOutcome::TooLarge:
        file.problem = "larger than 1 MiB";
        break;
      case ReadOutcome::Failed:
        file.problem = std::strerror(error);
        break;
    }
  }
  close(fd);
  return file;
}

void LinuxPlatform::MakeFileSystems() {
  std::vector<std::string> roots;
  for (int i = 0; i < devices_.size(); ++i)
    if (devices_.at(i).volume == i && devices_.at(i).image < 0)
      roots.push_back(devices_.at(i).root);
  // BRIX_THREADS is read once, with the other settings, for every walk of the run.
  const std::string threads = Env("BRIX_THREADS");
  host_objects_ = std::make_unique<HostObjects>(std::move(roots), PrefetchThreads(threads.c_str()),
                                                PrefetchMostThreads(threads.c_str()));
  host_ = std::make_unique<HostFolderFileSystem>("", *host_objects_);
  volumes_.resize(static_cast<std::size_t>(devices_.size()));
  for (int i = 0; i < devices_.size(); ++i) {
    const DeviceEntry& entry = devices_.at(i);
    if (entry.volume != i || entry.image >= 0) continue;
    volumes_[static_cast<std::size_t>(i)] = std::make_unique<HostFolderFileSystem>(
        entry.root, *host_objects_, entry.private_ram, entry.read_only, entry.view);
  }
}

FileSystem* LinuxPlatform::VolumeFileSystem(int volume) {
  auto index = static_cast<std::size_t>(volume);
  if (index >= volumes_.size()) volumes_.resize(index + 1);
  std::unique_ptr<FileSystem>& fs = volumes_[index];
  const DeviceEntry& entry = devices_.at(volume);
  if (fs != nullptr || entry.volume != volume) return fs.get();
  if (entry.image >= 0) {
    VolumeReader* reader =
        entry.partition >= 0 ? images_.Volume(entry.root, entry.partition) : nullptr;
    if (reader != nullptr) fs = std::make_unique<ImageFileSystem>(*reader);
  } else {
    // A built-in that an assign into an image that cannot be used gave back.
    host_objects_->volume_roots.push_back(entry.root);
    fs = std::make_unique<HostFolderFileSystem>(entry.root, *host_objects_, entry.private_ram,
                                                entry.read_only, entry.view);
  }
  return fs.get();
}

const DeviceEntry* LinuxPlatform::Device(std::string_view name) {
  std::vector<std::string> problems;
  const DeviceEntry* entry = devices_.Reach(name, problems);
  for (const std::string& problem : problems) Report(problem);
  return entry;
}

LONG LinuxPlatform::Execute(const char* command, BPTR /*input*/, BPTR /*output*/) {
  EndJoin(-1, "", 0);  // a join of this run's own never waits for its earlier one
  return ExecuteTypeCommand(command, *this, host_objects_->scratch.get(), HostObjects::ScratchSize);
}

void LinuxPlatform::Delay(LONG ticks) {
  CheckBreak();
  if (ticks <= 0) return;
  struct timespec rest {};
  rest.tv_sec = ticks / 50;
  rest.tv_nsec = static_cast<long>(ticks % 50) * 20'000'000L;
  while (SleepFor(rest) == EINTR) CheckBreak();
  CheckBreak();
}

LONG LinuxPlatform::GetVar(const char* name, char* buffer, LONG size, ULONG /*flags*/) {
  const char* value = std::getenv(name);
  if (value == nullptr) return -1;
  std::size_t length = std::strlen(value);
  if (buffer != nullptr && size > 0) {
    std::size_t copied = std::min(length, static_cast<std::size_t>(size) - 1);
    std::memcpy(buffer, value, copied);
    buffer[copied] = '\0';
  }
  return static_cast<LONG>(std::min<std::size_t>(length, 0x7fffffff));
}

void LinuxPlatform::WriteOutput(const char* data, std::size_t length) {
  if (held_ != nullptr && length < HeldOutputBytes) {
    if (held_bytes_ + length > HeldOutputBytes) SendHeldOutput();
    if (held_bytes_ == 0) holder_.store(pthread_self(), std::memory_order_relaxed);
    std::memcpy(held_.get() + held_bytes_, data, length);
    held_bytes_ += length;
    return;
  }
  SendHeldOutput();
  int error = 0;
  if (!WriteAll(STDOUT_FILENO, data, length, error)) EndForOutput(error);
}

void LinuxPlatform::SendHeldOutput() {
  // Only the thread that writes the report sends it: a helper that cannot go on says so
  // on standard error without it.
  if (!pthread_equal(holder_.load(std::memory_order_relaxed), pthread_self()) || held_bytes_ == 0)
    return;
  // Emptied first: a failed write ends the run with a line on standard error, which must
  // not try these bytes again.
  const std::size_t length = std::exchange(held_bytes_, 0);
  int error = 0;
  if (length > 0 && !WriteAll(STDOUT_FILENO, held_.get(), length, error)) EndForOutput(error);
}

void LinuxPlatform::WriteError(const char* data, std::size_t length) {
  // Where both streams go to one place, the report's lines so far come first.
  SendHeldOutput();
  WriteAll(STDERR_FILENO, data, length);  // nowhere left to say that this failed
}

ScanExport* LinuxPlatform::Export() {
  if (export_ == nullptr && !Env("BRIX_EXPORT").empty()) {
    export_ = std::make_unique<NcduExportFile>(
        Env("BRIX_EXPORT"), [this](const std::string& problem) { Report(problem); });
  }
  return export_.get();
}

void LinuxPlatform::Report(const std::string& problem) {
  std::string line = ProblemLine(problem);
  WriteError(line.data(), line.size());
}

Library* LinuxPlatform::OpenLibrary(const char* name, ULONG version) {
  std::string path = std::string("LIBS:") + name;
  HostPlace place;
  if (!HostPlaceOf(path.c_str(), NameUse::Module, place)) {
    Report(path + ": " + FaultDescription(io_err_.code));
    return nullptr;
  }
  const std::string module = ModulePath(place, path);
  // Opened beneath the root of LIBS:'s volume: a link that leads out is followed only
  // when it is this user's or root's.
  int error = 0;
  int opened = place.Open(O_RDONLY | O_NONBLOCK | O_NOCTTY, error);
  if (opened < 0 && error == EXDEV) {
    Report(path + ": " + FaultText(ERROR_OBJECT_WRONG_TYPE));
    return nullptr;
  }
  ModuleRefusal refusal = ModuleRefusal::None;
  int fd = CheckOpenedModule(opened, place.dir_fd(), refusal);
  if (fd < 0) {
    std::string reason = ModuleRefusalText(refusal);
    if (refusal == ModuleRefusal::FolderOfAnotherUser ||
        refusal == ModuleRefusal::FolderOpenToOthers) {
      std::string folder = RefusedModuleFolder(place.dir_fd(), place.leaf().c_str());
      if (!folder.empty()) reason += ": " + folder;
    }
    Report(module + ": " + reason);
    return nullptr;
  }
  std::string loader_message;
  void* handle = LoadCheckedModule(fd, loader_message);
  if (handle == nullptr) {
    // A module that the address space left cannot even hold is refused for want of memory,
    // which ends the run as an allocation that fails does.
    struct stat st {};
    int stat_error = 0;
    const bool no_room =
        StatusOf(fd, st, stat_error) && AddressSpaceLeft() < static_cast<std::size_t>(st.st_size);
    close(fd);
    if (no_room) throw std::bad_alloc();
    Report(module + ": not loadable: " + loader_message);
    return nullptr;
  }
  auto entry = reinterpret_cast<Library* (*)()>(dlsym(handle, LibraryEntryName));
  Library* base = entry != nullptr ? entry() : nullptr;
  if (base == nullptr || base->lib_Version < version) {
    if (base == nullptr)
      Report(module + ": not loadable: no library base from " + LibraryEntryName);
    else
      Report(module + ": version " + std::to_string(base->lib_Version) + ", older than " +
             std::to_string(version));
    dlclose(handle);
    close(fd);
    return nullptr;
  }
  libraries_.push_back({base, handle, fd});
  return base;
}

void LinuxPlatform::CloseLibrary(Library* library) {
  for (std::size_t i = 0; i < libraries_.size(); ++i) {
    if (libraries_[i].base != library) continue;
    dlclose(libraries_[i].handle);
    close(libraries_[i].fd);
    libraries_.erase(libraries_.begin() + static_cast<long>(i));
    return;
  }
}
