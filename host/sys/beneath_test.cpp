/*
 * Checks that OpenBeneath and OpenBeneathByComponents give the same answers for the same tree and
 * paths. The fixture builds files and links in a temporary directory and keeps a descriptor of its
 * root folder, which each open starts from. Opened turns an outcome into one string, the bytes
 * read or the errno, so that a table can state success and failure alike. One test walks that
 * table under both LinksOut rules; the other, for root only, changes who owns two links and then
 * opens them.
 */
#include "host/sys/beneath.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <string>

#include "tests/support/files.h"
#include "tests/support/test_support.h"

namespace {

using brix_test::MakeDirs;
using brix_test::TempDir;
using brix_test::WriteFile;

using Opener = std::function<int(int, const std::string&, int, LinksOut, int&)>;

// A volume root with links that stay inside it and links that lead out, beside a secret
// file and a folder outside it.
class OpenBeneathTest : public ::testing::Test {
 protected:
  void SetUp() override {
    WriteFile(Path("secret"), "secret");
    WriteFile(Path("outside/file"), "outside");
    WriteFile(Path("root/dir/file"), "inside");
    MakeDirs(Path("root/dir/sub"));
    // symlink does not look at its target, so the order here is free: through_link_up is made
    // before to_deep, which it passes through. Its path shows why ".." must be taken from where a
    // link led: to_deep is dir/sub, two steps up is the root, and dir/file lies inside; cancelling
    // names as text would leave ../dir/file, which is outside.
    const struct {
      const char* target;
      const char* link;
    } links[] = {
        {"dir/file", "root/to_file"},
        {"dir", "root/to_dir"},
        {"../file", "root/dir/sub/up_inside"},
        {"../secret", "root/up_out"},
        {"../../../secret", "root/dir/sub/far_out"},
        {"../outside", "root/dir_out"},
        {"to_file", "root/chain"},
        {"loop", "root/loop"},
        {"/proc/self/fd/0", "root/magic"},
        {"to_deep/../../dir/file", "root/through_link_up"},
        {"dir/sub", "root/to_deep"},
        {"dir/file/", "root/to_file_as_dir"},
    };
    for (const auto& l : links) ASSERT_EQ(symlink(l.target, Path(l.link).c_str()), 0) << l.link;
    // An absolute target depends on where the temporary directory lies, so it is known only at run
    // time.
    ASSERT_EQ(symlink(Path("secret").c_str(), Path("root/abs_out").c_str()), 0);
    root_fd_ = open(Path("root").c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(root_fd_, 0);
  }
  void TearDown() override {
    // gtest runs TearDown even after a failed assertion in SetUp, when the root may not be open.
    if (root_fd_ >= 0) close(root_fd_);
  }

  std::string Path(const std::string& relative) const { return dir_ / relative; }

  // What opening path gives: its first bytes, or "errno N".
  std::string Opened(const Opener& open_beneath, const std::string& path, LinksOut links_out) {
    int error = 0;
    int fd = open_beneath(root_fd_, path, O_RDONLY, links_out, error);
    if (fd < 0) return "errno " + std::to_string(error);
    char buffer[16] = {};
    ssize_t got = read(fd, buffer, sizeof buffer - 1);
    close(fd);
    // Reading a directory fails, hence "unreadable"; the 15 bytes asked for are more than the
    // longest content here, "outside" with 7.
    return got >= 0 ? std::string(buffer, static_cast<std::size_t>(got)) : "unreadable";
  }

  TempDir dir_;
  int root_fd_ = -1;
};

const std::string Refused = "errno " + std::to_string(EXDEV);

TEST_F(OpenBeneathTest, LinksInsideAreFollowedAndLinksOutRefused) {
  const struct {
    const char* path;
    std::string refused;      // with LinksOut::Refused
    std::string owners_only;  // with LinksOut::OwnersOnly, every link this user's
  } cases[] = {
      {"dir/file", "inside", "inside"},
      {"to_file", "inside", "inside"},
      {"to_dir/file", "inside", "inside"},
      {"dir/sub/up_inside", "inside", "inside"},
      {"chain", "inside", "inside"},
      {"through_link_up", "inside", "inside"},
      {"to_dir/", "unreadable", "unreadable"},  // a directory opens, and reads nothing
      {"to_file/", "errno " + std::to_string(ENOTDIR), "errno " + std::to_string(ENOTDIR)},
      // A link whose target ends in "/" names a directory as well.
      {"to_file_as_dir", "errno " + std::to_string(ENOTDIR), "errno " + std::to_string(ENOTDIR)},
      {"up_out", Refused, "secret"},
      {"abs_out", Refused, "secret"},
      {"dir/sub/far_out", Refused, "secret"},
      {"dir_out/file", Refused, "outside"},
      {"missing", "errno " + std::to_string(ENOENT), "errno " + std::to_string(ENOENT)},
      {"loop", "errno " + std::to_string(ELOOP), "errno " + std::to_string(ELOOP)},
  };
  const struct {
    const char* what;
    Opener open_beneath;
  } openers[] = {{"OpenBeneath", OpenBeneath}, {"by components", OpenBeneathByComponents}};
  for (const auto& opener : openers) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(opener.what) + " " + c.path);
      EXPECT_EQ(Opened(opener.open_beneath, c.path, LinksOut::Refused), c.refused);
      EXPECT_EQ(Opened(opener.open_beneath, c.path, LinksOut::OwnersOnly), c.owners_only);
    }
    int error = 0;
    // What descriptor 0 is differs from run to run, so only the refusal is checked, and no
    // content.
    EXPECT_LT(opener.open_beneath(root_fd_, "magic", O_RDONLY, LinksOut::Refused, error), 0);
    EXPECT_EQ(error, EXDEV) << opener.what;
  }
}

// A link that leads out and belongs to another user is never followed, whatever the
// rule: it could point a run of root's anywhere.
TEST_F(OpenBeneathTest, ALinkOutOfAnotherUserIsRefused) {
  if (geteuid() != 0) GTEST_SKIP() << "only root gives a link to another user";
  // lchown changes the link itself; chown would follow it and give away the target.
  ASSERT_EQ(lchown(Path("root/abs_out").c_str(), 65534, 65534), 0);
  ASSERT_EQ(lchown(Path("root/to_file").c_str(), 65534, 65534), 0);
  for (const Opener& open_beneath : {Opener(OpenBeneath), Opener(OpenBeneathByComponents)}) {
    EXPECT_EQ(Opened(open_beneath, "abs_out", LinksOut::OwnersOnly), Refused);
    // The owner matters only for a link that leads out: to_file has the other owner too, yet stays
    // inside.
    EXPECT_EQ(Opened(open_beneath, "to_file", LinksOut::OwnersOnly), "inside");
  }
}

}  // namespace
