#include "board/board_list.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <string>
#include <vector>

#include "host/output.h"
#include "tests/support/board_files.h"
#include "tests/support/board_fixture.h"
#include "tests/support/expected_report.h"

namespace {

using brix_test::BoardFile;
using brix_test::DataBlocks;
using brix_test::DirectoryLine;
using brix_test::Exists;
using brix_test::FakeBbs;
using brix_test::FakePlatform;
using brix_test::FileBlocks;
using brix_test::MakeSizedFile;
using brix_test::WriteFile;

// The definition files that a walk tried, in order: no board file exists in these tests,
// so each board tried costs exactly ten attempts.
std::vector<std::string> TriedBoards(const FakePlatform& fake) {
  // The open of the list itself is recorded too; its name begins with QX_Sys: or QX_Ram:, so the
  // prefix test drops it.
  std::vector<std::string> boards;
  for (const std::string& name : fake.Names("Open"))
    if (name.rfind("QX_Brt:", 0) == 0) boards.push_back(name);
  // A definition file that did open would end its attempts early and upset the grouping below, so
  // the count must be a multiple of OpenAttempts.
  EXPECT_EQ(boards.size() % 10, 0u);
  std::vector<std::string> once;
  // Stepping by ten instead of dropping equal neighbours keeps a board that was tried twice in a
  // row: twenty opens of 00000.DAT give two entries, as the row "abc\n\v\n" expects.
  for (std::size_t i = 0; i < boards.size(); i += 10) once.push_back(boards[i]);
  return once;
}

// The numbers are passed as finished text, so the expected names do not go through the same %05d
// formatting that the walk uses; -1 has to be spelled "-0001".
std::vector<std::string> Boards(std::initializer_list<const char*> numbers) {
  std::vector<std::string> names;
  for (const char* number : numbers) names.push_back(std::string("QX_Brt:") + number + ".DAT");
  return names;
}

// How a list falls into pieces of five characters and what each piece names.
TEST(ScanBoards, ListPiecesNameBoards) {
  using namespace std::string_literals;
  // ReadListPiece takes five characters or stops after a newline, so "1234567\n" is read as
  // "12345" and "67\n", and "00042\r\n" as "00042" and "\r\n", the latter being skipped. A
  // vertical tab is not among the skipped characters, so "\v\n" counts as board 0. The literals
  // with a NUL carry the s suffix, which keeps the text behind the NUL, and are split after it,
  // since "\07" would be read as one octal escape.
  const struct {
    const char* what;
    std::string list;
    std::vector<std::string> boards;
  } cases[] = {
      {"empty list", "", {}},
      {"short numbers on lines", "42\n7\n", Boards({"00042", "00007"})},
      {"five digits without separator", "0004200007", Boards({"00042", "00007"})},
      // The line end after five digits falls into a piece of its own, which names no board.
      {"five digits on lines", "00042\n00007\n", Boards({"00042", "00007"})},
      {"CRLF after five digits", "00042\r\n", Boards({"00042"})},
      {"CRLF after short numbers", "42\r\n7\r\n", Boards({"00042", "00007"})},
      {"more than five digits", "1234567\n", Boards({"12345", "00067"})},
      {"no newline at the end", "42", Boards({"00042"})},
      {"only blanks, tabs, CR and LF", "  \t\n\r\n     7\n", Boards({"00007"})},
      {"other characters without digits", "abc\n\v\n", Boards({"00000", "00000"})},
      {"signs", "-1\n+5\n", Boards({"-0001", "00005"})},
      {"a piece that begins with NUL ends the list",
       "42\n\0"s
       "7\n",
       Boards({"00042"})},
      {"a NUL inside a piece cuts it",
       "4\0"s
       "2\n7\n",
       Boards({"00004", "00007"})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    FakeBbs bbs;
    bbs.fake.AddTextFile("QX_Sys:BrettNummern001", c.list);
    UsageNode node{nullptr, nullptr, 0, 0, 0};
    // No board can be loaded here, so the total stays 0 whatever the list says; the names tried
    // are the real result.
    EXPECT_EQ(ScanBoards(1, &node), 0);
    EXPECT_EQ(TriedBoards(bbs.fake), c.boards);
  }
}

TEST(ScanBoards, SelectorChoosesTheList) {
  const char* joined = "Type QX_Sys:BrettNummern??? > QX_Ram:BrettNummern";
  // The 3 in %03d is a least width: 7 is padded to 007, while 1234 keeps its four digits. Zero and
  // negative selectors share the branch that runs the join first, down to the smallest 32-bit
  // value.
  const struct {
    std::int32_t selector;
    std::string list;
    std::vector<std::string> executed;
  } cases[] = {
      {7, "QX_Sys:BrettNummern007", {}},
      {1234, "QX_Sys:BrettNummern1234", {}},
      {0, "QX_Ram:BrettNummern", {joined}},
      {-1, "QX_Ram:BrettNummern", {joined}},
      {INT32_MIN, "QX_Ram:BrettNummern", {joined}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.selector);
    FakeBbs bbs;
    UsageNode node{nullptr, nullptr, 0, 0, 0};
    ScanBoards(c.selector, &node);
    const std::vector<std::string> opened = bbs.fake.Names("Open");
    ASSERT_FALSE(opened.empty());
    // The list is opened before any board, so the first recorded open is the list, whether or not
    // that open succeeds.
    EXPECT_EQ(opened.front(), c.list);
    EXPECT_EQ(bbs.fake.Names("Execute"), c.executed);
  }
}

// The report lines of board 42 (AREA_001:, 512 bytes per block, a file of 5000 bytes in
// it) and of board 7 (Work:, 1024 bytes per block, empty), UPLOAD first, and the bytes
// each adds to the walk's total.
const std::int64_t Board42Blocks = 2 + FileBlocks(DataBlocks(5000, FakeBbs::AreaBlockSize));
// Blocks become bytes with the block size of the board's own volume; using one size for both
// boards would give a wrong sum in the first row of the failure table.
const std::int64_t Board42Bytes = Board42Blocks * FakeBbs::AreaBlockSize;
// An empty board still counts two blocks, one for its directory and one for UPLOAD: 2 * 1024 =
// 2048 bytes.
const std::int64_t Board7Bytes = 2 * FakeBbs::WorkBlockSize;

// A directory's line follows those of its subdirectories and includes their bytes, so the block of
// UPLOAD is shown on its own line and again within the total of the board.
std::string Board42Lines() {
  return DirectoryLine(0, FakeBbs::AreaBlockSize, "AREA_001:00042/UPLOAD") +
         DirectoryLine(1, Board42Bytes, "AREA_001:00042");
}
std::string Board7Lines() {
  return DirectoryLine(0, FakeBbs::WorkBlockSize, "Work:Boards00007/UPLOAD") +
         DirectoryLine(0, Board7Bytes, "Work:Boards00007");
}

// What the walk does when one call fails: each row is one failure on a BBS with boards 42
// and 7, board 8 on a device that is not there, and the list "42\n7\n" as list 1.
TEST(ScanBoards, FailureTable) {
  // The delays column tells the kinds of failure apart: a file that never opens costs ten pauses,
  // one that opens at the third attempt two, and a failure after the definition file was opened
  // none. Board 8 belongs to the last kind: its record loads, but its path leads nowhere, so it
  // adds 0 without a wait.
  const struct {
    const char* what;
    std::int32_t selector;
    void (*fail)(FakeBbs& bbs);
    std::int64_t bytes;
    std::string lines;
    std::size_t delays;
  } rows[] = {
      {"no failure: each board weighed with its own volume's block size", 1, [](FakeBbs&) {},
       Board42Bytes + Board7Bytes, Board42Lines() + Board7Lines(), 0},
      {"the list is missing: ten attempts, then nothing", 3, [](FakeBbs&) {}, 0, "", 10},
      {"the list never opens: ten attempts, then nothing", 1,
       [](FakeBbs& bbs) { bbs.fake.FailOpen("QX_Sys:BrettNummern001"); }, 0, "", 10},
      {"the join fails unnoticed: the joined list is read as it stands", -1,
       [](FakeBbs& bbs) {
         bbs.fake.FailExecute(RETURN_FAIL);
         // This list names board 42 alone, whereas list 1 names 42 and 7, so the expected total
         // also proves that the joined list was the one read.
         bbs.fake.AddTextFile("QX_Ram:BrettNummern", "42\n");
       },
       Board42Bytes, Board42Lines(), 0},
      {"the join fails and there is no joined list", -1,
       [](FakeBbs& bbs) { bbs.fake.FailExecute(RETURN_FAIL); }, 0, "", 10},
      {"a definition file never opens: the board is passed over", 1,
       [](FakeBbs& bbs) { bbs.fake.FailOpen("QX_Brt:00042.DAT"); }, Board7Bytes, Board7Lines(), 10},
      {"a definition file opens at the third attempt", 1,
       [](FakeBbs& bbs) { bbs.fake.FailOpen("QX_Brt:00042.DAT", 2); }, Board42Bytes + Board7Bytes,
       Board42Lines() + Board7Lines(), 2},
      {"a board path that cannot be reached adds 0", 1,
       [](FakeBbs& bbs) { bbs.fake.AddTextFile("QX_Sys:BrettNummern001", "8\n7\n"); }, Board7Bytes,
       Board7Lines(), 0},
      {"a board directory that cannot be made adds 0", 1,
       [](FakeBbs& bbs) { bbs.fake.FailCreateDir("Work:Boards00007"); }, Board42Bytes,
       Board42Lines(), 0},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    FakeBbs bbs;
    bbs.WriteBoardFile(42, BoardFile::Board("AREA_001:", 42).bytes());
    bbs.WriteBoardFile(7, BoardFile::Board("Work:Boards", 7).bytes());
    bbs.WriteBoardFile(8, BoardFile::Board("Nowhere:", 8).bytes());
    bbs.fake.AddFile("AREA_001:00042/a", 5000);
    bbs.fake.AddTextFile("QX_Sys:BrettNummern001", "42\n7\n");
    // Runs after the common setup, so that a row can put its own text in place of list 1, as the
    // row with "8\n7\n" does.
    row.fail(bbs);

    UsageNode node{nullptr, nullptr, 0, 0, 0};
    EXPECT_EQ(ScanBoards(row.selector, &node), row.bytes);
    FlushOutput();
    EXPECT_EQ(bbs.fake.out, row.lines);
    // Compares the number of pauses and the length of each, 25 ticks, in one step.
    EXPECT_EQ(bbs.fake.delays, std::vector<LONG>(row.delays, 25));
    // Whatever failed, the walk has to give back its locks, close the list and the definition
    // files, and leave the current directory at 0.
    EXPECT_EQ(bbs.fake.OutstandingLocks(), 0);
    EXPECT_EQ(bbs.fake.OpenFiles(), 0);
    EXPECT_EQ(bbs.fake.current_dir(), 0u);
    EXPECT_EQ(bbs.fake.misuse(), std::vector<std::string>{});
  }
}

// The real Type of the Linux layer joins the lists whose names have three characters
// after BrettNummern.
using ScanBoardsTest = brix_test::BoardTest;

TEST_F(ScanBoardsTest, JoinedListTakesListsOfThreeCharacters) {
  WriteFile(Host("QX_Sys/BrettNummern001"), "42\n");
  WriteFile(Host("QX_Sys/BrettNummern002"), "7\n");
  WriteFile(Host("QX_Sys/BrettNummern1234"), "5\n");
  WriteFile(Host("QX_Sys/BrettNummern01"), "6\n");
  UsageNode node{nullptr, nullptr, 0, 0, 0};
  ScanBoards(-1, &node);
  std::vector<std::string> tried;
  // No definition file exists here either, so each board leaves a run of equal names, which is
  // reduced to one entry.
  for (const std::string& name : platform().opened)
    if (name.rfind("QX_Brt:", 0) == 0 && (tried.empty() || tried.back() != name))
      tried.push_back(name);
  EXPECT_EQ(tried, Boards({"00042", "00007"}));
  EXPECT_EQ(brix_test::ReadFile(Host("QX_Ram/BrettNummern")), "42\n7\n");
}

// Boards 42 (a file in it and one in its UPLOAD folder) and 7 (made by its load), and
// board file 5, which describes board 42.
class ScanBoardTotalsTest : public ScanBoardsTest {
 protected:
  void SetUp() override {
    ScanBoardsTest::SetUp();
    WriteBoardFile(42, BoardFile::Board("AREA_001:", 42).bytes());
    WriteBoardFile(7, BoardFile::Board("Work:Boards", 7).bytes());
    // The file name says 5 but the record says 42, so a scan of board 5 must land in the directory
    // of board 42.
    WriteBoardFile(5, BoardFile::Board("AREA_001:", 42).bytes());
    MakeSizedFile(Host("AREA_001/00042/a"), 5000);
    MakeSizedFile(Host("AREA_001/00042/UPLOAD/b"), 100000);
  }
};

TEST_F(ScanBoardTotalsTest, AddsEveryScannedBoard) {
  // The block size comes from the host's file system, so it is asked for, not fixed. The same
  // value serves the boards on AREA_001: and on Work:, which holds as long as both directories lie
  // on one file system.
  const std::int64_t block_size = brix_test::HostBlockSize(Host("AREA_001"));
  const std::int64_t board_42 =
      2 + FileBlocks(DataBlocks(5000, block_size)) + FileBlocks(DataBlocks(100000, block_size));
  const std::int64_t board_7 = 2;
  // Each scanned board brings two directories, itself and UPLOAD, so two boards give 4. Listing 42
  // twice doubles its files from 2 to 4, since the walk keeps no memory of boards already scanned.
  const struct {
    const char* what;
    std::string list;
    std::int64_t dirs, files, blocks;
  } cases[] = {
      {"two boards", "42\n7\n", 4, 2, board_42 + board_7},
      {"a board listed twice counts twice", "42\n42\n", 4, 4, 2 * board_42},
      {"the record's own number names the directory", "5\n", 2, 2, board_42},
      {"a missing board is passed over", "99\n7\n", 2, 0, board_7},
      {"a board on an unknown device adds nothing", "8\n", 0, 0, 0},
  };
  WriteBoardFile(8, BoardFile::Board("Nowhere:", 8).bytes());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    WriteFile(Host("QX_Sys/BrettNummern001"), c.list);
    // The scan adds to the node it is given, so a node kept from the previous row would carry its
    // counts over.
    UsageNode node{nullptr, nullptr, 0, 0, 0};
    EXPECT_EQ(ScanBoards(1, &node), c.blocks * block_size);
    EXPECT_EQ(node.dirs, c.dirs);
    EXPECT_EQ(node.files, c.files);
    EXPECT_EQ(node.blocks, c.blocks);
  }
  // Board 5 was loaded by a row above; a directory named after the list's number instead of the
  // record's would have been made then.
  EXPECT_FALSE(Exists(Host("AREA_001/00005")));
}

// A list is read only when it is a regular file that no link leads to from outside its
// volume, in the join as on its own; a link inside the volume is followed. The joined list
// is made anew, never wider than 0600 or than the lists joined.
TEST_F(ScanBoardsTest, AListLinkedOutOfItsVolumeIsNeitherJoinedNorRead) {
  WriteFile(Host("secret"), "31337\n");
  WriteFile(Host("QX_Sys/BrettNummern001"), "42\n");
  ASSERT_EQ(symlink(Host("secret").c_str(), Host("QX_Sys/BrettNummern005").c_str()), 0);
  ASSERT_EQ(symlink("BrettNummern001", Host("QX_Sys/BrettNummern006").c_str()), 0);
  ASSERT_EQ(mkfifo(Host("QX_Sys/BrettNummern007").c_str(), 0600), 0);
  WriteBoardFile(42, BoardFile::Board("AREA_001:", 42).bytes());
  const std::string refused = "brix: QX_Sys:BrettNummern005: not of the required type\n";

  UsageNode node{nullptr, nullptr, 0, 0, 0};
  ScanBoards(-1, &node);
  EXPECT_EQ(brix_test::ReadFile(Host("QX_Ram/BrettNummern")), "42\n42\n");
  // The FIFO is refused as the folder is listed, the link as it is opened.
  EXPECT_EQ(platform().errors,
            "brix: QX_Sys:BrettNummern007: not of the required type\n" + refused);
  struct stat st {};
  ASSERT_EQ(stat(Host("QX_Ram/BrettNummern").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_FALSE(Exists(Host("QX_Ram/BrettNummern.new")));

  platform().errors.clear();
  platform().opened.clear();
  EXPECT_EQ(ScanBoards(5, &node), 0);
  EXPECT_EQ(platform().opened, std::vector<std::string>(10, "QX_Sys:BrettNummern005"));
  EXPECT_EQ(platform().errors, refused);

  ASSERT_EQ(unlink(Host("QX_Sys/BrettNummern005").c_str()), 0);
  ASSERT_EQ(unlink(Host("QX_Sys/BrettNummern007").c_str()), 0);
  ASSERT_EQ(chmod(Host("QX_Sys/BrettNummern001").c_str(), 0440), 0);
  ScanBoards(-1, &node);
  ASSERT_EQ(stat(Host("QX_Ram/BrettNummern").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0400u);
}

// A joined list that cannot be written leaves the old one as it was, and says why; the
// walk reads the old one.
TEST_F(ScanBoardsTest, AReadOnlyRamVolumeKeepsTheOldJoinedListAsUser) {
  BRIX_SKIP_AS_ROOT("root writes into every folder whatever its mode");
  WriteFile(Host("QX_Sys/BrettNummern001"), "42\n");
  WriteFile(Host("QX_Ram/BrettNummern"), "7\n");
  ASSERT_EQ(chmod(Host("QX_Ram").c_str(), 0555), 0);
  UsageNode node{nullptr, nullptr, 0, 0, 0};
  ScanBoards(-1, &node);
  ASSERT_EQ(chmod(Host("QX_Ram").c_str(), 0755), 0);
  EXPECT_EQ(brix_test::ReadFile(Host("QX_Ram/BrettNummern")), "7\n");
  EXPECT_EQ(platform().errors,
            "brix: QX_Ram:BrettNummern: volume is read-only\n"
            "brix: QX_Brt:00007.DAT: no such file or directory\n");
  std::vector<std::string> tried;
  for (const std::string& name : platform().opened)
    if (name.rfind("QX_Brt:", 0) == 0 && (tried.empty() || tried.back() != name))
      tried.push_back(name);
  EXPECT_EQ(tried, Boards({"00007"}));
}

}  // namespace
