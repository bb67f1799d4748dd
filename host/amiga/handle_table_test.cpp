/*
 * Pins down how HandleTable reuses its slots: a released handle is given again before the table
 * grows, its record is fresh, and a handle not in use finds nothing. Plain records are made anew,
 * while one with its own Clear is cleared and keeps its buffer.
 */
#include "host/amiga/handle_table.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(HandleTable, GivesReleasedHandlesAgainWithFreshRecords) {
  HandleTable<std::string> table;
  auto first = table.Add();
  auto second = table.Add();
  EXPECT_EQ(first, 1u);
  EXPECT_EQ(second, 2u);
  table[first] = "held";
  table.Release(first);
  EXPECT_EQ(table.Find(first), nullptr);
  EXPECT_EQ(table.Add(), first);
  EXPECT_EQ(table[first], "") << "a handle given again starts from a fresh record";
  EXPECT_EQ(table.Add(), 3u);
}

TEST(HandleTable, FindsNothingForNoneUnknownOrReleased) {
  HandleTable<int> table;
  EXPECT_EQ(table.Find(0), nullptr);
  EXPECT_EQ(table.Find(1), nullptr);
  auto handle = table.Add();
  ASSERT_NE(table.Find(handle), nullptr);
  table.Release(handle);
  table.Release(handle);  // a second release is no second free handle
  EXPECT_EQ(table.Add(), handle);
  // The free list is empty by now, so the table grows; a handle listed twice would be given out
  // again here.
  EXPECT_EQ(table.Add(), handle + 1);
}

TEST(HandleTable, ForEachVisitsHandlesInUseAndMayReleaseThem) {
  HandleTable<int> table;
  // Handles 1 to 4 hold 0 to 3, so each value seen below is one less than its handle.
  for (int i = 0; i < 4; ++i) table[table.Add()] = i;
  table.Release(2);
  std::string seen;
  table.ForEach([&](unsigned handle, int& value) {
    seen += std::to_string(handle) + "=" + std::to_string(value) + " ";
    // Releasing marks the slot free without moving the slots, so the walk can go on.
    table.Release(handle);
  });
  EXPECT_EQ(seen, "1=0 3=2 4=3 ");
  EXPECT_EQ(table.Find(1), nullptr);
  EXPECT_EQ(table.Find(4), nullptr);
}

// A record that keeps a buffer across its uses, as a directory reader does.
struct Reader {
  std::string buffer;
  // Assigning a new Reader would set this back to 0, so the count shows that Clear was used
  // instead.
  int cleared = 0;
  void Clear() {
    buffer.clear();
    ++cleared;
  }
};

TEST(HandleTable, ARecordWithClearIsClearedNotMadeAnew) {
  HandleTable<Reader> table;
  auto handle = table.Add();
  table[handle].buffer.assign(4096, 'x');
  table.Release(handle);
  ASSERT_EQ(table.Add(), handle);
  EXPECT_TRUE(table[handle].buffer.empty());
  EXPECT_GE(table[handle].buffer.capacity(), 4096u) << "the buffer is kept for the next use";
  EXPECT_EQ(table[handle].cleared, 3) << "cleared on the first Add, the Release and the second Add";
}

}  // namespace
