// Fuzzes the reader of emulator configurations with arbitrary texts and checks what every
// reading must give, whatever the lines: each drive has an absolute path and a line of the
// text, the drives and the problems come in line order, and a problem is never empty.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "fuzz/fuzz_support.h"
#include "host/tables/emulator_config.h"

namespace {

void Require(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  const int line_count = static_cast<int>(brix_fuzz::LineCount(text));
  EmulatorConfig config = ReadEmulatorConfig(text, {"/fuzz/config", "/fuzz/home"});
  int last = 0;
  for (const EmulatorDrive& drive : config.drives) {
    Require(drive.line >= 1 && drive.line <= line_count && drive.line >= last);
    Require(!drive.path.empty() && drive.path.front() == '/');
    last = drive.line;
  }
  last = 0;
  for (const EmulatorProblem& problem : config.problems) {
    Require(problem.line >= 1 && problem.line <= line_count && problem.line >= last);
    Require(!problem.what.empty());
    last = problem.line;
  }
  return 0;
}
