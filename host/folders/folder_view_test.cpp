#include <gtest/gtest.h>

#include <cstdint>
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
    HostObjects objects({root}, 1, 1);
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

// A record of a UAE database for the Amiga name amiga, kept as host, with its protection
// bits and comment.
std::string DatabaseRecord(const std::string& amiga, const std::string& host,
                           std::uint32_t protection, const std::string& comment) {
  std::string record(600, '\0');
  record[0] = 1;
  for (int i = 0; i < 4; ++i) record[1 + i] = static_cast<char>(protection >> (24 - 8 * i));
  record.replace(5, amiga.size(), amiga);
  record.replace(262, host.size(), host);
  record.replace(519, comment.size(), comment);
  return record;
}

// The walk of a view delivers the Amiga's names with the protection bits and comment the
// emulator keeps, and a lock on what it delivered, or on the Amiga's name, is the entry's own.
TEST(FolderView, TheWalkDeliversWhatTheAmigaSees) {
  TempDir dir;
  brix_test::WriteFile(dir / "fs/b%3fc", std::string(700, 'b'));
  brix_test::WriteFile(dir / "fs/b%3fc.uaem", "-s--r-ed 2024-05-01 12:00:00.00 a note\n");
  brix_test::WriteFile(dir / "uae/__uae___b_c", std::string(700, 'b'));
  brix_test::WriteFile(dir / "uae/_UAEFSDB.___",
                       DatabaseRecord("b?c", "__uae___b_c", 0x44, "a note"));
  for (const char* folder : {"fs", "uae"}) {
    SCOPED_TRACE(folder);
    const std::string root_path = dir / folder;
    HostObjects objects({root_path}, 1, 1);
    HostFolderFileSystem fs(root_path, objects, false, false,
                            folder[0] == 'f' ? FolderView::FsUae : FolderView::Uae);
    EXPECT_EQ(fs.StoredNames(), NameBytes::Latin1);
    FileSystem::Handle root = fs.Locate(0, {});
    ASSERT_NE(root, 0u);
    auto expect_entry = [](const FileInfoBlock& fib, const char* name) {
      EXPECT_STREQ(fib.fib_FileName, name);
      EXPECT_EQ(fib.fib_Size, 700);
      EXPECT_EQ(fib.fib_Protection, 0x44);
      EXPECT_STREQ(fib.fib_Comment, "a note");
    };
    FileInfoBlock fib{};
    ASSERT_TRUE(fs.Examine(root, &fib));
    EXPECT_EQ(fib.fib_Protection, 0);
    int delivered = 0;
    while (fs.ExNext(root, &fib)) {
      ++delivered;
      expect_entry(fib, "b?c");
      FileSystem::Handle entry = 0;
      ASSERT_TRUE(fs.LocateDelivered(root, fib.fib_FileName, entry));
      ASSERT_NE(entry, 0u);
      FileInfoBlock examined{};
      ASSERT_TRUE(fs.Examine(entry, &examined));
      expect_entry(examined, "b?c");
      fs.Release(entry);
    }
    EXPECT_EQ(delivered, 1);
    FileSystem::Handle by_name = fs.Locate(0, {"B?C"});
    ASSERT_NE(by_name, 0u);
    FileInfoBlock examined{};
    ASSERT_TRUE(fs.Examine(by_name, &examined));
    expect_entry(examined, "B?C");
    fs.Release(by_name);
    fs.Release(root);
  }
}

}  // namespace
