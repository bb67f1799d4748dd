// Mounts inside the scanned tree, made in a mount namespace of the test's own: a bind mount
// that leads back into the walk is a link, never followed, and a mount point is scanned
// like any directory. The cases need root (or the right to make a mount namespace) and
// skip themselves without it.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "tests/support/expected_report.h"
#include "tests/support/test_support.h"

namespace brix_test {
namespace {

// Runs shell_command in dir in a new mount namespace, with a device table of the test's
// own; the namespace, and every mount made in it, end with the command.
RunResult RunInMountNamespace(const std::string& shell_command, const TempDir& dir) {
  RunOptions options;
  options.binary = "/usr/bin/unshare";
  options.working_dir = dir.path();
  options.env = {{"BRIX_ASSIGNS", WriteAssigns(dir)}};
  return RunBrix({"--mount", "sh", "-c", "mount --make-rprivate / && " + shell_command}, options);
}

bool MountNamespacesWork(const TempDir& dir) {
  if (geteuid() != 0 || access("/usr/bin/unshare", X_OK) != 0) return false;
  MakeDirs(dir / "probe/in");
  return RunInMountNamespace("mount --bind probe probe/in", dir).exit_code == 0;
}

TEST(Mounts, ABindMountBackIntoTheWalkIsALink) {
  TempDir dir;
  if (!MountNamespacesWork(dir)) GTEST_SKIP() << "no mount namespace can be made here";
  MakeDirs(dir / "t/a/loop");
  WriteFile(dir / "t/a/f", "x");
  const std::int64_t block = HostBlockSize(dir.path());

  RunResult run = RunInMountNamespace("mount --bind t t/a/loop && exec " BRIX_BINARY " t", dir);
  ASSERT_EQ(run.exit_code, 0) << run.err;
  // t/a: itself, f (1 data block: 2 blocks) and the loop as a link (1 block).
  EXPECT_EQ(AfterBanner(run.out),
            DirectoryLine(2, 4 * block, "t/a") + DirectoryLine(2, 5 * block, "t"));
}

TEST(Mounts, AMountPointIsScannedLikeADirectory) {
  TempDir dir;
  if (!MountNamespacesWork(dir)) GTEST_SKIP() << "no mount namespace can be made here";
  MakeDirs(dir / "t/m");
  RunResult run = RunInMountNamespace(
      "mount -t tmpfs none t/m && mkdir t/m/sub && echo x > t/m/sub/f && exec " BRIX_BINARY " t",
      dir);
  ASSERT_EQ(run.exit_code, 0) << run.err;
  const std::int64_t block = HostBlockSize(dir.path());  // tmpfs counts 4096 too
  if (block != 4096) GTEST_SKIP() << "the tree's volume has blocks of " << block;
  EXPECT_EQ(AfterBanner(run.out), DirectoryLine(1, 3 * block, "t/m/sub") +
                                      DirectoryLine(1, 4 * block, "t/m") +
                                      DirectoryLine(1, 5 * block, "t"));
}

}  // namespace
}  // namespace brix_test
