// The runs of other programs that the tests start, and the rule that selects the tests
// of refused permissions for their run as an unprivileged user.
#include "tests/support/test_support.h"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <chrono>
#include <stdexcept>

namespace {

TEST(RunProgram, CapturesWhatTheProgramPrints) {
  brix_test::RunResult result;
  ASSERT_TRUE(brix_test::RunProgram("/bin/sh", {"-c", "printf 'out\\n'; printf err >&2; exit 3"},
                                    30000, result));
  EXPECT_EQ(result.out, "out\n");
  EXPECT_EQ(result.err, "err");
  EXPECT_EQ(result.exit_code, 3);
}

// A program that overstays is killed with what it started, and the run says so instead of
// throwing, so that a test can pass over a tool that hangs.
TEST(RunProgram, KillsAProgramThatOverstays) {
  brix_test::RunResult result;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(brix_test::RunProgram("/bin/sh", {"-c", "sleep 60 & sleep 60"}, 200, result));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
  EXPECT_THROW(brix_test::RunProgram("/nonexistent/program", {}, 1000, result), std::runtime_error);
}

// A test that asks whether it runs as root must carry the name the run as a user selects;
// one named otherwise fails, wherever it runs.
TEST(RunningAsRoot, FailsATestThatIsNotNamedForTheRunAsAnotherUser) {
  EXPECT_NONFATAL_FAILURE(brix_test::RunningAsRoot(), "named ...AsUser");
}

}  // namespace
