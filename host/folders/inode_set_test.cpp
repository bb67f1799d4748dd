#include "host/folders/inode_set.h"

#include <gtest/gtest.h>

#include <random>
#include <set>
#include <utility>

namespace {

TEST(InodeSet, DeviceAndInodeTogetherNameAFile) {
  InodeSet set;
  EXPECT_FALSE(set.Contains(1, 7));
  EXPECT_TRUE(set.Insert(1, 7));
  EXPECT_FALSE(set.Insert(1, 7));
  EXPECT_TRUE(set.Insert(2, 7));  // the same inode number on another device
  EXPECT_TRUE(set.Contains(1, 7));
  EXPECT_FALSE(set.Contains(1, 8));
  EXPECT_EQ(set.size(), 2u);
  set.Erase(1, 8);  // not there: nothing changes
  set.Erase(1, 7);
  EXPECT_FALSE(set.Contains(1, 7));
  EXPECT_TRUE(set.Contains(2, 7));
  EXPECT_EQ(set.size(), 1u);
}

// Erasing from the middle of a probe run must leave every other member findable, across
// growth and with keys dense enough to collide.
TEST(InodeSet, AgreesWithAnOrderedSetUnderMixedInsertsAndErases) {
  InodeSet set;
  std::set<std::pair<dev_t, ino_t>> model;
  std::mt19937 random(12345);
  std::uniform_int_distribution<int> op(0, 2);
  std::uniform_int_distribution<ino_t> ino(1, 300);
  std::uniform_int_distribution<dev_t> dev(1, 3);
  for (int step = 0; step < 20000; ++step) {
    std::pair<dev_t, ino_t> key{dev(random), ino(random)};
    if (op(random) == 0) {
      set.Erase(key.first, key.second);
      model.erase(key);
    } else {
      ASSERT_EQ(set.Insert(key.first, key.second), model.insert(key).second) << step;
    }
    ASSERT_EQ(set.size(), model.size()) << step;
  }
  for (dev_t d = 1; d <= 3; ++d)
    for (ino_t i = 1; i <= 300; ++i)
      EXPECT_EQ(set.Contains(d, i), model.count({d, i}) == 1) << d << "/" << i;
}

}  // namespace
