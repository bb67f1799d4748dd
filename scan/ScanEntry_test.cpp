#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "scan/scan.h"
#include "tests/support/capturing_platform.h"
#include "tests/support/test_support.h"

namespace {

// Records every change of the current directory, and forwards it.
class CurrentDirRecorder : public brix_test::CapturingPlatform {
 public:
  BPTR CurrentDir(BPTR lock) override {
    BPTR previous = LinuxPlatform::CurrentDir(lock);
    calls.push_back({lock, previous});
    return previous;
  }
  struct Call {
    BPTR set;
    BPTR previous;
  };
  std::vector<Call> calls;
};

// The walk makes each directory current for its length and sets the one before back:
// the changes nest like brackets, and the scan ends where it began.
TEST(ScanEntry, SetsEveryCurrentDirectoryBack) {
  brix_test::TempDir dir;
  brix_test::MakeDirs(dir / "t/a/b");
  brix_test::MakeDirs(dir / "t/c");
  brix_test::WriteFile(dir / "t/a/f", "x");
  brix_test::WriteFile(dir / "t/a/b/g", "y");

  CurrentDirRecorder platform;
  Platform* previous = SetPlatform(&platform);
  HostBase = OpenLibrary(TarvoLibraryName, TarvoMinimumVersion);
  ASSERT_NE(HostBase, nullptr);
  BPTR start = CurrentDir(0);
  CurrentDir(start);
  platform.calls.clear();

  UsageNode totals = {nullptr, nullptr, 0, 0, 0};
  BlockSize = 1;
  std::string top = dir / "t";
  ScanEntry(&totals, top.c_str());

  EXPECT_EQ(totals.dirs, 4);
  EXPECT_EQ(totals.files, 2);
  ASSERT_EQ(platform.calls.size(), 8u);  // in and out of each of the four directories
  std::vector<BPTR> stack{start};
  for (const auto& call : platform.calls) {
    EXPECT_EQ(call.previous, stack.back());
    if (stack.size() >= 2 && call.set == stack[stack.size() - 2]) {
      stack.pop_back();
    } else {
      stack.push_back(call.set);
    }
  }
  EXPECT_EQ(stack, std::vector<BPTR>{start});
  EXPECT_EQ(CurrentDir(start), start);

  CloseLibrary(HostBase);
  HostBase = nullptr;
  SetPlatform(previous);
}

}  // namespace
