// A read-only mapping of an open file, read by copies that survive the file being cut
// short under them. A page past the end of a file that has shrunk since it was mapped
// raises SIGBUS when it is touched; a copy out of the mapping catches that signal and
// reports a failed read instead, so that no other process can end brix by truncating an
// image it reads.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>

class MappedFile {
 public:
  // Maps the first size bytes of fd, which stays the caller's to close (the mapping does
  // not need it once made). nullptr when size is 0 or the file cannot be mapped, with
  // error the errno value of the failed mmap (0 for size 0).
  static std::unique_ptr<MappedFile> Map(int fd, std::uint64_t size, int& error);
  ~MappedFile();
  MappedFile(const MappedFile&) = delete;
  MappedFile& operator=(const MappedFile&) = delete;

  std::uint64_t Size() const { return size_; }
  // Copies length bytes at offset into out; false when they do not lie inside the mapping
  // or the file no longer holds them all. out is then unspecified.
  bool CopyOut(std::uint64_t offset, void* out, std::size_t length) const;

 private:
  static constexpr std::uint64_t CopiesBetweenLettingGo = 2048;

  MappedFile(const unsigned char* bytes, std::uint64_t size) : bytes_(bytes), size_(size) {}
  void LetGoOfPagesNowAndThen() const;

  const unsigned char* bytes_;
  std::uint64_t size_;
  mutable std::atomic<std::uint64_t> copies_{1};
};
