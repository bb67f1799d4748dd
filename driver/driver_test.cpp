#include "driver/driver.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "driver/version.h"
#include "tests/support/capturing_platform.h"
#include "tests/support/test_support.h"

namespace {

// Runs the driver's own entry in this process over a platform that captures its output.
struct DriverRun {
  int code = -1;
  std::string out;
};

DriverRun RunDriver(int argc, char** argv) {
  brix_test::CapturingPlatform platform;
  Platform* previous = SetPlatform(&platform);
  DriverRun run;
  run.code = BrixMain(argc, argv);
  run.out = platform.out;
  SetPlatform(previous);
  return run;
}

using brix_test::ScopedEnv;

// A start without any argument vector reads no argument, scans nothing and prints no
// summary; it still shows the banner and opens the host library.
TEST(BrixMain, ArgumentCountZeroScansNothing) {
  brix_test::TempDir dir;
  ScopedEnv assigns("BRIX_ASSIGNS", brix_test::WriteAssigns(dir));
  DriverRun run = RunDriver(0, nullptr);
  EXPECT_EQ(run.code, 0);
  EXPECT_EQ(run.out, std::string(VersionText) + "\n\n");
}

TEST(BrixMain, ArgumentCountZeroWithoutTheHostLibraryFails) {
  brix_test::TempDir dir;
  brix_test::MakeDirs(dir / "nolibs");
  brix_test::WriteFile(dir / "assigns", "LIBS: " + (dir / "nolibs") + "\n");
  ScopedEnv assigns("BRIX_ASSIGNS", dir / "assigns");
  DriverRun run = RunDriver(0, nullptr);
  EXPECT_EQ(run.code, 20);
  EXPECT_EQ(run.out, std::string(VersionText) + "\n\n\ntarvo.library V 19 nicht gestartet!\n");
}

}  // namespace
