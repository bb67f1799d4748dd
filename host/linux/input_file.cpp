/*
 * Puts host descriptors and files of image volumes behind one reading interface. A host input
 * leaves the position to its descriptor, while an image input keeps its own offset, because
 * ReadFile wants one with each call.
 */
#include "host/linux/input_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include "host/sys/fd_io.h"

namespace {

class HostInput : public InputFile {
 public:
  explicit HostInput(int fd) : fd_(fd) {}
  ~HostInput() override { close(fd_); }
  // A copy would close the same descriptor a second time.
  HostInput(const HostInput&) = delete;
  HostInput& operator=(const HostInput&) = delete;

  long Read(void* out, std::size_t length) override { return ReadSome(fd_, out, length); }
  bool HostIdentity(dev_t& dev, ino_t& ino) const override {
    struct stat st {};
    if (fstat(fd_, &st) != 0) return false;
    dev = st.st_dev;
    ino = st.st_ino;
    return true;
  }

 private:
  int fd_;
};

class ImageInput : public InputFile {
 public:
  ImageInput(VolumeReader& volume, const VolumeEntry& file) : volume_(volume), file_(file) {}

  long Read(void* out, std::size_t length) override {
    // The end is told from the entry's size, so an empty file gives 0 without asking the volume.
    if (offset_ >= file_.size_bytes) return 0;
    long got = volume_.ReadFile(file_, offset_, out, length);
    if (got > 0) offset_ += static_cast<std::uint64_t>(got);
    return got;
  }
  bool HostIdentity(dev_t& /*dev*/, ino_t& /*ino*/) const override { return false; }

 private:
  VolumeReader& volume_;
  // Held by value, so the caller's entry need not outlive the input.
  VolumeEntry file_;
  std::uint64_t offset_ = 0;
};

}  // namespace

std::unique_ptr<InputFile> InputFile::FromDescriptor(int fd) {
  // A negative fd gives no input, so the result of a failed open can be passed straight in.
  return fd >= 0 ? std::make_unique<HostInput>(fd) : nullptr;
}

std::unique_ptr<InputFile> InputFile::FromImage(VolumeReader& volume, const VolumeEntry& file) {
  return std::make_unique<ImageInput>(volume, file);
}
