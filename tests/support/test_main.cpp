// The main of every test binary. The tests run in an environment of their own, so that
// they pass whatever the user's environment and configuration hold: no device table of the
// user's is read (BRIX_ASSIGNS names an empty one), HOME, XDG_CONFIG_HOME and
// XDG_RUNTIME_DIR point into a folder of the run, and the variables brix reads are unset.
// Every run of the command that a test starts inherits this environment.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <string>

#include "tests/support/test_support.h"

namespace {

void IsolateEnvironment(const brix_test::TempDir& home) {
  brix_test::MakeDirs(home / "home");
  brix_test::MakeDirs(home / "config");
  brix_test::MakeDirs(home / "run");
  chmod((home / "run").c_str(), 0700);
  brix_test::WriteFile(home / "empty-assigns", "");
  setenv("HOME", (home / "home").c_str(), 1);
  setenv("XDG_CONFIG_HOME", (home / "config").c_str(), 1);
  setenv("XDG_RUNTIME_DIR", (home / "run").c_str(), 1);
  setenv("BRIX_ASSIGNS", (home / "empty-assigns").c_str(), 1);
  for (const char* name : {"BRIX_SCRAMBLE_KEY", "BRIX_THREADS"}) unsetenv(name);
}

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  brix_test::TempDir home;  // removed when the tests have run
  IsolateEnvironment(home);
  return RUN_ALL_TESTS();
}
