#include "host/images/image_source.h"

#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <utility>

#include "host/break_signal.h"
#include "host/sys/fd_io.h"
#include "host/sys/file_open.h"
#include "host/sys/mapped_file.h"

namespace {

// True when [offset, offset + length) lies inside size bytes.
bool Inside(std::uint64_t offset, std::size_t length, std::uint64_t size) {
  return offset <= size && length <= size - offset;
}

// The bytes at an image's start that every reader of it looks at first and again: the
// gzip magic, the blocks where a partition table may lie, the boot blocks.
constexpr std::size_t HeadBytes = 16 * 512;

// An unpacked image read in place, through a mapping of it: a walk reads thousands of
// scattered blocks, and a copy out of the page cache costs far less than a system call for
// each. A file cut short while it is mapped makes a read fail (see MappedFile), as a pread
// would; where the file cannot be mapped it is read with pread. Its head is read once and
// held.
class FileSource : public ImageSource {
 public:
  FileSource(int fd, std::uint64_t size, std::string head)
      : fd_(fd), size_(size), head_(std::move(head)) {
    int error = 0;
    mapping_ = MappedFile::Map(fd_, size_, error);
  }
  ~FileSource() override { close(fd_); }

  std::uint64_t Size() override { return size_; }
  bool Read(std::uint64_t offset, void* out, std::size_t length) override {
    if (!Inside(offset, length, size_)) return false;
    if (Inside(offset, length, head_.size())) {
      if (length > 0) std::memcpy(out, head_.data() + offset, length);
      return true;
    }
    if (mapping_ != nullptr) return mapping_->CopyOut(offset, out, length);
    return ReadAt(fd_, offset, out, length);
  }

 private:
  int fd_;
  std::uint64_t size_;
  std::string head_;
  std::unique_ptr<MappedFile> mapping_;
};

class MemorySource : public ImageSource {
 public:
  explicit MemorySource(std::string bytes) : bytes_(std::move(bytes)) {}

  std::uint64_t Size() override { return bytes_.size(); }
  bool Read(std::uint64_t offset, void* out, std::size_t length) override {
    if (!Inside(offset, length, bytes_.size())) return false;
    if (length > 0) std::memcpy(out, bytes_.data() + offset, length);
    return true;
  }

 private:
  std::string bytes_;
};

// A size for a message: in GiB or MiB when it is a whole number of them.
std::string SizeText(std::uint64_t bytes) {
  if (bytes % (std::uint64_t{1} << 30) == 0) return std::to_string(bytes >> 30) + " GiB";
  if (bytes % (std::uint64_t{1} << 20) == 0) return std::to_string(bytes >> 20) + " MiB";
  return std::to_string(bytes) + " bytes";
}

// A gzip-packed image, unpacked into a memory file only as far as reads have needed it.
// Several gzip members one after another are one image, as gzip itself reads them; bytes
// after the last member that do not begin another are left alone, as gzip leaves them.
// Where the packed data turns out damaged or ends early, the image ends with the last byte
// that was sound, and the damage is told once. Pages of zeros are not written, so that the
// empty blocks of a large disk take no memory.
class PackedSource : public ImageSource {
 public:
  PackedSource(int packed_fd, int unpacked_fd, std::uint64_t limit_bytes)
      : packed_fd_(packed_fd), unpacked_fd_(unpacked_fd), limit_bytes_(limit_bytes) {}
  ~PackedSource() override {
    if (stream_ready_) inflateEnd(&stream_);
    close(packed_fd_);
    close(unpacked_fd_);
  }

  // Sets up the inflater; false when zlib cannot be started.
  bool Start() {
    stream_ = z_stream{};
    stream_ready_ = inflateInit2(&stream_, 15 + 16) == Z_OK;
    return stream_ready_;
  }

  std::uint64_t Size() override {
    UnpackTo(limit_bytes_);
    return unpacked_;
  }
  bool Read(std::uint64_t offset, void* out, std::size_t length) override {
    if (offset > limit_bytes_ || length > limit_bytes_ - offset) return false;
    UnpackTo(offset + length);
    return Inside(offset, length, unpacked_) && ReadAt(unpacked_fd_, offset, out, length);
  }
  std::uint64_t RecordedSize() override { return finished_ ? 0 : recorded_bytes_; }
  // Reads the size the last member records in the packed file's last 4 bytes.
  void ReadRecordedSize(std::uint64_t packed_bytes) {
    unsigned char tail[4];
    if (packed_bytes < 18 || !ReadAt(packed_fd_, packed_bytes - 4, tail, sizeof tail)) return;
    recorded_bytes_ = std::uint32_t{tail[0]} | std::uint32_t{tail[1]} << 8 |
                      std::uint32_t{tail[2]} << 16 | std::uint32_t{tail[3]} << 24;
  }
  void ReportDamageTo(DamageReport report) override {
    report_ = std::move(report);
    if (report_ && !untold_.empty()) report_(std::exchange(untold_, ""));
  }
  // What was found before anyone was there to be told; "" when nothing was.
  std::string Untold() const { return untold_; }
  bool CutAtLimit() const override { return cut_; }

 private:
  static constexpr std::size_t ChunkBytes = 256 * 1024;
  static constexpr std::size_t PageBytes = 4096;

  // Unpacks until at least wanted bytes are there or the packed data ends.
  void UnpackTo(std::uint64_t wanted) {
    while (!finished_ && unpacked_ < wanted) UnpackChunk();
    if (!finished_ && unpacked_ == limit_bytes_) EndAtLimit();
  }

  // Unpacks one chunk of output; sets finished_ at the end of the data or at damage. The
  // inflater is called even when the packed file has ended, since it may still hold output.
  void UnpackChunk() {
    std::uint64_t room = limit_bytes_ - unpacked_;
    std::size_t out_size = static_cast<std::size_t>(std::min<std::uint64_t>(ChunkBytes, room));
    stream_.next_out = out_.get();
    stream_.avail_out = static_cast<uInt>(out_size);
    int status = Z_OK;
    while (stream_.avail_out > 0 && status == Z_OK) {
      Refill();
      status = inflate(&stream_, Z_NO_FLUSH);
    }
    std::size_t made = out_size - stream_.avail_out;
    if (made > 0 && !Keep(made)) {
      finished_ = true;
      return;
    }
    unpacked_ += made;
    if (status == Z_STREAM_END) {
      if (!NextMember()) finished_ = true;
    } else if (status != Z_OK) {
      finished_ = true;
      Tell(status == Z_BUF_ERROR && input_ended_ ? "gzip data ends early" : "damaged gzip data");
    }
  }

  // Writes the made bytes of out_ after the unpacked ones, pages of zeros left as holes.
  bool Keep(std::size_t made) {
    static const unsigned char zeros[PageBytes] = {};
    std::size_t run_start = 0;
    bool in_run = false;
    for (std::size_t page = 0; page < made; page += PageBytes) {
      bool empty = std::memcmp(out_.get() + page, zeros, std::min(PageBytes, made - page)) == 0;
      if (!empty && !in_run) run_start = page;
      if (empty && in_run &&
          !WriteAt(unpacked_fd_, unpacked_ + run_start, out_.get() + run_start, page - run_start))
        return false;
      in_run = !empty;
    }
    if (in_run &&
        !WriteAt(unpacked_fd_, unpacked_ + run_start, out_.get() + run_start, made - run_start))
      return false;
    return ResizeFile(unpacked_fd_, unpacked_ + made);
  }

  // After the end of a member: whether another member follows and has been started.
  bool NextMember() {
    if (!Refill()) return false;
    if (stream_.next_in[0] != 0x1F || (stream_.avail_in > 1 && stream_.next_in[1] != 0x8B))
      return false;
    return inflateReset(&stream_) == Z_OK;
  }

  // The image has its largest size; it is cut there when the data goes on.
  void EndAtLimit() {
    finished_ = true;
    unsigned char next = 0;
    stream_.next_out = &next;
    stream_.avail_out = 1;
    for (;;) {
      Refill();
      int status = inflate(&stream_, Z_NO_FLUSH);
      if (stream_.avail_out == 0) break;
      if (status == Z_STREAM_END && NextMember()) continue;
      if (status != Z_OK) return;
    }
    cut_ = true;
    Tell("unpacks to more than " + SizeText(limit_bytes_) + ", more than brix reads");
  }

  void Tell(const std::string& problem) {
    if (report_) {
      report_(problem);
    } else {
      untold_ = problem;
    }
  }

  // Makes packed input available; false when none is left.
  bool Refill() {
    if (stream_.avail_in > 0) return true;
    if (input_ended_) return false;
    CheckBreak();  // unpacking a large image takes a while; Ctrl-C ends it as any read
    ssize_t got = ReadSomeAt(packed_fd_, packed_read_, in_.get(), ChunkBytes);
    if (got <= 0) {
      input_ended_ = true;
      return false;
    }
    packed_read_ += static_cast<std::uint64_t>(got);
    stream_.next_in = in_.get();
    stream_.avail_in = static_cast<uInt>(got);
    return true;
  }

  int packed_fd_;
  int unpacked_fd_;
  std::uint64_t limit_bytes_;
  z_stream stream_{};
  bool stream_ready_ = false;
  bool finished_ = false;
  bool input_ended_ = false;
  bool cut_ = false;
  std::uint64_t packed_read_ = 0;
  std::uint64_t unpacked_ = 0;
  std::uint64_t recorded_bytes_ = 0;
  DamageReport report_;
  std::string untold_;
  std::unique_ptr<unsigned char[]> in_{new unsigned char[ChunkBytes]};
  std::unique_ptr<unsigned char[]> out_{new unsigned char[ChunkBytes]};
};

std::string CannotBeRead(int error) {
  return std::string("cannot be read: ") + std::strerror(error);
}

// Opens the packed image of fd, which it takes over; nullptr with problem set when not even
// its first bytes unpack.
std::unique_ptr<ImageSource> OpenPacked(int fd, std::uint64_t packed_bytes,
                                        std::uint64_t limit_bytes, std::string& problem) {
  int error = 0;
  int unpacked_fd = CreateMemoryFile("amiga-image", error);
  if (unpacked_fd < 0) {
    problem = std::string("cannot be unpacked: ") + std::strerror(error);
    close(fd);
    return nullptr;
  }
  auto source = std::make_unique<PackedSource>(fd, unpacked_fd, limit_bytes);
  source->ReadRecordedSize(packed_bytes);
  unsigned char first = 0;
  if (!source->Start()) {
    problem = "cannot be unpacked: out of memory";
    return nullptr;
  }
  if (!source->Read(0, &first, 1)) {
    problem = source->Untold().empty() ? "damaged gzip data" : source->Untold();
    return nullptr;
  }
  return source;
}

}  // namespace

std::unique_ptr<ImageSource> ImageSource::Open(const std::string& path, std::string& problem,
                                               std::uint64_t packed_limit_bytes) {
  // The open does not wait for a FIFO's writer; a FIFO is refused right after.
  int error = 0;
  int fd = OpenForReading(path.c_str(), error);
  if (fd < 0) {
    problem = CannotBeRead(error);
    return nullptr;
  }
  struct stat st {};
  if (!StatusOf(fd, st, error)) {
    problem = CannotBeRead(error);
    close(fd);
    return nullptr;
  }
  if (!S_ISREG(st.st_mode)) {
    problem = "is not a regular file";
    close(fd);
    return nullptr;
  }
  auto size = static_cast<std::uint64_t>(st.st_size);
  std::string head(static_cast<std::size_t>(std::min<std::uint64_t>(size, HeadBytes)), '\0');
  if (!ReadAt(fd, 0, head.data(), head.size(), error)) {
    problem = error != 0 ? CannotBeRead(error) : "cannot be read: it is shorter than it was";
    close(fd);
    return nullptr;
  }
  if (head.size() >= 2 && static_cast<unsigned char>(head[0]) == 0x1F &&
      static_cast<unsigned char>(head[1]) == 0x8B)
    return OpenPacked(fd, size, packed_limit_bytes, problem);
  return std::make_unique<FileSource>(fd, size, std::move(head));
}

std::unique_ptr<ImageSource> ImageSource::FromBytes(std::string bytes) {
  return std::make_unique<MemorySource>(std::move(bytes));
}
