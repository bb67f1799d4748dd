// The Linux layer with its standard output going into a string and the built host library
// module opened into HostBase, for unit tests whose point is the real module or the real
// file system. Tests that only need output and numbers use FakePlatform.
#pragma once

#include <string>

#include "host/linux/linux_platform.h"
#include "host/output.h"
#include "tests/support/scoped_platform.h"
#include "tests/support/test_support.h"

namespace brix_test {

class CapturingPlatform : public LinuxPlatform {
 public:
  void WriteOutput(const char* data, std::size_t length) override {
    out.append(data, length);
    ++writes;
  }
  std::string out;
  int writes = 0;
};

// Installs a CapturingPlatform over a device table of its own, whose LIBS: is the built
// module's folder whatever the environment holds, and opens the host library on it for
// the length of a test.
class CapturedRun {
 public:
  CapturedRun() = default;
  ~CapturedRun() { FlushOutput(); }
  CapturedRun(const CapturedRun&) = delete;
  CapturedRun& operator=(const CapturedRun&) = delete;

  // Everything printed so far.
  const std::string& out() {
    FlushOutput();
    return platform_.out;
  }
  void clear() {
    FlushOutput();
    platform_.out.clear();
  }
  CapturingPlatform& platform() { return platform_; }

 private:
  TempDir dir_;
  ScopedEnv assigns_{"BRIX_ASSIGNS", WriteAssigns(dir_)};
  CapturingPlatform platform_;
  ScopedPlatform installed_{platform_};
  ScopedHostBase host_;
};

}  // namespace brix_test
