#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "scan/scan.h"

namespace {

// Builds a chain below RunTotals-like root from outermost to innermost name and returns
// NodePath of the innermost node.
std::string PathOf(const std::vector<std::string>& names) {
  std::vector<UsageNode> nodes(names.size() + 1);
  nodes[0] = {nullptr, nullptr, 0, 0, 0};
  for (std::size_t i = 0; i < names.size(); ++i)
    nodes[i + 1] = {&nodes[i], names[i].c_str(), 0, 0, 0};
  return NodePath(&nodes.back());
}

TEST(NodePath, JoinsNamesFromTheTopLevelDown) {
  struct Case {
    std::vector<std::string> names;
    std::string path;
  } cases[] = {
      {{}, ""},
      {{"Work:"}, "Work:"},
      {{"Work:", "a"}, "Work:a"},
      {{"Work:Mail", "in"}, "Work:Mail/in"},
      {{"x/", "a"}, "x/a"},
      {{"x", "a"}, "x/a"},
      {{"x", "a", "b"}, "x/a/b"},
      {{"", "a", "b"}, "a/b"},
      {{""}, ""},
      {{"/", "etc"}, "/etc"},
      {{"x", "", "b"}, "x/b"},  // an empty name adds nothing, not even a separator
  };
  for (const Case& c : cases) EXPECT_EQ(PathOf(c.names), c.path);
}

TEST(NodePath, NoNodeOrNoNameGivesTheEmptyText) {
  EXPECT_STREQ(NodePath(nullptr), "");
  UsageNode root = {nullptr, nullptr, 0, 0, 0};
  EXPECT_STREQ(NodePath(&root), "");
}

TEST(NodePath, AnOverlongPathKeepsItsInnermostNamesBehindAnEllipsis) {
  // 3000 levels of 9-character names: far more than the 4096 bytes of the buffer.
  std::vector<std::string> names(3000, "abcdefgh");
  names.front() = "Work:";
  names.back() = "innermost";
  std::string path = PathOf(names);
  ASSERT_GE(path.size(), 4u);
  EXPECT_EQ(path.substr(0, 4), ".../");
  EXPECT_EQ(path.substr(path.size() - 10), "/innermost");
  EXPECT_LT(path.size(), 4096u);
  EXPECT_GT(path.size(), 4096u - 20);
  // What follows the ellipsis is a run of whole names.
  std::string tail = path.substr(4);
  EXPECT_EQ(tail.size() % 9, 0u);
  EXPECT_EQ(tail.substr(0, 9), "abcdefgh/");
}

}  // namespace
