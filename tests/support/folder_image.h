// A host folder packed into one OFS or FFS volume by the disk-image writer, so that the same
// tree can be scanned as a host folder and as a hardfile. Directories become directories,
// regular files files with their bytes and modification times, symbolic links soft links
// holding the link's text, and a file met again through another hard link a hard link to
// the first path it was met by. What an Amiga volume cannot hold (a name longer than 30
// bytes or with a ":", a name that differs from another only in case, a file of 4 GiB or
// more, a device, a FIFO or a socket) is left out and named in the problems.
#pragma once

#include <cstdint>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/amiga_image_writer.h"

namespace brix_test {

struct FolderEntry {
  enum class Kind { Dir, File, HardLink, SoftLink };
  Kind kind = Kind::File;
  std::string host_path;
  std::string image_path;  // from the volume's root: "Docs/Notes/a"
  std::string target;      // a hard link's image path, a soft link's text
  std::uint64_t size_bytes = 0;
  std::time_t modified = 0;
};

// The entries below folder, each directory before what it holds and the names of one
// directory in byte order, so that the same folder always gives the same image. An entry
// that cannot be packed is left out (with all it holds) and described in problems.
// Throws std::runtime_error when folder itself is no readable directory.
std::vector<FolderEntry> ListFolder(const std::string& folder, std::vector<std::string>& problems);

// Reads the first size_bytes of the file at path into bytes (fewer when it is shorter);
// false when it cannot be opened or read.
bool ReadBytes(const std::string& path, std::uint64_t size_bytes, std::string& bytes);

// The fewest blocks of 512 bytes that hold entries on a volume of that kind: the boot
// blocks, the root and its bitmap, a header for each entry, each file's data and extension
// blocks. The files' bytes are not read.
std::uint64_t BlocksToHold(const std::vector<FolderEntry>& entries, bool fast_file_system);

// What a packed volume holds besides its root and bitmap.
struct PackedCounts {
  std::uint64_t dirs = 0;
  std::uint64_t files = 0;
  std::uint64_t links = 0;  // hard and soft
  std::uint64_t extension_blocks = 0;
  std::uint64_t data_blocks = 0;
};

// A volume of options (block_bytes must be 512) holding entries, each dated by its
// modification time. Each entry that cannot be placed or whose file cannot be read is named in
// problems and left out; an entry below it then has no parent and is left out too.
std::unique_ptr<AmigaVolumeWriter> PackFolder(const std::vector<FolderEntry>& entries,
                                              const AmigaVolumeOptions& options,
                                              std::vector<std::string>& problems,
                                              PackedCounts& counts);

}  // namespace brix_test
