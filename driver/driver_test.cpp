#include "driver/driver.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "driver/version.h"
#include "tests/support/fake_platform.h"

namespace {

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

}  // namespace
