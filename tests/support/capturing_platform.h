// A Linux platform whose standard output goes into a string, with the host library
// module opened into HostBase, for unit tests of code that prints report lines.
#pragma once

#include <string>

#include "host/linux_platform.h"
#include "host/output.h"
#include "host/tarvo.h"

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

// Installs a CapturingPlatform and opens the host library for the length of a test.
class CapturedRun {
 public:
  CapturedRun() : previous_(SetPlatform(&platform_)) {
    HostBase = OpenLibrary(TarvoLibraryName, TarvoMinimumVersion);
  }
  ~CapturedRun() {
    FlushOutput();
    if (HostBase != nullptr) CloseLibrary(HostBase);
    HostBase = nullptr;
    SetPlatform(previous_);
  }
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
  CapturingPlatform platform_;
  Platform* previous_;
};

}  // namespace brix_test
