#include "board/board_record.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "board/scrambler.h"
#include "tests/support/board_files.h"
#include "tests/support/board_fixture.h"

namespace {

using brix_test::BoardFile;
using brix_test::Exists;
using brix_test::FakeBbs;
using brix_test::MakeDirs;
using brix_test::ReadFile;
using brix_test::RecordBytes;
using brix_test::WriteFile;
namespace field = brix_test::board_field;

void PutRecord(const std::string& bytes) {
  // The size is checked before the copy, which would otherwise read past a shorter string. A
  // failed ASSERT leaves just this helper, not the test that called it.
  ASSERT_EQ(bytes.size(), sizeof BoardRecord);
  std::memcpy(&BoardRecord, bytes.data(), sizeof BoardRecord);
}

bool IsDirectory(const std::string& path) {
  // A path that is missing or cannot be examined counts as no directory, because the mode is
  // looked at after stat has succeeded.
  struct stat st {};
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// In two's complement -2 is 0xFFFFFFFE, so the low byte 254 comes last. The other way round,
// 0x0001869F is 65536 + 34304 + 159 = 99999.
TEST(BoardNumberTest, IsSignedBigEndian) {
  BigEndian32 number{};
  SetNumber(number, -2);
  EXPECT_EQ(std::vector<int>(number.bytes, number.bytes + 4),
            (std::vector<int>{255, 255, 255, 254}));
  const BigEndian32 stored{{0x00, 0x01, 0x86, 0x9F}};
  EXPECT_EQ(GetNumber(stored), 99999);
}

TEST(SetBoardDefaultsTest, GivesTheEmptyBoard) {
  // The record is filled with a nonzero pattern first, so that a byte which the defaults fail to
  // set cannot pass for a zero.
  std::memset(&BoardRecord, 0xA5, sizeof BoardRecord);
  SetBoardDefaults();
  EXPECT_EQ(RecordBytes(), BoardFile::Defaults().bytes());
}

TEST(FormBoardPathTest, JoinsAreaPathAndPaddedNumber) {
  const std::string long_area = "Work:" + std::string(46, 'x');  // fills all 51 bytes
  // The width of five in the path includes the minus sign, so -1 gives "-0001", and a longer
  // number such as 123456 is kept whole. The last row is the largest case: 50 characters of area
  // path, 11 for -2147483648, 7 for "/UPLOAD" and the NUL fill the 69 bytes of BoardPathCapacity
  // exactly.
  const struct {
    std::string area;
    std::int32_t number;
    const char* suffix;
    std::string path;
  } cases[] = {
      {"AREA_001:", 42, "", "AREA_001:00042"},
      {"AREA_001:", 42, "/UPLOAD", "AREA_001:00042/UPLOAD"},
      {"Work:Boards", 42, "", "Work:Boards00042"},
      {"AREA_001:", 123456, "", "AREA_001:123456"},
      {"AREA_001:", -1, "", "AREA_001:-0001"},
      {"", 7, "", "00007"},
      // A field without a NUL is taken as its first 50 characters; with the widest number
      // and the suffix the path still fits whole.
      {long_area, 42, "", long_area.substr(0, 50) + "00042"},
      {long_area, INT32_MIN, "/UPLOAD", long_area.substr(0, 50) + "-2147483648/UPLOAD"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    // The record is put in place directly, not loaded, so that the path is formed from the area
    // text as given and no directory is made.
    PutRecord(BoardFile::Board(c.area, c.number).bytes());
    char path[BoardPathCapacity];
    FormBoardPath(path, c.suffix);
    EXPECT_EQ(std::string(path), c.path);
  }
}

// A board whose every region differs from Later(): the record as it stands before the
// loads under test.
BoardFile Earlier() {
  // Offset 196 is the block of 48 further bytes, and 264 is the last of the six numbers that start
  // at 244. The number at 264 has four different bytes, so a file that ends in the middle of it
  // shows which bytes were replaced.
  return BoardFile::Board("AREA_001:", 42)
      .Text(field::FirstText, field::FirstTextWidth, "Vorher")
      .Raw(196, std::string(48, '\x11'))
      .Number(264, 0x01020304)
      .Number(field::LastNumber, 0x7F7F7F7F);
}
BoardFile Later() {
  return BoardFile::Board("Work:Boards", 7)
      .Text(field::FirstText, field::FirstTextWidth, "Nachher")
      .Text(field::DateText, field::DateTextWidth, "01.02.2003")
      .Raw(196, std::string(48, '\x22'))
      .Number(264, 0x0A0B0C0D)
      .Number(field::LastNumber, 0x55667788);
}

class LoadBoardTest : public brix_test::BoardTest {
 protected:
  // Loads a known board and then forgets the opens and pauses this took, so that a test counts
  // those of its own load. The comparison also confirms that this record passes through the text
  // processing unchanged.
  void LoadEarlier() {
    WriteBoardFile(42, Earlier().bytes());
    ASSERT_EQ(LoadBoard("QX_Brt:00042.DAT"), 1);
    ASSERT_EQ(RecordBytes(), Earlier().bytes());
    platform().delays.clear();
    platform().opened.clear();
  }
};

TEST_F(LoadBoardTest, FileThatCannotBeOpenedGivesDefaultsAfterTenAttemptsAsUser) {
  const struct {
    const char* what;
    int number;
    bool needs_non_root;  // root reads every file whatever its mode
    void (*make)(const std::string& path);
    const char* why;  // what the one line on standard error says after the name
  } cases[] = {
      {"missing", 7, false, [](const std::string&) {}, "no such file or directory"},
      {"a directory", 8, false, [](const std::string& path) { MakeDirs(path); },
       "not of the required type"},
      {"unreadable", 9, true,
       [](const std::string& path) {
         WriteFile(path, Later().bytes());
         chmod(path.c_str(), 0);
       },
       "permission denied"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.needs_non_root && brix_test::RunningAsRoot()) continue;
    LoadEarlier();
    char name[32];
    std::snprintf(name, sizeof name, "QX_Brt:%05d.DAT", c.number);
    c.make(Host("QX_Brt/" + std::string(name + 7)));
    EXPECT_EQ(LoadBoard(name), 0);
    EXPECT_EQ(RecordBytes(), BoardFile::Defaults().bytes());
    EXPECT_EQ(platform().opened, std::vector<std::string>(10, name));
    EXPECT_EQ(platform().delays, std::vector<LONG>(10, 25));
    EXPECT_EQ(platform().errors, "brix: " + std::string(name) + ": " + c.why + "\n");
    platform().errors.clear();
    EXPECT_FALSE(Exists(Host("AREA_001/99999")));
  }
}

TEST_F(LoadBoardTest, MakesMissingBoardDirectoriesAndKeepsExistingOnes) {
  WriteBoardFile(42, BoardFile::Board("AREA_001:", 42).bytes());
  WriteBoardFile(7, BoardFile::Board("Work:Boards", 7).bytes());
  ASSERT_EQ(LoadBoard("QX_Brt:00042.DAT"), 1);
  ASSERT_EQ(LoadBoard("QX_Brt:00007.DAT"), 1);
  EXPECT_TRUE(IsDirectory(Host("AREA_001/00042/UPLOAD")));
  EXPECT_TRUE(IsDirectory(Host("Work/Boards00007/UPLOAD")));

  // A file in UPLOAD shows that the second load takes the existing directories as they are:
  // MakeDir counts ERROR_OBJECT_EXISTS as success.
  WriteFile(Host("AREA_001/00042/UPLOAD/file"), "kept");
  EXPECT_EQ(LoadBoard("QX_Brt:00042.DAT"), 1);
  EXPECT_EQ(ReadFile(Host("AREA_001/00042/UPLOAD/file")), "kept");
}

TEST_F(LoadBoardTest, AreaPathOnAnUnknownDeviceMakesNothing) {
  WriteBoardFile(42, BoardFile::Board("Nowhere:", 42).bytes());
  EXPECT_EQ(LoadBoard("QX_Brt:00042.DAT"), 1);
  EXPECT_EQ(platform().errors,
            "brix: cannot make Nowhere:00042: no such device in the device table (" +
                Host("assigns") + ")\n");
  for (const char* device : {"AREA_001", "Work", "QX_Sys", "QX_Ram"})
    EXPECT_TRUE(std::filesystem::is_empty(Host(device))) << device;
  EXPECT_FALSE(Exists(Host("Nowhere")));
}

// Every text is restored and processed within its field: a text that fills its field has
// its last byte taken as the NUL, and nothing around the field is read or changed.
TEST_F(LoadBoardTest, FieldsWithoutNulStayWithinTheirWidth) {
  // With its 23 characters the text takes up the scrambled field except for the last byte, where
  // the "~" added below stands in place of a NUL.
  const std::string plain = "23 chars of plain text!";
  const std::string area = "Work:" + std::string(46, 'x');
  // LoadBoard restores the text with this global key, so it has to be set before the load and
  // match the key used to scramble the file's text.
  std::strcpy(ScrambleKey, "k3y");
  // The board number follows directly after the scrambled field, and its four bytes are blanks.
  // Trimming or restoring that ran past the field would alter them, and with them the directory
  // name: 0x20202020 is 538976288.
  BoardFile file = BoardFile::Board(area, 0x20202020)  // board number bytes "    "
                       .Raw(field::FirstText, "Padded text         !")
                       .Raw(field::ScrambledText, brix_test::ScrambleText(plain, "k3y") + "~");
  WriteBoardFile(42, file.bytes());

  ASSERT_EQ(LoadBoard("QX_Brt:00042.DAT"), 1);
  BoardFile expected = file;
  // Of the 21 bytes of the first text, 20 are processed: the nine blanks before the "!" become
  // NULs, while the "!" in the last byte stays. The "~" stays likewise, since only the 23 bytes
  // before it are replaced here.
  expected.Raw(field::FirstText, "Padded text" + std::string(9, '\0') + "!")
      .Raw(field::ScrambledText, plain);
  EXPECT_EQ(RecordBytes(), expected.bytes());
  EXPECT_TRUE(IsDirectory(Host("Work/" + std::string(45, 'x') + "538976288/UPLOAD")));
}

TEST_F(LoadBoardTest, RestoresAndProcessesEveryText) {
  std::strcpy(ScrambleKey, "k3y");
  // Each text except the date ends in blanks, a tab or a line end, which the processing removes.
  // Those of the scrambled text can be found only after it has been restored, so the order of the
  // two steps matters.
  BoardFile file = BoardFile::Board("AREA_001:  ", 42)
                       .Text(field::FirstText, field::FirstTextWidth, "Erstes  ")
                       .Text(field::SecondText, field::SecondTextWidth, "Zweites\t")
                       .Text(field::ThirdText, field::ThirdTextWidth, "Drittes \r\n")
                       .Text(field::FourthText, field::FourthTextWidth, "V ")
                       .Text(field::DateText, field::DateTextWidth, "01.01.2000")
                       .Text(field::TimeText, field::TimeTextWidth, "1:00:00 ")
                       .Scrambled("Geheim  ", "k3y");
  WriteBoardFile(42, file.bytes());

  ASSERT_EQ(LoadBoard("QX_Brt:00042.DAT"), 1);
  BoardFile expected = BoardFile::Board("AREA_001:", 42)
                           .Text(field::FirstText, field::FirstTextWidth, "Erstes")
                           .Text(field::SecondText, field::SecondTextWidth, "Zweites")
                           .Text(field::ThirdText, field::ThirdTextWidth, "Drittes")
                           .Text(field::FourthText, field::FourthTextWidth, "V")
                           .Text(field::DateText, field::DateTextWidth, "01.01.2000")
                           .Text(field::TimeText, field::TimeTextWidth, "1:00:00")
                           .Text(field::ScrambledText, field::ScrambledTextWidth, "Geheim");
  EXPECT_EQ(RecordBytes(), expected.bytes());
  // The directories come from the area path as the host library left it.
  EXPECT_TRUE(IsDirectory(Host("AREA_001/00042/UPLOAD")));
}

// What a load does when one call fails, or when the file is not of the record's length:
// each row loads QX_Brt:00007.DAT (board 7 on Work:Boards) over the record of Earlier().
TEST(LoadBoard, FailureTable) {
  const std::string earlier = Earlier().bytes();
  const std::string later = Later().bytes();
  const std::string file = brix_test::BoardFileName(7);
  const std::vector<std::string> both_dirs = {"Work:Boards00007", "Work:Boards00007/UPLOAD"};
  // A file of 266 bytes ends in the middle of the number at 264: its first two bytes, 0A 0B, come
  // from the file and the last two, 03 04, stay from the earlier record. The number at 268 then
  // becomes 0, but only when FileSize reports 266; if the lock or the examination fails, the size
  // counts as 0 and 7F7F7F7F remains. A file of 200 bytes already contains the board number at
  // 164, so the directories of board 7 are made.
  const struct {
    const char* what;
    std::string bytes;
    void (*fail)(brix_test::FakePlatform& fake, const std::string& file);
    int result;
    std::string record;
    std::size_t delays;
    std::vector<std::string> dirs_made;
    std::string err = "";  // the diagnostics on standard error
  } rows[] = {
      {"a whole record replaces all", later, nullptr, 1, later, 0, both_dirs},
      {"a longer file gives its first 272 bytes", later + std::string(28, 'Z'), nullptr, 1, later,
       0, both_dirs},
      {"266 bytes: the number at 268 becomes 0, 266 and 267 stay", later.substr(0, 266), nullptr, 1,
       later.substr(0, 266) + earlier.substr(266, 2) + std::string(4, '\0'), 0, both_dirs},
      {"a short file leaves the rest", later.substr(0, 200), nullptr, 1,
       later.substr(0, 200) + earlier.substr(200), 0, both_dirs},
      // Board 42 of the earlier record, whose directories are not there.
      {"an empty file leaves all", "", nullptr, 1, earlier, 0, {}},
      {"266 bytes that cannot be locked: the size counts 0, so 268 stays", later.substr(0, 266),
       [](brix_test::FakePlatform& fake, const std::string& name) { fake.FailLock(name); }, 1,
       later.substr(0, 266) + earlier.substr(266), 0, both_dirs},
      {"266 bytes that cannot be examined: likewise", later.substr(0, 266),
       [](brix_test::FakePlatform& fake, const std::string& name) { fake.FailExamine(name); }, 1,
       later.substr(0, 266) + earlier.substr(266), 0, both_dirs},
      {"a file that opens at the third attempt", later,
       [](brix_test::FakePlatform& fake, const std::string& name) { fake.FailOpen(name, 2); }, 1,
       later, 2, both_dirs},
      {"a file that never opens: the defaults, no directory",
       later,
       [](brix_test::FakePlatform& fake, const std::string& name) { fake.FailOpen(name); },
       0,
       BoardFile::Defaults().bytes(),
       10,
       {},
       "brix: QX_Brt:00007.DAT: in use\n"},
      {"the board directory cannot be made: still loaded",
       later,
       [](brix_test::FakePlatform& fake, const std::string&) {
         fake.FailCreateDir("Work:Boards00007");
       },
       1,
       later,
       0,
       {},
       // Not said again for the upload directory, which cannot be made either.
       "brix: cannot make Work:Boards00007: volume is read-only\n"},
      {"the upload directory cannot be made: still loaded",
       later,
       [](brix_test::FakePlatform& fake, const std::string&) {
         // The board directory succeeds here, so MakeDir is told to report, and the message names
         // the upload directory.
         fake.FailCreateDir("Work:Boards00007/UPLOAD");
       },
       1,
       later,
       0,
       {"Work:Boards00007"},
       "brix: cannot make Work:Boards00007/UPLOAD: volume is read-only\n"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    FakeBbs bbs;
    bbs.WriteBoardFile(7, row.bytes);
    if (row.fail != nullptr) row.fail(bbs.fake, file);
    // A short file keeps part of the previous record, so the earlier one is put back for each row.
    // Copying it in, instead of loading it, adds no opens or pauses to those counted below.
    PutRecord(earlier);

    EXPECT_EQ(LoadBoard(file.c_str()), row.result);
    EXPECT_EQ(RecordBytes(), row.record);
    EXPECT_EQ(bbs.fake.delays, std::vector<LONG>(row.delays, 25));
    EXPECT_EQ(bbs.fake.err, row.err);
    // Both directories of the record are asked for after every load that opened the file,
    // and none after one that did not.
    EXPECT_EQ(bbs.fake.Names("CreateDir").size(), row.result == 1 ? 2u : 0u);
    // Looks for both paths in each row, so a directory made by mistake fails the test just as a
    // missing one does. After the empty file neither may exist, because the record still describes
    // board 42.
    for (const std::string& dir : both_dirs) {
      bool made = std::find(row.dirs_made.begin(), row.dirs_made.end(), dir) != row.dirs_made.end();
      EXPECT_EQ(bbs.fake.IsDir(dir), made) << dir;
    }
    // The size check and the directory making each take locks, and these must be given back on the
    // failing paths too.
    EXPECT_EQ(bbs.fake.OutstandingLocks(), 0);
    EXPECT_EQ(bbs.fake.OpenFiles(), 0);
    EXPECT_EQ(bbs.fake.misuse(), std::vector<std::string>{});
  }
}

TEST(OpenWithRetry, OpensAtOnceWhenItCan) {
  FakeBbs bbs;
  bbs.fake.AddTextFile("Work:file", "x");
  BPTR file = OpenWithRetry("Work:file");
  ASSERT_NE(file, 0u);
  Close(file);
  // A single recorded open and no pause: the delay belongs to failed attempts, so a file that is
  // there costs no waiting.
  EXPECT_EQ(bbs.fake.Names("Open"), std::vector<std::string>{"Work:file"});
  EXPECT_TRUE(bbs.fake.delays.empty());
}

using FileHelpersTest = brix_test::BoardTest;

TEST_F(FileHelpersTest, FileSizeGivesBytesOfFilesOnly) {
  WriteFile(Host("Work/file"), std::string(1234, 'a'));
  WriteFile(Host("Work/empty"), "");
  MakeDirs(Host("Work/dir"));
  // Three of the four give 0 for different reasons: the file is empty, the entry is a directory
  // and so fails the fib_DirEntryType test, or the lock is refused. A caller cannot tell these
  // apart by the size.
  const struct {
    const char* path;
    LONG size;
  } cases[] = {{"Work:file", 1234}, {"Work:empty", 0}, {"Work:dir", 0}, {"Work:missing", 0}};
  for (const auto& c : cases) EXPECT_EQ(FileSize(c.path), c.size) << c.path;
}

}  // namespace

// A definition file is read only when it is a regular file that no link leads to from
// outside its volume: a record linked to a secret file is never loaded, and no byte of it
// shows in the message. A link inside the volume is followed.
TEST_F(LoadBoardTest, ARecordReachedThroughALinkOutOfItsVolumeIsRefused) {
  const std::string secret = Host("secret.DAT");
  WriteFile(secret, BoardFile::Board("Work:LEAKED", 42).bytes());
  MakeDirs(Host("outside"));
  WriteFile(Host("QX_Brt/inside.DAT"), BoardFile::Board("AREA_001:", 43).bytes());
  const struct {
    const char* name;  // as LoadBoard is given it
    const char* link;  // below the fixture's folder
    std::string target;
    LONG loaded;
    const char* why;  // after the name on standard error; "" when there is no line
  } cases[] = {
      {"QX_Brt:00042.DAT", "QX_Brt/00042.DAT", secret, 0, "not of the required type"},
      {"QX_Brt:00044.DAT", "QX_Brt/00044.DAT", "../secret.DAT", 0, "not of the required type"},
      {"QX_Brt:out/secret.DAT", "QX_Brt/out", "..", 0, "not of the required type"},
      {"QX_Brt:00043.DAT", "QX_Brt/00043.DAT", "inside.DAT", 1, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(symlink(c.target.c_str(), Host(c.link).c_str()), 0);
    EXPECT_EQ(LoadBoard(c.name), c.loaded);
    std::string line = *c.why == '\0' ? "" : "brix: " + std::string(c.name) + ": " + c.why + "\n";
    EXPECT_EQ(platform().errors, line);
    platform().errors.clear();
  }
  EXPECT_FALSE(Exists(Host("Work/LEAKED00042")));
  EXPECT_TRUE(IsDirectory(Host("AREA_001/00043/UPLOAD")));
}

// A board directory is made beneath the root of its volume: a link on the way that leads
// out and belongs to another user is refused, with nothing made where it points.
TEST_F(LoadBoardTest, ABoardDirectoryIsNeverMadeThroughAnotherUsersLinkOutOfItsVolume) {
  if (geteuid() != 0) GTEST_SKIP() << "only root gives a link to another user";
  MakeDirs(Host("elsewhere"));
  ASSERT_EQ(symlink(Host("elsewhere").c_str(), Host("AREA_001/evil").c_str()), 0);
  ASSERT_EQ(lchown(Host("AREA_001/evil").c_str(), 65534, 65534), 0);
  WriteBoardFile(42, BoardFile::Board("AREA_001:evil/", 42).bytes());
  EXPECT_EQ(LoadBoard("QX_Brt:00042.DAT"), 1);
  EXPECT_EQ(platform().errors, "brix: cannot make AREA_001:evil/00042: not of the required type\n");
  EXPECT_FALSE(Exists(Host("elsewhere/00042")));
}
