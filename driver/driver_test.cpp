#include "driver/driver.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "driver/version.h"
#include "scan/scan.h"
#include "tests/support/expected_report.h"
#include "tests/support/fake_platform.h"

namespace {

using brix_test::DirectoryLine;
using brix_test::FakePlatform;

// Runs the driver's own entry in this process over the fake platform.
int RunDriver(FakePlatform& fake, int argc, char** argv) {
  brix_test::ScopedPlatform installed(fake);
  return BrixMain(argc, argv);
}

// A start without any argument vector reads no argument, scans nothing and prints no
// summary; it still shows the banner and opens and closes the host library.
TEST(BrixMain, ArgumentCountZeroScansNothing) {
  FakePlatform fake;
  EXPECT_EQ(RunDriver(fake, 0, nullptr), 0);
  EXPECT_EQ(fake.out, std::string(VersionText) + "\n\n");
  EXPECT_EQ(fake.Names("OpenLibrary"), std::vector<std::string>{"tarvo.library"});
  EXPECT_EQ(fake.OpenLibraries(), 0);
  EXPECT_EQ(fake.Names("Lock"), std::vector<std::string>{});
}

TEST(BrixMain, ArgumentCountZeroWithoutTheHostLibraryFails) {
  FakePlatform fake;
  fake.FailOpenLibrary();
  EXPECT_EQ(RunDriver(fake, 0, nullptr), 20);
  EXPECT_EQ(fake.out, std::string(VersionText) + "\n\n\ntarvo.library V 19 nicht gestartet!\n");
  EXPECT_EQ(fake.Names("CloseLibrary"), std::vector<std::string>{});
}

// An allocation that fails part-way through a run ends it with code 20 and the message:
// the lines finished before stay, nothing after them is written (no summary, no line of
// the directory being walked), and the host library is closed.
TEST(RunCommand, AnAllocationThatFailsEndsTheRunWithCode20) {
  constexpr LONG kBlock = 512;
  struct Case {
    const char* name;
    std::vector<std::string> args;
    const char* out_of_memory_at;
    std::string lines;  // after the banner
  };
  const std::vector<Case> cases = {
      {"at the top-level entry", {"Work:t"}, "Work:t", ""},
      {"inside the walk, after a finished directory",
       {"Work:t"},
       "Work:t/b/f",
       DirectoryLine(1, 2 * kBlock, "Work:t/a")},
      {"at the second argument, before the summary",
       {"Work:t/a", "Work:t/b"},
       "Work:t/b",
       DirectoryLine(1, 2 * kBlock, "Work:t/a")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakePlatform fake;
    fake.AddVolume("Work:", kBlock);
    fake.AddFile("Work:t/a/f", 0);
    fake.AddFile("Work:t/b/f", 0);
    fake.RunOutOfMemoryAt(c.out_of_memory_at);
    std::vector<char*> argv = {const_cast<char*>("brix")};
    for (const std::string& arg : c.args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    RunTotals = {nullptr, nullptr, 0, 0, 0};
    int code = -1;
    {
      brix_test::ScopedPlatform installed(fake);
      code = RunCommand(static_cast<int>(argv.size() - 1), argv.data());
    }
    RunTotals = {nullptr, nullptr, 0, 0, 0};
    EXPECT_EQ(code, 20);
    EXPECT_EQ(fake.err, "brix: out of memory\n");
    EXPECT_EQ(fake.out, std::string(VersionText) + "\n\n" + c.lines);
    EXPECT_EQ(fake.OpenLibraries(), 0);
  }
}

}  // namespace
