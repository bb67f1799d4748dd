// Fuzzes the reader of emulator configurations with arbitrary texts and checks what every
// reading must give, whatever the lines: each drive has an absolute path and a line of the
// text, the drives and the problems come in line order, and a problem is never empty.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "host/emulator_config.h"

namespace {

void Require(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  int line_count = 0;
  for (char c : text) line_count += c == '\n';
  if (!text.empty() && text.back() != '\n') ++line_count;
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
