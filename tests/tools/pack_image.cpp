// brix_pack_image [--ofs | --format FORMAT] FOLDER IMAGE [BLOCKS]
//
// Packs a host folder into a hardfile without a partition table: one volume from block 0
// in blocks of 512 bytes, named after the folder, BLOCKS blocks long or, without BLOCKS, as
// few as hold the folder (for PFS3 and SFS, a few more). FORMAT is ffs (DOS\1, the
// default), ofs (DOS\0, also --ofs), dos7 (FFS with long names), pfs3 or sfs (SFS\0). The
// benchmark scans the same tree as a folder and as this image. What an Amiga volume cannot
// hold is named on standard error and left out; the image is written all the same, and the
// exit code is then 1.
#include <sys/stat.h>

#include <charconv>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <exception>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "host/amiga/fib_values.h"
#include "tests/support/amiga_image_writer.h"
#include "tests/support/folder_image.h"
#include "tests/tools/pack_formats.h"

namespace {

using brix_test::AmigaVolumeOptions;

constexpr std::uint64_t kMostBlocks = std::uint64_t{1} << 31;

enum class Format { Ofs, Ffs, LongNames, Pfs3, Sfs };

struct Arguments {
  Format format = Format::Ffs;
  bool fast_file_system = true;
  std::string folder;
  std::string image;
  std::uint64_t blocks = 0;  // 0: as few as hold the folder
};

void Usage() {
  std::fputs(
      "usage: brix_pack_image [--ofs | --format ffs|ofs|dos7|pfs3|sfs] FOLDER IMAGE [BLOCKS]\n",
      stderr);
}

bool ParseBlocks(std::string_view text, std::uint64_t& blocks) {
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), blocks);
  return error == std::errc() && end == text.data() + text.size() && blocks > 0;
}

bool ParseFormat(std::string_view name, Format& format) {
  const struct {
    std::string_view name;
    Format format;
  } formats[] = {{"ofs", Format::Ofs},
                 {"ffs", Format::Ffs},
                 {"dos7", Format::LongNames},
                 {"pfs3", Format::Pfs3},
                 {"sfs", Format::Sfs}};
  for (const auto& known : formats) {
    if (known.name == name) {
      format = known.format;
      return true;
    }
  }
  return false;
}

bool ParseArguments(int argc, char** argv, Arguments& arguments) {
  std::vector<std::string_view> words(argv + 1, argv + argc);
  if (!words.empty() && words.front() == "--ofs") {
    arguments.format = Format::Ofs;
    words.erase(words.begin());
  } else if (words.size() >= 2 && words.front() == "--format") {
    if (!ParseFormat(words[1], arguments.format)) return false;
    words.erase(words.begin(), words.begin() + 2);
  }
  arguments.fast_file_system = arguments.format != Format::Ofs;
  if (words.size() < 2 || words.size() > 3) return false;
  arguments.folder = words[0];
  arguments.image = words[1];
  return words.size() == 2 || ParseBlocks(words[2], arguments.blocks);
}

// The folder's last name as a volume name: at most 30 bytes, without ":" or "/".
std::string VolumeNameOf(const std::string& folder) {
  std::string name = folder;
  while (name.size() > 1 && name.back() == '/') name.pop_back();
  name = name.substr(name.rfind('/') + 1);
  std::erase(name, ':');
  if (name.empty()) name = "Packed";
  return name.substr(0, 30);
}

// The volume's options; its dates are the folder's modification time.
AmigaVolumeOptions VolumeOptions(const Arguments& arguments) {
  AmigaVolumeOptions options;
  options.fast_file_system = arguments.fast_file_system;
  options.long_names = arguments.format == Format::LongNames;
  options.block_count = static_cast<std::uint32_t>(arguments.blocks);
  options.volume_name = VolumeNameOf(arguments.folder);
  struct stat info {};
  if (stat(arguments.folder.c_str(), &info) == 0) {
    const DateStamp date = ToDateStamp(info.st_mtime);
    options.date = {date.ds_Days, date.ds_Minute, date.ds_Tick};
    options.volume_date = options.date;
    options.creation_date = options.date;
  }
  return options;
}

void PrintSummary(const Arguments& arguments, const brix_test::AmigaVolumeWriter& volume,
                  const brix_test::PackedCounts& counts) {
  std::printf(
      "%s: %s, %llu blocks of 512 bytes, %u used: 1 root, %llu directories, %llu files, "
      "%llu links, %llu extension blocks, %llu data blocks, %zu bitmap blocks\n",
      arguments.image.c_str(),
      arguments.format == Format::Ofs         ? "OFS"
      : arguments.format == Format::LongNames ? "FFS-long-names"
                                              : "FFS",
      static_cast<unsigned long long>(arguments.blocks), volume.BlocksUsed(),
      static_cast<unsigned long long>(counts.dirs), static_cast<unsigned long long>(counts.files),
      static_cast<unsigned long long>(counts.links),
      static_cast<unsigned long long>(counts.extension_blocks),
      static_cast<unsigned long long>(counts.data_blocks),
      volume.BitmapBlocks().size() + volume.BitmapExtensionBlocks().size());
}

// Packs into PFS3 or SFS; a volume that needs more blocks than given is an error of the
// writer, which throws.
int PackOtherFormat(const Arguments& arguments, const std::vector<brix_test::FolderEntry>& entries,
                    std::vector<std::string>& problems) {
  struct stat info {};
  const std::time_t date = stat(arguments.folder.c_str(), &info) == 0 ? info.st_mtime : 0;
  const auto blocks = static_cast<std::uint32_t>(arguments.blocks);
  const std::string name = VolumeNameOf(arguments.folder);
  const bool pfs3 = arguments.format == Format::Pfs3;
  const brix_pack::PackedVolume packed =
      pfs3 ? brix_pack::PackPfs3(entries, blocks, name, date, problems)
           : brix_pack::PackSfs(entries, blocks, name, problems);
  brix_test::WriteImageFile(arguments.image, packed.bytes);
  for (const auto& problem : problems)
    std::fprintf(stderr, "brix_pack_image: %s\n", problem.c_str());
  std::printf(
      "%s: %s, %llu blocks of 512 bytes: 1 root, %llu directories, %llu files, %llu links\n",
      arguments.image.c_str(), pfs3 ? "PFS3" : "SFS",
      static_cast<unsigned long long>(arguments.blocks),
      static_cast<unsigned long long>(packed.dirs), static_cast<unsigned long long>(packed.files),
      static_cast<unsigned long long>(packed.links));
  return problems.empty() ? 0 : 1;
}

int Pack(Arguments arguments) {
  std::vector<std::string> problems;
  const auto entries = brix_test::ListFolder(arguments.folder, problems);
  const bool other = arguments.format == Format::Pfs3 || arguments.format == Format::Sfs;
  std::uint64_t needed = brix_test::BlocksToHold(entries, arguments.fast_file_system);
  // PFS3 keeps its directories in a reserved area of its own, SFS its objects in containers
  // and trees: room for those on top of what FFS needs.
  if (other) needed += 2 * std::uint64_t{brix_pack::Pfs3ReservedBlocks(entries)} + 64;
  if (arguments.blocks == 0) arguments.blocks = needed;
  if (arguments.blocks < needed || arguments.blocks > kMostBlocks) {
    std::fprintf(stderr, "brix_pack_image: %s needs %llu blocks; a volume may have %llu to %llu\n",
                 arguments.folder.c_str(), static_cast<unsigned long long>(needed),
                 static_cast<unsigned long long>(needed),
                 static_cast<unsigned long long>(kMostBlocks));
    return 1;
  }
  if (other) return PackOtherFormat(arguments, entries, problems);
  brix_test::PackedCounts counts;
  const auto volume = brix_test::PackFolder(entries, VolumeOptions(arguments), problems, counts);
  brix_test::WriteImageFile(arguments.image, volume->Bytes());
  for (const auto& problem : problems)
    std::fprintf(stderr, "brix_pack_image: %s\n", problem.c_str());
  PrintSummary(arguments, *volume, counts);
  return problems.empty() ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  Arguments arguments;
  if (!ParseArguments(argc, argv, arguments)) {
    Usage();
    return 2;
  }
  try {
    return Pack(arguments);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "brix_pack_image: %s\n", error.what());
    return 1;
  }
}
