// The fake platform itself: the tests above it can only be as right as the names, walks
// and joins it serves.
#include "tests/support/fake_platform.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using brix_test::FakePlatform;

// Work:t holds a (with a file f), a soft link s to a, and a hard link l to a/f.
void MakeTree(FakePlatform& fake) {
  fake.AddVolume("Work:", 512);
  fake.AddVolume("Other:", 1024);
  fake.AddFile("Work:t/a/f", 1000);
  fake.AddSoftLink("Work:t/s", "Work:t/a");
  fake.AddHardLink("Work:t/l", "Work:t/a/f");
}

// The object a name locks, by its path; "" when it gives no lock.
std::string Locked(FakePlatform& fake, const char* name) {
  BPTR lock = fake.Lock(name, SHARED_LOCK);
  if (lock == 0) return "";
  fake.ClearCalls();
  fake.UnLock(lock);
  return fake.Names("UnLock").front();
}

TEST(FakePlatform, NamesAsAmigaDosTakesThem) {
  const struct {
    const char* name;
    const char* locked;
  } cases[] = {
      {"Work:t/a", "Work:t/a"},
      {"wORK:T/A/F", "Work:t/a/f"},  // case does not matter
      {"Work:t/a/", "Work:t/a"},     // a trailing "/" after a directory
      {"Work:t/a//", "Work:t"},      // "//": the parent
      {"Work:t/a//a", "Work:t/a"},
      {"Work:/", ""},  // no parent above the root
      {"Nowhere:t", ""},
      {"Work:t/s", "Work:t/a"},    // a soft link locks its target
      {"Work:t/l", "Work:t/a/f"},  // so does a hard link
      {"", "Work:t/a"},            // the current directory
      {"f", "Work:t/a/f"},
      {"/", "Work:t"},
      {":t", "Work:t"},  // the root of the current directory's volume
      {"Other:", "Other:"},
  };
  FakePlatform fake;
  MakeTree(fake);
  BPTR dir = fake.Lock("Work:t/a", SHARED_LOCK);
  BPTR home = fake.CurrentDir(dir);
  for (const auto& c : cases) EXPECT_EQ(Locked(fake, c.name), c.locked) << c.name;
  EXPECT_EQ(fake.CurrentDir(home), dir);
  fake.UnLock(dir);
  EXPECT_EQ(fake.OutstandingLocks(), 0);
  EXPECT_EQ(fake.misuse(), std::vector<std::string>{});
}

TEST(FakePlatform, ExNextDeliversEntriesInOrderWithTheirTypes) {
  FakePlatform fake;
  MakeTree(fake);
  BPTR lock = fake.Lock("Work:t", SHARED_LOCK);
  FileInfoBlock fib;
  ASSERT_NE(fake.Examine(lock, &fib), 0);
  EXPECT_EQ(fib.fib_DirEntryType, ST_USERDIR);
  std::vector<std::pair<std::string, LONG>> entries;
  while (fake.ExNext(lock, &fib) != 0) entries.emplace_back(fib.fib_FileName, fib.fib_DirEntryType);
  EXPECT_EQ(entries, (std::vector<std::pair<std::string, LONG>>{
                         {"a", ST_USERDIR}, {"s", ST_SOFTLINK}, {"l", ST_LINKFILE}}));
  fake.UnLock(lock);

  lock = fake.Lock("Work:t/a/f", SHARED_LOCK);
  ASSERT_NE(fake.Examine(lock, &fib), 0);
  EXPECT_EQ(fib.fib_DirEntryType, ST_FILE);
  EXPECT_EQ(fib.fib_Size, 1000);
  EXPECT_EQ(fib.fib_NumBlocks, 2);
  fake.UnLock(lock);
  fake.UnLock(lock);
  EXPECT_EQ(fake.misuse().size(), 1u) << "the second UnLock";
}

TEST(FakePlatform, TypeJoinsMatchingFilesInNameOrder) {
  FakePlatform fake;
  fake.AddVolume("Sys:", 512);
  fake.AddVolume("Ram:", 512);
  fake.AddTextFile("Sys:List002", "b");
  fake.AddTextFile("Sys:list001", "a");
  fake.AddTextFile("Sys:List1234", "c");
  EXPECT_EQ(fake.Execute("Type Sys:List??? > Ram:Joined", 0, 0), RETURN_OK);
  EXPECT_EQ(fake.Contents("Ram:Joined"), "ab");
  EXPECT_EQ(fake.Execute("Echo x", 0, 0), RETURN_FAIL);
  EXPECT_EQ(fake.Names("Execute"),
            (std::vector<std::string>{"Type Sys:List??? > Ram:Joined", "Echo x"}));
}

}  // namespace
