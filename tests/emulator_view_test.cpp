// Host folders of an emulator's drives, shown as the emulated Amiga sees them: a folder of an
// FS-UAE drive with its ".uaem" metadata files and "%XX" names, and one of a UAE drive with
// its "_UAEFSDB.___" databases, give the report of a folder that holds what the Amiga sees
// under the Amiga's names, whether the drive comes from an imported configuration or from a
// table line with a view word; without either, a folder is shown as the host holds it.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "tests/support/board_files.h"
#include "tests/support/expected_report.h"
#include "tests/support/test_support.h"

namespace brix_test {
namespace {

// "Grüße" as UTF-8, the host's spelling, and as ISO-8859-1, the Amiga's.
const std::string GreetingsUtf8 =
    "Gr\xc3\xbc\xc3\x9f"
    "e";
const std::string GreetingsLatin1 =
    "Gr\xfc\xdf"
    "e";

// A record of a UAE database: 600 bytes, the first 1 for a record in use, then the
// protection bits and the Amiga name, host name and comment, each ending with a NUL byte.
std::string DatabaseRecord(bool valid, const std::string& amiga, const std::string& host) {
  std::string record(600, '\0');
  record[0] = valid ? 1 : 0;
  record[4] = 0x10;  // the archive bit
  record.replace(5, amiga.size(), amiga);
  record.replace(262, host.size(), host);
  return record;
}

// An FS-UAE drive: a folder "Grüße" with two files, each with its metadata, and a file of
// the host's desktop; inside it a folder "old*" with one file.
void MakeFsUaeDrive(const std::string& root) {
  const std::string greetings = root + "/Mail/" + GreetingsUtf8;
  WriteFile(greetings + "/a", std::string(5000, 'a'));
  WriteFile(greetings + "/a.uaem", "----rwed 2024-05-01 12:00:00.00 \n");
  WriteFile(greetings + "/b%3fc", std::string(3000, 'b'));
  WriteFile(greetings + "/b%3fc.uaem", "----rwed 2024-05-01 12:00:00.00 a note\n");
  WriteFile(greetings + "/.DS_Store", std::string(6148, 'd'));
  WriteFile(greetings + "/old%2a/x", std::string(2000, 'x'));
  WriteFile(greetings + "/old%2a.uaem", "----rwed 2024-05-01 12:00:00.00 \n");
  WriteFile(root + "/Mail/Thumbs.db", std::string(9000, 't'));
}

// A UAE drive: the same tree, its names that the host cannot hold kept in the databases of
// their folders, and a file whose name ends in ".uaem", which UAE shows as any other.
void MakeUaeDrive(const std::string& root) {
  const std::string greetings = root + "/Mail/" + GreetingsUtf8;
  WriteFile(greetings + "/a", std::string(5000, 'a'));
  WriteFile(greetings + "/__uae___b_c", std::string(3000, 'b'));
  WriteFile(greetings + "/a.uaem", std::string(40, 'm'));
  WriteFile(greetings + "/__uae___old_/x", std::string(2000, 'x'));
  WriteFile(greetings + "/_UAEFSDB.___", DatabaseRecord(true, "b?c", "__uae___b_c") +
                                             DatabaseRecord(false, "gone", "__uae___b_c") +
                                             DatabaseRecord(true, "old*", "__uae___old_") +
                                             DatabaseRecord(true, "lost", "__uae___lost"));
}

// What the Amiga sees of either drive, as a plain host folder.
void MakeAmigaView(const std::string& root, bool with_uaem_file) {
  const std::string greetings = root + "/Mail/" + GreetingsLatin1;
  WriteFile(greetings + "/a", std::string(5000, 'a'));
  WriteFile(greetings + "/b?c", std::string(3000, 'b'));
  if (with_uaem_file) WriteFile(greetings + "/a.uaem", std::string(40, 'm'));
  WriteFile(greetings + "/old*/x", std::string(2000, 'x'));
}

TEST(EmulatorView, AnEmulatorsFolderGivesTheReportTheAmigaSees) {
  TempDir dir;
  MakeFsUaeDrive(dir / "amiga/fsuae");
  MakeUaeDrive(dir / "amiga/uae");
  MakeAmigaView(dir / "seen/fsuae", false);
  MakeAmigaView(dir / "seen/uae", true);
  WriteFile(dir / "emu/a1200.fs-uae",
            "[fs-uae]\nhard_drive_0 = ../amiga/fsuae\nhard_drive_0_label = Work\n");
  WriteFile(dir / "emu/a1200.uae", "filesystem2=rw,DH0:Work:../amiga/uae,0\n");
  WriteFile(dir / "emu/passed-on.fs-uae",
            "[fs-uae]\nuae_filesystem2 = rw,DH0:Work:../amiga/fsuae,0\n");

  struct Case {
    const char* table;
    const char* seen;
  };
  const Case cases[] = {
      {"Import emu/a1200.fs-uae\n", "seen/fsuae"},
      {"Import emu/passed-on.fs-uae\n", "seen/fsuae"},
      {"Work: amiga/fsuae FS-UAE\n", "seen/fsuae"},
      {"Work: amiga/fsuae fs-uae ; as FS-UAE shows it\n", "seen/fsuae"},
      {"Import emu/a1200.uae\n", "seen/uae"},
      {"Work: amiga/uae UAE\n", "seen/uae"},
  };
  // The whole drive, and a folder reached by its Amiga name in another case.
  const std::vector<std::string> args = {"Work:", "work:MAIL/" + GreetingsLatin1 + "/OLD*"};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.table);
    RunResult expected = RunWithTable(dir, std::string("Work: ") + c.seen + "\n", args);
    ASSERT_EQ(expected.exit_code, 0);
    ASSERT_NE(expected.out.find(" work:MAIL/" + GreetingsLatin1 + "/OLD*\n"), std::string::npos)
        << expected.out;
    RunResult run = RunWithTable(dir, c.table, args);
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.out, expected.out);
  }
}

// Names typed through the view reach their objects: the Amiga's names, also typed in UTF-8,
// and never a file the emulator keeps for itself or a host name that the database renames.
TEST(EmulatorView, NamesReachTheirObjectsByTheAmigasNames) {
  TempDir dir;
  MakeFsUaeDrive(dir / "amiga/fsuae");
  MakeUaeDrive(dir / "amiga/uae");
  struct Case {
    const char* table;
    std::string path;
    bool found;
  };
  const Case cases[] = {
      {"Work: amiga/fsuae FS-UAE\n", "Work:Mail/" + GreetingsLatin1 + "/old*", true},
      {"Work: amiga/fsuae FS-UAE\n", "Work:Mail/" + GreetingsUtf8 + "/old*", true},
      {"Work: amiga/fsuae FS-UAE\n", "Work:Mail/" + GreetingsLatin1 + "/old%2a", false},
      {"Work: amiga/fsuae FS-UAE\n", "Work:Mail/Thumbs.db", false},
      {"Work: amiga/fsuae\n", "Work:Mail/" + GreetingsUtf8 + "/old%2a", true},
      {"Work: amiga/uae UAE\n", "Work:Mail/" + GreetingsLatin1 + "/old*", true},
      {"Work: amiga/uae UAE\n", "Work:Mail/" + GreetingsLatin1 + "/__uae___old_", false},
      {"Work: amiga/uae UAE\n", "Work:Mail/" + GreetingsLatin1 + "/_UAEFSDB.___", false},
      {"Work: amiga/uae UAE\n", "Work:Mail/" + GreetingsLatin1 + "/lost", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.table + c.path);
    RunResult run = RunWithTable(dir, c.table, {c.path});
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_EQ(run.err == "", c.found) << run.err;
    EXPECT_EQ(run.out.find(" " + c.path + "\n") != std::string::npos, c.found) << run.out;
  }
}

// FS-UAE gives a folder's entries sorted by the bytes of their host names, and the report
// follows that order.
TEST(EmulatorView, FsUaeListsAFolderInTheOrderOfItsHostNames) {
  TempDir dir;
  for (const char* folder : {"b", "a%3f", "C", "a%2a", "D.uaem"})
    WriteFile(dir / (std::string("work/") + folder + "/f"), "f");
  WriteFile(dir / "work/a%3f.uaem", "----rwed 2024-05-01 12:00:00.00 \n");
  RunResult run = RunWithTable(dir, "Work: work FS-UAE\n", {"Work:"});
  EXPECT_EQ(run.exit_code, 0);
  std::vector<std::string> paths;
  const std::string report = AfterBanner(run.out);
  for (std::string_view line : SplitLines(report))
    paths.emplace_back(line.substr(line.rfind(' ') + 1));
  EXPECT_EQ(paths, (std::vector<std::string>{"Work:C", "Work:a*", "Work:a?", "Work:b", "Work:"}));
}

// Board mode on a BBS that FS-UAE keeps: the board lists that Type joins are those the
// Amiga sees, by their Amiga names ("BrettNummern\xe401" has three characters after the
// stem there, four bytes on the host) and without the metadata files beside them, and the
// board's directories are made under the names FS-UAE gives them.
TEST(EmulatorView, BoardModeReadsWhatTheAmigaSees) {
  TempDir dir;
  const std::string metadata = "----rwed 2024-05-01 12:00:00.00 \n";
  WriteFile(dir / "bbs/sys/BrettNummern001", "42\n");
  WriteFile(dir / "bbs/sys/BrettNummern001.uaem", metadata);
  WriteFile(dir /
                "bbs/sys/BrettNummern\xc3\xa4"
                "01",
            "7\n");
  WriteFile(dir /
                "bbs/sys/BrettNummern\xc3\xa4"
                "01.uaem",
            metadata);
  WriteFile(dir / "bbs/brt/00042.DAT", BoardFile::Board("BBS:area?/", 42).bytes());
  WriteFile(dir / "bbs/brt/00042.DAT.uaem", metadata);
  WriteFile(dir / "bbs/brt/00007.DAT", BoardFile::Board("BBS:area?/", 7).bytes());
  MakeDirs(dir / "bbs/ram");
  MakeDirs(dir / "bbs/area%3f");
  WriteFile(dir / "emu/bbs.fs-uae", "[fs-uae]\nhard_drive_0 = ../bbs\nhard_drive_0_label = BBS\n");
  const std::string table =
      "QX_Sys: BBS:sys\nQX_Brt: BBS:brt\nQX_Ram: BBS:ram\nImport emu/bbs.fs-uae\n";

  RunResult run = RunWithTable(dir, table, {"*"});
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(ReadFile(dir / "bbs/ram/BrettNummern"), "42\n7\n");
  EXPECT_TRUE(Exists(dir / "bbs/area%3f/00042/UPLOAD"));
  EXPECT_TRUE(Exists(dir / "bbs/area%3f/00007/UPLOAD"));
}

// A chain of folders whose host names differ from their Amiga names, deeper than the
// descriptors a run may hold: the levels left on the way down are opened again by their
// host names, and the report is the one a run of many descriptors gives, byte for byte.
TEST(EmulatorView, ADeepChainUnderFewDescriptorsLosesNothing) {
  TempDir dir;
  std::string level = dir / "work";
  for (int i = 0; i < 60; ++i) {
    WriteFile(level + "/f", std::string(100, 'f'));
    WriteFile(level + "/f.uaem", "----rwed 2024-05-01 12:00:00.00 \n");
    level += "/d%3f";
  }
  MakeDirs(level);
  RunOptions options;
  options.working_dir = dir.path();
  options.env = {{"BRIX_ASSIGNS", WriteAssigns(dir, "Work: work FS-UAE\n")}};
  const RunResult wide = RunBrix({"Work:"}, options);
  ASSERT_EQ(wide.exit_code, 0);
  ASSERT_EQ(wide.err, "");
  ASSERT_NE(wide.out.find(" Work:d?/d?/d?\n"), std::string::npos) << wide.out;
  options.open_files = 20;
  const RunResult run = RunBrix({"Work:"}, options);
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.out, wide.out);
}

// Without a view, every host entry counts under its host name, metadata files too.
TEST(EmulatorView, AnOrdinaryFolderIsShownAsTheHostHoldsIt) {
  TempDir dir;
  MakeFsUaeDrive(dir / "amiga/fsuae");
  const std::string greetings = dir / ("copy/Mail/" + GreetingsUtf8);
  WriteFile(greetings + "/a", std::string(5000, 'a'));
  WriteFile(greetings + "/a_uaem", "----rwed 2024-05-01 12:00:00.00 \n");
  WriteFile(greetings + "/b%3fc", std::string(3000, 'b'));
  WriteFile(greetings + "/b%3fc_uaem", "----rwed 2024-05-01 12:00:00.00 a note\n");
  WriteFile(greetings + "/_DS_Store", std::string(6148, 'd'));
  WriteFile(greetings + "/old%2a/x", std::string(2000, 'x'));
  WriteFile(greetings + "/old%2a_uaem", "----rwed 2024-05-01 12:00:00.00 \n");
  WriteFile(dir / "copy/Mail/Thumbs_db", std::string(9000, 't'));

  const std::vector<std::string> args = {"Work:", "Work:Mail/" + GreetingsUtf8 + "/old%2a"};
  RunResult expected = RunWithTable(dir, "Work: copy\n", args);
  ASSERT_EQ(expected.exit_code, 0);
  RunResult run = RunWithTable(dir, "Work: amiga/fsuae\n", args);
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.out, expected.out);
}

}  // namespace
}  // namespace brix_test
