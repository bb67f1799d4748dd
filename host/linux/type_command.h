// The one command Execute knows, "Type PATTERN > FILE", with which board mode joins the
// board lists: the files of a folder whose names match the pattern's last component are
// copied into one file. No host shell is ever started.
#pragma once

#include <cstddef>
#include <string>

#include "host/amiga/file_system.h"
#include "host/dos.h"
#include "host/folders/host_folder_fs.h"
#include "host/images/image_fs.h"
#include "host/linux/joined_list.h"

// The folder of Type's pattern: a host directory open for reading, or a directory of an
// image volume. It closes the one and releases the other when it goes.
struct TypeFolder {
  TypeFolder() = default;
  ~TypeFolder();
  TypeFolder(const TypeFolder&) = delete;
  TypeFolder& operator=(const TypeFolder&) = delete;

  int fd = -1;
  FolderView view = FolderView::Host;  // of the host directory
  HostPlace place;  // of the host directory, whose entries are opened by its rule
  ImageFileSystem* image = nullptr;
  FileSystem::Handle dir = 0;  // on image
};

// Where the names of a Type command lead, by the rules for names the command forms itself.
class TypeNames {
 public:
  // Opens the folder that name leads to into folder; false when it leads to no directory
  // that can be read.
  virtual bool OpenFolder(const std::string& name, TypeFolder& folder) = 0;
  // The host place of the file name, to be written; false, with IoErr set, when the name
  // leads nowhere, onto a write-protected volume or into a volume that is no host folder.
  virtual bool PlaceToWrite(const std::string& name, HostPlace& place) = 0;
  // Why the last of these calls failed: an IoErr code.
  virtual LONG IoErr() = 0;
  // Writes the line "brix: problem" to standard error.
  virtual void Report(const std::string& problem) = 0;
  // Whether the file name can be opened to be read.
  virtual bool CanRead(const std::string& name) = 0;
  // Keeps lock_fd (-1 for none), the descriptor of the lock under which output was
  // written, until output has been opened to be read, so that the run reads the file it
  // wrote. unsaid_fault, when not 0, is why output could not be written, not yet reported:
  // what IoErr gives when output then cannot be opened.
  virtual void EndJoin(int lock_fd, const std::string& output, LONG unsaid_fault) = 0;

 protected:
  ~TypeNames() = default;
};

// Runs command, one line given to Execute. Only "Type PATTERN > FILE" is known: it joins
// the files that match in name order, without regard to case, into a new FILE, which
// replaces the old one when that is missing or a regular file of one name that is none of
// them; a matching folder is passed over. At most limit bytes are joined: a file that goes
// on past them is cut after its last line end within them. A file that cannot be read is
// reported and left out; an output that cannot be written whole is reported and the old
// one kept. It gives RETURN_OK when something matched and every match was a file that was
// read whole and written. Every other line does nothing and gives RETURN_FAIL. scratch, of
// scratch_size bytes, is the buffer of the directory reads.
LONG ExecuteTypeCommand(const char* command, TypeNames& names, char* scratch,
                        std::size_t scratch_size, std::size_t limit = JoinedList::DefaultLimit);
