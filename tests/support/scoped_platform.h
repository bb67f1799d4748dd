// Installing a platform, and opening the host library on it, for the length of a scope:
// a test that ends early, at a failed ASSERT or an exception, leaves neither behind.
#pragma once

#include "host/output.h"
#include "host/platform.h"
#include "host/tarvo.h"

namespace brix_test {

// Installs a platform and puts back the one before on destruction. Output still gathered
// then goes to the installed platform first, so that no line of one test reaches the next.
class ScopedPlatform {
 public:
  explicit ScopedPlatform(Platform& platform) : previous_(SetPlatform(&platform)) {}
  ~ScopedPlatform() {
    FlushOutput();
    SetPlatform(previous_);
  }
  ScopedPlatform(const ScopedPlatform&) = delete;
  ScopedPlatform& operator=(const ScopedPlatform&) = delete;

 private:
  Platform* previous_;
};

// Opens the host library into HostBase on the installed platform, and closes it on
// destruction; HostBase stays nullptr when the library cannot be opened. Destroy it
// before the ScopedPlatform under it.
class ScopedHostBase {
 public:
  ScopedHostBase() { HostBase = OpenLibrary(TarvoLibraryName, TarvoMinimumVersion); }
  ~ScopedHostBase() {
    if (HostBase != nullptr) CloseLibrary(HostBase);
    HostBase = nullptr;
  }
  ScopedHostBase(const ScopedHostBase&) = delete;
  ScopedHostBase& operator=(const ScopedHostBase&) = delete;
};

}  // namespace brix_test
