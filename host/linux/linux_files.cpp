// Buffered reading of files, and where the names of Type lead.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "host/break_signal.h"
#include "host/faults.h"
#include "host/images/image_fs.h"
#include "host/linux/input_file.h"
#include "host/linux/linux_platform.h"
#include "host/sys/dir_entries.h"
#include "host/sys/fd_io.h"
#include "host/sys/file_open.h"

namespace {

constexpr std::size_t FileBufferSize = 4096;

}  // namespace

// A target without a host folder is looked up in its image; one with a folder is opened on the
// host. Either way only a plain file gives an input, and an object of another type sets
// ERROR_OBJECT_WRONG_TYPE.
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
      TakeFault(*image);
      return nullptr;
    }
    VolumeEntry file = image->EntryOf(handle);
    // The entry was copied out of the image, so the handle can go before the input is made.
    image->Release(handle);
    if (file.type == ST_FILE) return InputFile::FromImage(image->volume(), file);
    io_err_ = ERROR_OBJECT_WRONG_TYPE;
    return nullptr;
  }
  HostPlace place;
  if (!PlaceOf(target, name, NameUse::Formed, place)) return nullptr;
  int error = 0;
  // The type is not known yet: O_NONBLOCK keeps the open of a pipe without a writer from waiting,
  // and O_NOCTTY keeps a terminal from becoming the controlling one.
  int fd = place.Open(O_RDONLY | O_NONBLOCK | O_NOCTTY, error);
  struct stat st {};
  // Checked on the open descriptor, so that the file checked is the file read. Clearing error
  // makes the line below choose ERROR_OBJECT_WRONG_TYPE.
  if (fd >= 0 && (!StatusOf(fd, st, error) || !S_ISREG(st.st_mode))) {
    close(fd);
    fd = -1;
    error = 0;
  }
  if (fd < 0) io_err_ = error != 0 ? FaultOfErrno(error) : ERROR_OBJECT_WRONG_TYPE;
  return InputFile::FromDescriptor(fd);
}

BPTR LinuxPlatform::Open(const char* name, LONG mode) {
  if (name == nullptr || mode != MODE_OLDFILE) return 0;
  std::unique_ptr<InputFile> input = OpenInput(name);
  // The joined list is read from here on through its own descriptor, whatever another
  // run writes under its name.
  ReleaseJoinLock();
  if (input == nullptr) {
    // The fault that EndJoin was given takes the place of OpenInput's, but only for exactly the
    // name the join was to write.
    if (join_fault_ != 0 && name == join_output_) io_err_ = join_fault_;
    return 0;
  }
  BPTR handle = files_.Add();
  FileRecord& record = files_[handle];
  record.input = std::move(input);
  record.buffer.resize(FileBufferSize);
  return handle;
}

// Overwrites the buffer, so it is called only when pos has reached length. The end and a failed
// read both set at_end, after which no further read is tried.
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

// Counts whole blocks but also copies the bytes of a last, partial one: with 9997 bytes left, four
// blocks of 3000 return 3, and the other 997 bytes are in block and consumed.
LONG LinuxPlatform::FRead(BPTR handle, void* block, ULONG block_length, ULONG number) {
  FileRecord* file = files_.Find(handle);
  // A block length of 0 would divide by zero at the return.
  if (file == nullptr || block_length == 0) return 0;
  // Widened before the multiplication, so the product has the range of size_t.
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

// Keeps one byte for the NUL: a length of 6 takes at most five characters, so "abcdefgh\n" comes
// as "abcde" and "fgh\n". A length of 1 takes nothing and returns nullptr.
char* LinuxPlatform::FGets(BPTR handle, char* buffer, ULONG length) {
  FileRecord* file = files_.Find(handle);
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
  if (files_.Find(handle) == nullptr) return DOSFALSE;
  files_.Release(handle);
  return DOSTRUE;
}

// Fills folder in one of two forms: image and dir for a directory of an image volume, or place, fd
// and view for one on the host.
bool LinuxPlatform::OpenFolder(const std::string& name, TypeFolder& folder) {
  NameTarget target;
  if (!TargetOf(name.c_str(), NameUse::Formed, target)) return false;
  if (target.folder == nullptr) {
    folder.image = dynamic_cast<ImageFileSystem*>(target.fs);
    if (folder.image == nullptr) return false;
    folder.dir = folder.image->Locate(target.from, target.components);
    return folder.dir != 0;
  }
  if (!PlaceOf(target, name.c_str(), NameUse::Formed, folder.place)) return false;
  int error = 0;
  folder.fd = folder.place.Open(O_RDONLY | O_DIRECTORY, error);
  if (folder.fd < 0) io_err_ = FaultOfErrno(error);
  folder.view = target.folder->view();
  return folder.fd >= 0;
}

bool LinuxPlatform::PlaceToWrite(const std::string& name, HostPlace& place) {
  NameTarget target;
  if (!TargetOf(name.c_str(), NameUse::Formed, target)) return false;
  // A volume served read-only is not written, also where the host would let brix write.
  if (target.fs->WriteProtected()) {
    io_err_ = ERROR_DISK_WRITE_PROTECTED;
    return false;
  }
  return PlaceOf(target, name.c_str(), NameUse::Formed, place);
}

// Opens the file for real and closes it at once, then puts io_err_ back, so that the probe does
// not change what IoErr tells.
bool LinuxPlatform::CanRead(const std::string& name) {
  LastFault fault = io_err_;
  bool readable = OpenInput(name.c_str()) != nullptr;
  io_err_ = fault;
  return readable;
}

// Takes over lock_fd, closing one still held from an earlier join first. The next Open that gets
// past its argument checks releases it.
void LinuxPlatform::EndJoin(int lock_fd, const std::string& output, LONG unsaid_fault) {
  ReleaseJoinLock();
  join_lock_fd_ = lock_fd;
  join_output_ = output;
  join_fault_ = unsaid_fault;
}

void LinuxPlatform::ReleaseJoinLock() {
  if (join_lock_fd_ >= 0) close(join_lock_fd_);
  // With -1 a second call does nothing; the old number could by then belong to another open file.
  join_lock_fd_ = -1;
}
