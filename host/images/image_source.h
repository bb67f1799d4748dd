// The bytes of a disk image file: read in place with pread, or, for a gzip-packed image,
// unpacked on demand into a memory file as far as it has been read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

class ImageSource {
 public:
  // The largest size a packed image is unpacked to; the rest of a larger one is cut off, as
  // if the image were cut short.
  static constexpr std::uint64_t PackedLimitBytes = std::uint64_t{4} << 30;

  virtual ~ImageSource() = default;

  // Opens the image at path (a regular file, not followed when it is a symbolic link to
  // anything but a regular file). A gzip-packed file is recognised by its magic bytes, not
  // by its name. nullptr with problem set when it cannot be read; problem is a short text
  // for a table message ("cannot be read: Permission denied", "damaged gzip data").
  // A packed image is unpacked to at most packed_limit_bytes.
  static std::unique_ptr<ImageSource> Open(const std::string& path, std::string& problem,
                                           std::uint64_t packed_limit_bytes = PackedLimitBytes);
  // An image held in memory, for tests and the fuzzer.
  static std::unique_ptr<ImageSource> FromBytes(std::string bytes);

  // The bytes the image holds. For a packed image this is only known once it has been
  // unpacked to its end, so it is the whole unpacked size from the first call on, bounded by
  // the largest image unpacked; a packed image cut short holds what could be unpacked.
  virtual std::uint64_t Size() = 0;
  // The size a packed image records of itself, so that a reader can place what lies by the
  // image's size without unpacking it whole: the size its last gzip member gives (modulo 4
  // GiB), which is wrong for an image packed in several members or damaged there, so the
  // reader checks it against what it finds. 0 when Size() is to be asked: the image is read
  // in place, unpacked to its end, or records nothing.
  virtual std::uint64_t RecordedSize() { return 0; }
  // Reads length bytes at offset into out. false when any of them lies past the end or a
  // read fails; out is then unspecified.
  virtual bool Read(std::uint64_t offset, void* out, std::size_t length) = 0;

  // Told once, with a short text for a table message, when the bytes of a packed image turn
  // out to end early ("gzip data ends early"), to be damaged ("damaged gzip data", also for a
  // wrong check sum) or to unpack to more than its limit: each of these ends the
  // image with the bytes unpacked before it. An image read in place never tells.
  using DamageReport = std::function<void(const std::string& problem)>;
  virtual void ReportDamageTo(DamageReport report) { (void)report; }
  // Whether the image was cut at its limit, as far as it has been unpacked.
  virtual bool CutAtLimit() const { return false; }
};
