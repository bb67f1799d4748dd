// A file open for reading, on a host folder or on an image volume; the buffered reading of
// Open and the copies of Type read through it.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <memory>

#include "host/images/volume_reader.h"

class InputFile {
 public:
  virtual ~InputFile() = default;
  // Reads up to length bytes; 0 at the end, -1 when the read fails.
  virtual long Read(void* out, std::size_t length) = 0;
  // The host identity of the file; false for a file that is not on the host.
  virtual bool HostIdentity(dev_t& dev, ino_t& ino) const = 0;

  // A host file open at fd, which the input then owns.
  static std::unique_ptr<InputFile> FromDescriptor(int fd);
  // The file of an image volume whose entry is file; volume must outlive the input.
  static std::unique_ptr<InputFile> FromImage(VolumeReader& volume, const VolumeEntry& file);
};
