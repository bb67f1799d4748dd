#include "board/board_list.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <string>
#include <vector>

#include "board/board_test_files.h"
#include "board/board_test_platform.h"

namespace {

using brix_test::BoardFile;
using brix_test::Exists;
using brix_test::FileBlocks;
using brix_test::MakeSizedFile;
using brix_test::WriteFile;

class ScanBoardsTest : public brix_test::BoardTest {
 protected:
  void WriteList(const std::string& name, const std::string& content) {
    WriteFile(Host("QX_Sys/" + name), content);
  }

  // The definition files that the walk tried, in order: no board file exists in these
  // tests, so each board tried costs exactly ten attempts.
  std::vector<std::string> TriedBoards() {
    std::vector<std::string> boards;
    for (const std::string& name : platform().opened) {
      if (name.rfind("QX_Brt:", 0) != 0) continue;
      boards.push_back(name);
    }
    EXPECT_EQ(boards.size() % 10, 0u);
    std::vector<std::string> once;
    for (std::size_t i = 0; i < boards.size(); i += 10) once.push_back(boards[i]);
    return once;
  }
};

std::vector<std::string> Boards(std::initializer_list<const char*> numbers) {
  std::vector<std::string> names;
  for (const char* number : numbers) names.push_back(std::string("QX_Brt:") + number + ".DAT");
  return names;
}

// How a list falls into pieces of five characters and what each piece names.
TEST_F(ScanBoardsTest, ListPiecesNameBoards) {
  using namespace std::string_literals;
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
    platform().opened.clear();
    WriteList("BrettNummern001", c.list);
    UsageNode node{nullptr, nullptr, 0, 0, 0};
    EXPECT_EQ(ScanBoards(1, &node), 0);
    EXPECT_EQ(TriedBoards(), c.boards);
  }
}

TEST_F(ScanBoardsTest, SelectorChoosesTheList) {
  const char* joined = "Type QX_Sys:BrettNummern??? > QX_Ram:BrettNummern";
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
    platform().opened.clear();
    platform().executed.clear();
    UsageNode node{nullptr, nullptr, 0, 0, 0};
    ScanBoards(c.selector, &node);
    ASSERT_FALSE(platform().opened.empty());
    EXPECT_EQ(platform().opened.front(), c.list);
    EXPECT_EQ(platform().executed, c.executed);
  }
}

TEST_F(ScanBoardsTest, MissingListGivesZeroAfterTenAttempts) {
  UsageNode node{nullptr, nullptr, 0, 0, 0};
  EXPECT_EQ(ScanBoards(3, &node), 0);
  EXPECT_EQ(platform().opened, std::vector<std::string>(10, "QX_Sys:BrettNummern003"));
  EXPECT_EQ(platform().delays, std::vector<LONG>(10, 25));
}

TEST_F(ScanBoardsTest, JoinedListTakesListsOfThreeCharacters) {
  WriteList("BrettNummern001", "42\n");
  WriteList("BrettNummern002", "7\n");
  WriteList("BrettNummern1234", "5\n");
  WriteList("BrettNummern01", "6\n");
  UsageNode node{nullptr, nullptr, 0, 0, 0};
  ScanBoards(-1, &node);
  EXPECT_EQ(TriedBoards(), Boards({"00042", "00007"}));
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
    WriteBoardFile(5, BoardFile::Board("AREA_001:", 42).bytes());
    MakeSizedFile(Host("AREA_001/00042/a"), 5000);
    MakeSizedFile(Host("AREA_001/00042/UPLOAD/b"), 100000);
  }
};

TEST_F(ScanBoardTotalsTest, AddsEveryScannedBoard) {
  const std::int64_t block_size = brix_test::HostBlockSize(Host("AREA_001"));
  const std::int64_t board_42 = 2 + FileBlocks(5000, block_size) + FileBlocks(100000, block_size);
  const std::int64_t board_7 = 2;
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
    WriteList("BrettNummern001", c.list);
    UsageNode node{nullptr, nullptr, 0, 0, 0};
    EXPECT_EQ(ScanBoards(1, &node), c.blocks * block_size);
    EXPECT_EQ(node.dirs, c.dirs);
    EXPECT_EQ(node.files, c.files);
    EXPECT_EQ(node.blocks, c.blocks);
  }
  EXPECT_FALSE(Exists(Host("AREA_001/00005")));
}

}  // namespace
