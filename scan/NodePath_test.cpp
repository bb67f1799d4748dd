#include <gtest/gtest.h>

#include <functional>
#include <random>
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

// Names of fill characters each, below top, with a last name that brings the path text to
// exactly length characters.
std::vector<std::string> ChainOfLength(const std::string& top, std::size_t fill,
                                       std::size_t length) {
  std::vector<std::string> names{top};
  auto separator = [&names] {
    const std::string& outer = names.back();
    return outer.empty() || outer.back() == '/' || outer.back() == ':' ? 0u : 1u;
  };
  std::size_t current = top.size();
  while (length - current > fill + separator() + 2) {
    current += separator() + fill;
    names.push_back(std::string(fill, 'a' + static_cast<char>(names.size() % 26)));
  }
  const std::size_t last = length - current - separator();
  names.push_back(std::string(last, 'z'));
  return names;
}

std::string Joined(const std::vector<std::string>& names) {
  std::string text;
  for (const std::string& name : names) {
    if (!text.empty() && !name.empty() && text.back() != '/' && text.back() != ':') text += '/';
    text += name;
  }
  return text;
}

// The buffer holds 4095 characters: a text that fits is whole, however little room is left
// for an ellipsis that no outer name would need; a longer one is cut behind "...".
TEST(NodePath, APathThatFitsTheBufferIsWhole) {
  struct Chain {
    std::string top;
    std::size_t fill;
  } chains[] = {{"Work:", 200}, {"x/", 255}, {"top", 1}, {"", 30}, {"Work:Mail", 4000}};
  for (const Chain& chain : chains) {
    for (std::size_t length = 4091; length <= 4097; ++length) {
      const std::vector<std::string> names = ChainOfLength(chain.top, chain.fill, length);
      const std::string full = Joined(names);
      ASSERT_EQ(full.size(), length);
      NodePath(nullptr);
      const std::string fresh = PathOf(names);
      // The same text made from that of a child, which is one name longer and cut.
      std::vector<std::string> with_child = names;
      with_child.push_back("c");
      std::vector<UsageNode> nodes(with_child.size() + 1);
      nodes[0] = {nullptr, nullptr, 0, 0, 0};
      for (std::size_t i = 0; i < with_child.size(); ++i)
        nodes[i + 1] = {&nodes[i], with_child[i].c_str(), 0, 0, 0};
      NodePath(nullptr);
      NodePath(&nodes.back());
      const std::string reused = NodePath(&nodes[nodes.size() - 2]);
      const std::string where = chain.top + ", " + std::to_string(chain.fill) + ", " +
                                std::to_string(length) + " characters";
      EXPECT_EQ(reused, fresh) << where;
      if (length <= 4095) {
        EXPECT_EQ(fresh, full) << where;
      } else {
        // Cut as ever: "..." and as many of the innermost names as fit behind it.
        EXPECT_LE(fresh.size(), 4095u) << where;
        EXPECT_GT(fresh.size(), 4095u - chain.fill - 4) << where;
        EXPECT_EQ(fresh.substr(0, 3), "...") << where;
        EXPECT_EQ(full.substr(full.size() - (fresh.size() - 3)), fresh.substr(3)) << where;
      }
    }
  }
}

// A scan asks for the paths of its directories in post-order, which lets NodePath take
// much of each text from the one before. Whatever it takes, every text must be the one a
// call without any history gives.
TEST(NodePath, TextsInPostOrderAreTheTextsMadeAfresh) {
  std::mt19937 random(20261222);
  const std::vector<std::string> names = {
      "a", "Work:", "x/", "", "name", "ab:cd", std::string(700, 'n'), std::string(1500, 'm')};
  for (int round = 0; round < 200; ++round) {
    std::string top = names[random() % names.size()];
    UsageNode root = {nullptr, nullptr, 0, 0, 0};
    int calls = 0;
    // Visits a random tree below parent depth first, asking for each node's path when
    // its subtree is done, as the scanner does.
    std::function<void(UsageNode*, int)> visit = [&](UsageNode* node, int depth) {
      int children = depth < 12 ? static_cast<int>(random() % 3) : 0;
      for (int i = 0; i < children; ++i) {
        std::string name = names[random() % names.size()];
        if (name.empty()) name = "e";  // names met in a walk are never empty
        UsageNode child = {node, name.c_str(), 0, 0, 0};
        visit(&child, depth + 1);
      }
      std::string text = NodePath(node);
      NodePath(nullptr);  // forget the history; the call after it leaves this node's again
      EXPECT_EQ(text, NodePath(node)) << "round " << round << ", depth " << depth;
      ++calls;
    };
    UsageNode top_node = {&root, top.c_str(), 0, 0, 0};
    visit(&top_node, 0);
    EXPECT_GT(calls, 0);
  }
}

// Along a chain, each text is its child's without the last name, and one more outer name
// comes in where the cut was.
TEST(NodePath, AChainBelowTheCutKeepsEveryTextExact) {
  std::vector<UsageNode> nodes(5000);
  nodes[0] = {nullptr, nullptr, 0, 0, 0};
  nodes[1] = {&nodes[0], "Work:", 0, 0, 0};
  for (std::size_t i = 2; i < nodes.size(); ++i) nodes[i] = {&nodes[i - 1], "d", 0, 0, 0};
  std::vector<std::string> with_history;
  for (std::size_t i = nodes.size() - 1; i >= 1; --i) with_history.push_back(NodePath(&nodes[i]));
  std::size_t k = 0;
  for (std::size_t i = nodes.size() - 1; i >= 1; --i, ++k) {
    NodePath(nullptr);
    ASSERT_EQ(with_history[k], NodePath(&nodes[i])) << "node " << i;
  }
  EXPECT_EQ(with_history.back(), "Work:");
}

}  // namespace
