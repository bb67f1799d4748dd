// What the fuzzers share: a folder of the process's own for every file they make, a Linux
// platform that never makes a directory and never waits, a check for descriptors left open,
// and the count of a text's lines.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "host/linux/linux_platform.h"
#include "tests/support/files.h"

namespace brix_fuzz {

// The folder of this process under $TMPDIR (or /tmp), made on first use and removed with
// everything in it at exit. Every file and directory a fuzzer makes lies inside it.
const std::string& FuzzDir();

// FuzzDir() + "/" + relative.
std::string InFuzzDir(const std::string& relative);

// The file helpers of the tests. A fixture that cannot be made throws, which ends the
// fuzzer: without its fixture it would test nothing.
using brix_test::MakeDirs;
using brix_test::VolumeLine;
using brix_test::WriteFile;

// Removes everything inside the directory at path, which itself stays.
void RemoveContents(const std::string& path);

// The Linux layer with CreateDir recorded instead of carried out, Delay returning at once
// and the report output dropped, so that nothing a fuzzed input names is ever made and no
// input costs a pause.
class FuzzPlatform : public LinuxPlatform {
 public:
  BPTR CreateDir(const char* name) override {
    made.emplace_back(name != nullptr ? name : "");
    return 0;
  }
  void Delay(LONG /*ticks*/) override {}
  void WriteOutput(const char* /*data*/, std::size_t /*length*/) override {}
  void WriteError(const char* /*data*/, std::size_t /*length*/) override {}

  std::vector<std::string> made;  // the names handed to CreateDir, in order
};

// Writes a device table of these lines into FuzzDir(), adds lines that keep the built-in
// LIBS: and RAM: inside FuzzDir() too, and installs a FuzzPlatform that has read it. The
// platform lives for the whole process.
FuzzPlatform& InstallFuzzPlatform(const std::string& table_lines);

// Sets HostBase to the host library module's base, linked into the fuzzer.
void UseLinkedHostLibrary();

// The number of lines of text, a last one without its newline included.
inline std::size_t LineCount(std::string_view text) {
  std::size_t line_count = 0;
  for (char c : text) line_count += c == '\n';
  if (!text.empty() && text.back() != '\n') ++line_count;
  return line_count;
}

// The lowest descriptor number that is free now; a later call that gives a higher one
// shows a descriptor left open in between.
int LowestFreeDescriptor();

}  // namespace brix_fuzz
