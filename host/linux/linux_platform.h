// The AmigaOS operations served from Linux. A name leads through the device table to the
// file system of its volume (a host folder's, an image's), or, as a host name with its
// POSIX meaning, to the host's; every lock operation goes to the file system of its lock.
// The current directory is the layer's own (chdir is never called).
#pragma once

#include <pthread.h>
#include <sys/stat.h>

#include <atomic>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "host/amiga/file_system.h"
#include "host/amiga/handle_table.h"
#include "host/amiga/lock_table.h"
#include "host/folders/host_folder_fs.h"
#include "host/images/disk_images.h"
#include "host/images/image_fs.h"
#include "host/linux/export_file.h"
#include "host/linux/input_file.h"
#include "host/linux/type_command.h"
#include "host/platform.h"
#include "host/tables/device_table.h"

class LinuxPlatform : public Platform, private TypeNames {
 public:
  // Reads the device table (BRIX_ASSIGNS, then $XDG_CONFIG_HOME/brix/assigns or
  // ~/.config/brix/assigns, then /etc/brix/assigns: the first that exists) and raises the
  // soft limit of open descriptors to the hard limit. Lines of the table that cannot be
  // read are reported on standard error (those of a disk image when the image is first read,
  // which is when one of its names is first needed); so is a table file that cannot be read, and
  // then only the built-in entries count: a file named by BRIX_ASSIGNS that is not there counts as
  // one that cannot be read, so that no other table stands in for it.
  LinuxPlatform();
  ~LinuxPlatform() override;
  LinuxPlatform(const LinuxPlatform&) = delete;
  LinuxPlatform& operator=(const LinuxPlatform&) = delete;

  BPTR Lock(const char* name, LONG mode) override;
  void UnLock(BPTR lock) override;
  LONG Examine(BPTR lock, FileInfoBlock* fib) override;
  LONG ExNext(BPTR lock, FileInfoBlock* fib) override;
  LONG Info(BPTR lock, InfoData* info) override;
  BPTR ParentDir(BPTR lock) override;
  BPTR CurrentDir(BPTR lock) override;
  BPTR CreateDir(const char* name) override;
  LONG Execute(const char* command, BPTR input, BPTR output) override;
  void Delay(LONG ticks) override;
  LONG IoErr() override;
  // FaultText's text for code, with what the file system told of the last failure beyond
  // its code when code is that failure's (": /run/user/1000/brix-ram is a symbolic link").
  std::string FaultDescription(LONG code) override;
  LONG GetVar(const char* name, char* buffer, LONG size, ULONG flags) override;

  BPTR Open(const char* name, LONG mode) override;
  LONG FRead(BPTR file, void* block, ULONG block_length, ULONG number) override;
  char* FGets(BPTR file, char* buffer, ULONG length) override;
  LONG Close(BPTR file) override;

  Library* OpenLibrary(const char* name, ULONG version) override;
  void CloseLibrary(Library* library) override;

  // Ends the run when standard output takes no more: quietly as a filter whose reader has
  // gone, else with a line on standard error and RETURN_FAIL.
  void WriteOutput(const char* data, std::size_t length) override;
  void SendHeldOutput() override;
  void WriteError(const char* data, std::size_t length) override;

  NameBytes NamesOn(BPTR lock) override;

  // The export that BRIX_EXPORT names (a host path), or nullptr when it is not set.
  ScanExport* Export() override;

  // The names of the device table with their places, each image partition's DOS type
  // from its table or boot block, and the problems its reading found.
  DeviceTableListing ListDevices() override;

 private:
  // What a name is resolved for. Only a name given to Lock may be one the user typed, and
  // so an entry of the current directory with a ":" in its name; the names the command
  // reads, writes and makes are formed by the command itself.
  enum class NameUse {
    Formed,  // a file to read or write
    Create,  // a directory to make: never a case variant of an existing name
    Module,  // the host library module
    Lock,
  };

  // Where a name leads: the file system of its volume and the way inside it.
  struct NameTarget {
    FileSystem* fs = nullptr;
    HostFolderFileSystem* folder = nullptr;  // fs, when it is a host folder's
    FileSystem::Handle from = 0;             // 0: the volume's root, or the working directory
    bool host_path = false;                  // the name itself, with its POSIX meaning, from `from`
    std::string assign_rest;  // the directory of an assign, which components point into
    std::vector<std::string_view> components;  // point into assign_rest and the name
  };

  // A file open for reading, and what of it has been read ahead.
  struct FileRecord {
    std::unique_ptr<InputFile> input;
    std::vector<char> buffer;
    std::size_t pos = 0;
    std::size_t length = 0;
    bool at_end = false;
  };

  // The entry of a device name, once the disk image it needs has been read; the problems
  // of the table's lines that the reading judged are reported. nullptr when there is none.
  const DeviceEntry* Device(std::string_view name);
  // The file system of the volume entry volume, that of an image's partition made when it
  // is first needed; nullptr when that partition cannot be served.
  FileSystem* VolumeFileSystem(int volume);

  // Names. TargetOf, HostPlaceOf and PlaceOf set io_err_ when they give false.
  bool TargetOf(const char* name, NameUse use, NameTarget& target);
  bool IsHostName(const char* name, NameUse use);
  // The host place of a name, for the operations that read and write host files; false
  // when the name leads nowhere or into a volume that is no host folder.
  bool HostPlaceOf(const char* name, NameUse use, HostPlace& place);
  bool PlaceOf(const NameTarget& target, const char* name, NameUse use, HostPlace& place);
  // Whether a directory made in dir of fs, reached through device, would lie where the host
  // library module is loaded from: on LIBS:, on an assign into it, or in the LIBS: folder
  // reached another way.
  bool IsInLibs(std::string_view device, FileSystem& fs, FileSystem::Handle dir);
  // The file system of the current directory and its handle there; the host's with 0 for
  // the process's working directory.
  LockTable::Entry CurrentEntry();
  // The lock on handle of fs; 0 with IoErr set from fs when handle is 0.
  BPTR Added(FileSystem& fs, FileSystem::Handle handle);
  // Makes the last failure of fs, its code and its detail, what IoErr tells.
  void TakeFault(const FileSystem& fs);

  // Files.
  bool Refill(FileRecord& file);
  // A file to read: a host file, or a file of an image volume; nullptr when there is none.
  std::unique_ptr<InputFile> OpenInput(const char* name);
  // The folders and files of Type, by the names the command forms.
  bool OpenFolder(const std::string& name, TypeFolder& folder) override;
  bool PlaceToWrite(const std::string& name, HostPlace& place) override;
  bool CanRead(const std::string& name) override;
  void EndJoin(int lock_fd, const std::string& output, LONG unsaid_fault) override;

  void ReleaseJoinLock();

  // Writes the line "brix: problem" to standard error, its names made safe for a terminal.
  void Report(const std::string& problem) override;

  // Tells a problem of reading the device table: kept for ListDevices, and written to
  // standard error unless the listing is to show it.
  void TableProblem(const std::string& problem);
  void LoadDeviceTable();
  // Reads an emulator configuration that a table imports; table is the table file's own
  // status, nullptr when it is not known.
  static ImportedFile ReadImport(const std::string& path, const struct stat* table);
  void MakeFileSystems();

  DiskImages images_;  // before the file systems, which read from them
  DeviceTable devices_;
  std::string table_file_;  // the file the table was read from; "" when none was
  std::vector<std::string> table_problems_;
  std::unique_ptr<HostObjects> host_objects_;
  // The host names' file system, and one for each volume of the device table.
  std::unique_ptr<HostFolderFileSystem> host_;
  // By device entry; null for assigns and for images not yet used.
  std::vector<std::unique_ptr<FileSystem>> volumes_;
  LockTable locks_;
  BPTR current_ = 0;  // 0: the process's working directory
  // What IoErr gives, and what a file system told of that failure beyond its code. A code
  // set on its own clears the detail, so that no detail outlives the failure it belongs to.
  struct LastFault {
    LONG code = 0;
    std::string detail;
    LastFault& operator=(LONG new_code) {
      code = new_code;
      detail.clear();
      return *this;
    }
  };
  LastFault io_err_;
  // The report's lines for a file or a pipe, written many at a time: a write of each line
  // would cost the walk of a large tree a system call for every directory. A terminal
  // gets each line as it is finished (held_ stays nullptr).
  std::unique_ptr<char[]> held_;
  std::size_t held_bytes_ = 0;
  std::atomic<pthread_t> holder_{};  // the thread whose lines are held
  std::unique_ptr<NcduExportFile> export_;
  // Where the device table came from, for a name that it does not give: the table file and
  // the configurations it imported, or the places where none was found.
  std::string tables_read_;
  HandleTable<FileRecord, BPTR> files_;
  // The lock of the joined list this run wrote, held until the next Open; -1 when none.
  int join_lock_fd_ = -1;
  // The joined list that could not be written, and why, until the next Execute.
  std::string join_output_;
  LONG join_fault_ = 0;
  struct LoadedLibrary {
    Library* base;
    void* handle;  // from dlopen
    int fd;        // the checked file, open while the module is loaded
  };
  std::vector<LoadedLibrary> libraries_;
};
