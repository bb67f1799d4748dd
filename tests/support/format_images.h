// Volumes of every format the command reads, written by that format's own test writer from
// one list of objects, so that a test can run the same tree over each format: bare, or as
// the one partition (DH0) of a Rigid Disk Block image.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace brix_test {

enum class ImageFormat { Ffs, LongNameFfs, Pfs3, Sfs };

// The DOS type the format's volumes carry, as text ("DOS\\1"), for the tests' traces.
std::string FormatName(ImageFormat format);

// One object of a volume, named by its path from the root; a directory precedes what it
// holds.
struct ImageObject {
  enum Kind { Directory, File, SoftLink } kind;
  std::string path;
  std::uint64_t size_bytes = 0;  // a file's size, of PatternBytes(path, size_bytes)
  std::string contents;          // a soft link's target path; a file's bytes when they are given

  static ImageObject Dir(const std::string& path) { return {Directory, path, 0, ""}; }
  static ImageObject Data(const std::string& path, std::uint64_t size_bytes) {
    return {File, path, size_bytes, ""};
  }
  // A file of exactly these bytes.
  static ImageObject Text(const std::string& path, const std::string& bytes) {
    return {File, path, bytes.size(), bytes};
  }
  static ImageObject Link(const std::string& path, const std::string& target) {
    return {SoftLink, path, 0, target};
  }
};

// A volume of the format named volume_name holding objects, 512 bytes a block, on its own.
std::string BareImage(ImageFormat format, const std::string& volume_name,
                      const std::vector<ImageObject>& objects);
// The same volume as the one partition, drive DH0, of a hard disk with a Rigid Disk Block.
std::string PartitionedImage(ImageFormat format, const std::string& volume_name,
                             const std::vector<ImageObject>& objects);

}  // namespace brix_test
