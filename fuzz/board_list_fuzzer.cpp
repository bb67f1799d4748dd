// Fuzzes the reading of a board list: the input is the content of board list 1, which
// ScanBoards reads piece by piece through the platform and turns into board numbers. A
// few boards exist, so that the numbers the pieces give lead to loads and scans too. The
// number conversion is also checked on its own against the C library's strtol.
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "board/board_list.h"
#include "board/board_record.h"
#include "board/scrambler.h"
#include "fuzz/fuzz_support.h"
#include "host/decimal.h"
#include "scan/scan.h"
#include "tests/support/board_files.h"

namespace {

// Each piece that names no existing board costs ten open attempts, so longer lists only
// slow the fuzzer down without reaching anything new.
constexpr std::size_t MaxListSize = 1024;

brix_fuzz::FuzzPlatform* Recorder = nullptr;

void Require(bool condition) {
  if (!condition) std::abort();
}

// A BBS with boards 1 (on AREA_001:), 42 (on Work:Boards/, with files) and 7 (a file of
// 266 bytes), each with its directories.
void MakeBbs() {
  using brix_fuzz::InFuzzDir;
  using brix_fuzz::MakeDirs;
  using brix_fuzz::WriteFile;
  std::string lines;
  for (const char* device : {"QX_Brt", "QX_Sys", "QX_Ram", "AREA_001", "Work"}) {
    MakeDirs(InFuzzDir(device));
    lines += brix_fuzz::VolumeLine(device, InFuzzDir(device));
  }
  Recorder = &brix_fuzz::InstallFuzzPlatform(lines);

  WriteFile(InFuzzDir("QX_Brt/00001.DAT"), brix_test::BoardFile::Board("AREA_001:", 1).bytes());
  WriteFile(InFuzzDir("QX_Brt/00042.DAT"), brix_test::BoardFile::Board("Work:Boards/", 42).bytes());
  WriteFile(InFuzzDir("QX_Brt/00007.DAT"),
            brix_test::BoardFile::Board("AREA_001:", 7).bytes().substr(0, 266));
  MakeDirs(InFuzzDir("AREA_001/00001/UPLOAD"));
  MakeDirs(InFuzzDir("AREA_001/00007/UPLOAD"));
  MakeDirs(InFuzzDir("Work/Boards/00042/UPLOAD"));
  WriteFile(InFuzzDir("Work/Boards/00042/readme.txt"), std::string(3000, 'r'));
  WriteFile(InFuzzDir("Work/Boards/00042/UPLOAD/new.lha"), std::string(70000, 'n'));
  brix_fuzz::UseLinkedHostLibrary();
}

// DecimalValue agrees with strtol, which skips the same white space, takes the same sign
// and holds a value beyond its range at the nearest end.
void CheckDecimalValue(const std::string& text) {
  long expected = std::strtol(text.c_str(), nullptr, 10);
  if (expected > INT32_MAX) expected = INT32_MAX;
  if (expected < INT32_MIN) expected = INT32_MIN;
  Require(DecimalValue(text.c_str()) == expected);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* /*argc*/, char*** /*argv*/) {
  MakeBbs();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string list(reinterpret_cast<const char*>(data), size);
  CheckDecimalValue(list);
  if (size > MaxListSize) return 0;
  brix_fuzz::WriteFile(brix_fuzz::InFuzzDir("QX_Sys/BrettNummern001"), list);

  ScrambleKey[0] = '\0';
  Recorder->made.clear();
  UsageNode node = {nullptr, nullptr, 0, 0, 0};
  std::int64_t total = ScanBoards(1, &node);
  Require(node.files >= 0 && node.dirs >= 0 && node.blocks >= 0);
  // Every board lies on the one host file system of the fuzzer's folder, so each board's
  // blocks weigh the same.
  Require(total == node.blocks * std::int64_t{BlockSize});
  return 0;
}
