// The main of every test binary. The tests run in an environment of their own, so that
// they pass whatever the user's environment and configuration hold: no device table of the
// user's is read (BRIX_ASSIGNS names an empty one), HOME, XDG_CONFIG_HOME and
// XDG_RUNTIME_DIR point into a folder of the run, the locale is C, and the variables brix
// reads are unset; those only the tests read (BRIX_FIXTURES, BRIX_REQUIRE_FIXTURES) stay as
// they were given.
// Every run of the command that a test starts inherits this environment, and a test that
// leaves the environment, the umask or the working directory changed fails the run.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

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
  for (const char* name : {"BRIX_SCRAMBLE_KEY", "BRIX_THREADS", "BRIX_CHARSET", "BRIX_EXPORT"})
    unsetenv(name);
  // The reports are compared byte for byte as the C locale writes them; a test of another
  // locale sets it for its own run.
  setenv("LC_ALL", "C", 1);
}

extern "C" char** environ;

// What a test may change only for its own length.
struct ProcessState {
  std::vector<std::string> environment;
  mode_t umask_bits = 0;
  std::string working_dir;

  static ProcessState Now() {
    ProcessState state;
    for (char** entry = environ; *entry != nullptr; ++entry) state.environment.emplace_back(*entry);
    std::sort(state.environment.begin(), state.environment.end());
    state.umask_bits = umask(0);
    umask(state.umask_bits);
    std::error_code ignored;
    state.working_dir = std::filesystem::current_path(ignored).string();
    return state;
  }
  bool operator==(const ProcessState&) const = default;
};

// Fails the run when a test leaves the process state otherwise than it found it.
class StateKeeper : public ::testing::EmptyTestEventListener {
 public:
  void OnTestStart(const ::testing::TestInfo&) override { before_ = ProcessState::Now(); }
  void OnTestEnd(const ::testing::TestInfo& test) override {
    if (ProcessState::Now() == before_) return;
    std::fprintf(stderr, "%s.%s left the environment, the umask or the working directory changed\n",
                 test.test_suite_name(), test.name());
    changed_ = true;
  }
  bool changed() const { return changed_; }

 private:
  ProcessState before_;
  bool changed_ = false;
};

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  brix_test::FixturesRequired();  // read before the environment is the tests' own
  brix_test::TempDir home;        // removed when the tests have run
  IsolateEnvironment(home);
  auto* keeper = new StateKeeper;  // owned by the listener list
  ::testing::UnitTest::GetInstance()->listeners().Append(keeper);
  int result = RUN_ALL_TESTS();
  return keeper->changed() ? 1 : result;
}
