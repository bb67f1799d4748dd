// brix_pack_image [--ofs] FOLDER IMAGE [BLOCKS]
//
// Packs a host folder into an FFS (or, with --ofs, OFS) hardfile without a partition
// table: one volume from block 0 in blocks of 512 bytes, named after the folder, BLOCKS
// blocks long or, without BLOCKS, as few as hold the folder. The benchmark scans the same
// tree as a folder and as this image. What an Amiga volume cannot hold is named on standard
// error and left out; the image is written all the same, and the exit code is then 1.
#include <sys/stat.h>

#include <charconv>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "host/amiga/fib_values.h"
#include "tests/support/amiga_image_writer.h"
#include "tests/support/folder_image.h"

namespace {

using brix_test::AmigaVolumeOptions;

constexpr std::uint64_t kMostBlocks = std::uint64_t{1} << 31;

struct Arguments {
  bool fast_file_system = true;
  std::string folder;
  std::string image;
  std::uint64_t blocks = 0;  // 0: as few as hold the folder
};

void Usage() {
  std::fputs("usage: brix_pack_image [--ofs] FOLDER IMAGE [BLOCKS]\n", stderr);
}

bool ParseBlocks(std::string_view text, std::uint64_t& blocks) {
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), blocks);
  return error == std::errc() && end == text.data() + text.size() && blocks > 0;
}

bool ParseArguments(int argc, char** argv, Arguments& arguments) {
  std::vector<std::string_view> words(argv + 1, argv + argc);
  if (!words.empty() && words.front() == "--ofs") {
    arguments.fast_file_system = false;
    words.erase(words.begin());
  }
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
      arguments.image.c_str(), arguments.fast_file_system ? "FFS" : "OFS",
      static_cast<unsigned long long>(arguments.blocks), volume.BlocksUsed(),
      static_cast<unsigned long long>(counts.dirs), static_cast<unsigned long long>(counts.files),
      static_cast<unsigned long long>(counts.links),
      static_cast<unsigned long long>(counts.extension_blocks),
      static_cast<unsigned long long>(counts.data_blocks),
      volume.BitmapBlocks().size() + volume.BitmapExtensionBlocks().size());
}

int Pack(Arguments arguments) {
  std::vector<std::string> problems;
  const auto entries = brix_test::ListFolder(arguments.folder, problems);
  const std::uint64_t needed = brix_test::BlocksToHold(entries, arguments.fast_file_system);
  if (arguments.blocks == 0) arguments.blocks = needed;
  if (arguments.blocks < needed || arguments.blocks > kMostBlocks) {
    std::fprintf(stderr, "brix_pack_image: %s needs %llu blocks; a volume may have %llu to %llu\n",
                 arguments.folder.c_str(), static_cast<unsigned long long>(needed),
                 static_cast<unsigned long long>(needed),
                 static_cast<unsigned long long>(kMostBlocks));
    return 1;
  }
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
