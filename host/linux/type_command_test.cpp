// The Type command that Execute runs, on host folders.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "host/linux/linux_platform_test.h"

namespace {

using namespace linux_layer_test;

class ExecuteTest : public LinuxPlatformTest {
 protected:
  void SetUp() override {
    // Byte order would give "21dc0", directory order anything.
    WriteFile(Path("work/sys/brettnummern000"), "0");
    WriteFile(Path("work/sys/BrettNummern001"), "1");
    WriteFile(Path("work/sys/BRETTNUMMERN002"), "2");
    WriteFile(Path("work/sys/BrettNummernabc"), "c");
    WriteFile(Path("work/sys/BrettNummernABD"), "d");
    WriteFile(Path("work/sys/BrettNummern1234"), "X");
    WriteFile(Path("work/sys/BrettNummern01"), "Y");
    WriteFile(Path("work/sys/XBrettNummern001"), "Z");
    WriteFile(Path("work/sys/BrettNummernDIR/BrettNummern009"), "D");
    WriteFile(Path("ram/BrettNummern"), "stale contents, longer than the new ones");
    Start(Volume("Work", "work") + "Assign QX_Sys: Work:sys\n" + Volume("QX_Ram", "ram"));
  }
};

TEST_F(ExecuteTest, TypeJoinsTheMatchingFilesInNameOrder) {
  const struct {
    const char* command;
    const char* output;  // relative to the test's directory
    const char* bytes;
  } cases[] = {
      {"Type QX_Sys:BrettNummern??? > QX_Ram:BrettNummern", "ram/BrettNummern", "012cd"},
      {"Type QX_Sys:BrettNummern??? > QX_Ram:Fresh", "ram/Fresh", "012cd"},
      {"Type   QX_Sys:brettNUMMERN???   >   QX_Ram:Spaced", "ram/Spaced", "012cd"},
      {"Type QX_Sys:BrettNummern001 > QX_Ram:One", "ram/One", "1"},
      {"Type QX_Sys:Nothing??? > QX_Ram:None", "ram/None", ""},
      // Last, as it adds a file that matches: the output is never copied into itself.
      {"Type QX_Sys:BrettNummern??? > QX_Sys:BrettNummernOut", "work/sys/BrettNummernOut", "012cd"},
  };
  for (const auto& c : cases) {
    platform_->Execute(c.command, 0, 0);
    EXPECT_TRUE(Exists(Path(c.output))) << c.command;
    EXPECT_EQ(ReadFile(Path(c.output)), c.bytes) << c.command;
  }
  EXPECT_EQ(platform_->Execute("Type QX_Sys:BrettNummern??? > QX_Ram:BrettNummern", 0, 0),
            RETURN_OK);
}

// As everywhere in an Amiga-style name, "//" before the pattern is the parent.
TEST_F(ExecuteTest, TypeTakesAnEmptyComponentBeforeThePatternAsTheParent) {
  platform_->Execute("Type Work:sys/BrettNummernDIR//BrettNummern??? > QX_Ram:Parent", 0, 0);
  EXPECT_EQ(ReadFile(Path("ram/Parent")), "012cd");
}

TEST_F(ExecuteTest, TypeNeverWritesThroughASymbolicLink) {
  WriteFile(Path("victim"), "keep");
  ASSERT_EQ(symlink(Path("victim").c_str(), Path("ram/Link").c_str()), 0);
  platform_->Execute("Type QX_Sys:BrettNummern??? > QX_Ram:Link", 0, 0);
  EXPECT_EQ(ReadFile(Path("victim")), "keep");
  struct stat st {};
  ASSERT_EQ(lstat(Path("ram/Link").c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
}

// The joined list is emptied only when it is a regular file of one name that is none of
// the lists joined: another name of a board list, the list itself or a file linked to from
// elsewhere is left as it is, and the command fails.
TEST_F(ExecuteTest, TypeLeavesAnOutputItMayNotEmptyUntouched) {
  WriteFile(Path("other"), "other");
  ASSERT_EQ(link(Path("other").c_str(), Path("ram/Linked").c_str()), 0);
  ASSERT_EQ(link(Path("work/sys/BrettNummern001").c_str(), Path("ram/ListLink").c_str()), 0);
  MakeDirs(Path("ram/Dir"));
  ASSERT_EQ(mkfifo(Path("ram/Fifo").c_str(), 0600), 0);
  const struct {
    const char* output;
    const char* kept;  // a file whose bytes must stay, relative to the test's directory
    const char* bytes;
  } cases[] = {
      {"QX_Ram:Linked", "other", "other"},
      {"QX_Ram:ListLink", "work/sys/BrettNummern001", "1"},
      {"QX_Sys:BrettNummern001", "work/sys/BrettNummern001", "1"},
      {"QX_Sys:brettnummern002", "work/sys/BRETTNUMMERN002", "2"},
      {"QX_Ram:Dir", nullptr, nullptr},
      {"QX_Ram:Fifo", nullptr, nullptr},
  };
  for (const auto& c : cases) {
    const std::string command = std::string("Type QX_Sys:BrettNummern??? > ") + c.output;
    EXPECT_EQ(platform_->Execute(command.c_str(), 0, 0), RETURN_FAIL) << c.output;
    if (c.kept != nullptr) {
      EXPECT_EQ(ReadFile(Path(c.kept)), c.bytes) << c.output;
    }
  }
}

// A matched entry that is no file to read fails the command; every other list is joined
// all the same, and a directory that matches is no list and passed over.
TEST_F(ExecuteTest, TypeFailsWhenAMatchedFileCannotBeRead) {
  const struct {
    const char* what;
    std::function<int(const std::string&)> make;
  } cases[] = {
      {"a dangling symbolic link",
       [](const std::string& at) { return symlink("missing", at.c_str()); }},
      {"a FIFO", [](const std::string& at) { return mkfifo(at.c_str(), 0600); }},
  };
  const std::string bad = Path("work/sys/BrettNummernBAD");
  for (const auto& c : cases) {
    ASSERT_EQ(c.make(bad), 0) << c.what;
    EXPECT_EQ(platform_->Execute("Type QX_Sys:BrettNummern??? > QX_Ram:BrettNummern", 0, 0),
              RETURN_FAIL)
        << c.what;
    EXPECT_EQ(ReadFile(Path("ram/BrettNummern")), "012cd") << c.what;
    ASSERT_EQ(unlink(bad.c_str()), 0);
  }
}

TEST_F(ExecuteTest, EveryOtherCommandFailsAndDoesNothing) {
  const std::string shell_made = Path("shell-was-here");
  const std::string commands[] = {
      "",
      "Echo hi > QX_Ram:made",
      "Copy QX_Sys:BrettNummern001 QX_Ram:made",
      "Type QX_Sys:BrettNummern??? QX_Ram:made",
      "Type QX_Sys:BrettNummern??? >> QX_Ram:made",
      "Type QX_Sys:BrettNummern??? > QX_Ram:made extra",
      "Type QX_Sys:BrettNummern??? QX_Sys:BrettNummern001 > QX_Ram:made",
      "Type > QX_Ram:made",
      "Type QX_Sys:BrettNummern??? >",
      "Run Type QX_Sys:BrettNummern??? > QX_Ram:made",
      "touch " + shell_made,
      "Type QX_Sys:BrettNummern001 > QX_Ram:made; touch " + shell_made,
  };
  for (const std::string& command : commands) {
    EXPECT_EQ(platform_->Execute(command.c_str(), 0, 0), RETURN_FAIL) << command;
    EXPECT_FALSE(Exists(Path("ram/made"))) << command;
    EXPECT_FALSE(Exists(shell_made)) << command;
  }
  EXPECT_EQ(ReadFile(Path("ram/BrettNummern")), "stale contents, longer than the new ones");
}

// The joined list is made beside its own name and renamed into place: a join leaves the
// list and its lock file, nothing else, and an output that names a folder gets nothing
// made in it.
TEST_F(ExecuteTest, TypeLeavesOnlyTheListAndItsLockBehind) {
  auto entries = [this] {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(Path("ram")))
      names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  };
  EXPECT_EQ(platform_->Execute("Type QX_Sys:BrettNummern??? > QX_Ram:", 0, 0), RETURN_FAIL);
  EXPECT_EQ(entries(), std::vector<std::string>{"BrettNummern"});
  EXPECT_EQ(platform_->Execute("Type QX_Sys:BrettNummern??? > QX_Ram:BrettNummern", 0, 0),
            RETURN_OK);
  EXPECT_EQ(entries(), (std::vector<std::string>{"BrettNummern", "BrettNummern.lock"}));
  EXPECT_EQ(ReadFile(Path("ram/BrettNummern")), "012cd");
}

}  // namespace
