#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/folders/host_folder_fs.h"
#include "tests/support/files.h"

namespace {

using brix_test::Exists;
using brix_test::TempDir;

// What the Amiga makes through a view is stored under the name the emulator gives it, so that
// the emulator, and the view, find it again by its Amiga name; what the emulator keeps for
// itself cannot be made.
TEST(FolderView, ADirectoryMadeThroughAViewIsNamedAsTheEmulatorNamesIt) {
  TempDir dir;
  const struct {
    FolderView view;
    const char* amiga;
    const char* host;  // nullptr: it cannot be made
    LONG fault;
  } cases[] = {
      {FolderView::FsUae, "Board?1", "Board%3f1", 0},
      {FolderView::FsUae, "Mail.uaem", "Mail.uae%6d", 0},
      {FolderView::FsUae,
       "Gr\xfc\xdf"
       "e",
       "Gr\xc3\xbc\xc3\x9f"
       "e",
       0},
      {FolderView::FsUae, ".DS_Store", nullptr, ERROR_INVALID_COMPONENT_NAME},
      {FolderView::Uae, "Board 2", "Board 2", 0},
      {FolderView::Uae, "_UAEFSDB.___", nullptr, ERROR_INVALID_COMPONENT_NAME},
  };
  int number = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.amiga);
    const std::string root = dir / ("root" + std::to_string(++number));
    brix_test::MakeDirs(root);
    HostObjects objects({root}, 1);
    HostFolderFileSystem fs(root, objects, false, false, c.view);
    FileSystem::Handle made = fs.CreateDir(0, c.amiga);
    if (c.host == nullptr) {
      EXPECT_EQ(made, 0u);
      EXPECT_EQ(fs.Fault(), c.fault);
      continue;
    }
    ASSERT_NE(made, 0u);
    fs.Release(made);
    EXPECT_TRUE(Exists(root + "/" + c.host));
    FileSystem::Handle found = fs.Locate(0, {c.amiga});
    EXPECT_NE(found, 0u);
    if (found != 0) fs.Release(found);
    // Never beside itself in another case.
    std::string upper = c.amiga;
    for (char& ch : upper)
      if (ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 'a' + 'A');
    EXPECT_EQ(fs.CreateDir(0, upper), 0u);
    EXPECT_EQ(fs.Fault(), ERROR_OBJECT_EXISTS);
  }
}

// The walk of a view delivers the Amiga's names, and a lock on what it delivered is the
// entry's own.
TEST(FolderView, TheWalkDeliversTheAmigasNames) {
  TempDir dir;
  brix_test::WriteFile(dir / "b%3fc", std::string(700, 'b'));
  brix_test::WriteFile(dir / "b%3fc.uaem", "----rwed 2024-05-01 12:00:00.00 \n");
  HostObjects objects({dir.path()}, 1);
  HostFolderFileSystem fs(dir.path(), objects, false, false, FolderView::FsUae);
  EXPECT_EQ(fs.StoredNames(), NameBytes::Latin1);
  FileSystem::Handle root = fs.Locate(0, {});
  ASSERT_NE(root, 0u);
  FileInfoBlock fib{};
  ASSERT_TRUE(fs.Examine(root, &fib));
  std::vector<std::string> names;
  while (fs.ExNext(root, &fib)) {
    names.emplace_back(fib.fib_FileName);
    FileSystem::Handle entry = 0;
    ASSERT_TRUE(fs.LocateDelivered(root, fib.fib_FileName, entry));
    ASSERT_NE(entry, 0u);
    FileInfoBlock examined{};
    ASSERT_TRUE(fs.Examine(entry, &examined));
    EXPECT_STREQ(examined.fib_FileName, "b?c");
    EXPECT_EQ(examined.fib_Size, 700);
    fs.Release(entry);
  }
  fs.Release(root);
  EXPECT_EQ(names, std::vector<std::string>{"b?c"});
}

}  // namespace
