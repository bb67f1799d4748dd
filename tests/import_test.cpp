// Emulator configurations imported into the device table, end to end: a table of one Import
// line for a UAE configuration, and one for an FS-UAE configuration, each naming the same
// host folders and disk images, give the report that the hand-written table of the same
// volumes gives.
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "tests/support/amiga_image_writer.h"
#include "tests/support/board_files.h"
#include "tests/support/expected_report.h"
#include "tests/support/test_support.h"

namespace brix_test {
namespace {

// The lines of a report whose path ends the line, in their order.
std::vector<std::string> Paths(const std::string& report) {
  std::string_view unended;
  std::vector<std::string_view> lines = SplitLines(report, &unended);
  if (!unended.empty()) lines.push_back(unended);
  std::vector<std::string> paths;
  for (std::string_view line : lines) paths.emplace_back(line.substr(line.rfind(' ') + 1));
  return paths;
}

// Two host folders (one with a blank and a comma in its name), an FFS floppy and a hardfile
// without a partition table, under dir.
void MakeVolumes(const TempDir& dir) {
  WriteFile(dir / "amiga/work/a", std::string(5000, 'a'));
  WriteFile(dir / "amiga/work/Docs/b", std::string(100, 'b'));
  WriteFile(dir / "amiga/my, sys/c", "c");

  MakeDirs(dir / "media");
  AmigaVolumeOptions floppy;
  floppy.volume_name = "Games";
  AmigaVolumeWriter games(floppy);
  games.AddFile("Lemmings/lemmings", 20000);
  WriteImageFile(dir / "media/games.adf", games.Bytes());

  AmigaVolumeOptions hard;
  hard.volume_name = "Data";
  hard.block_count = 4096;
  AmigaVolumeWriter data(hard);
  data.AddFile("Archive/big", 100000);
  data.AddFile("top", 10);
  WriteImageFile(dir / "media/data.hdf", data.Bytes());
}

TEST(Import, AConfigurationGivesTheReportOfTheHandWrittenTable) {
  TempDir dir;
  MakeVolumes(dir);
  const std::string sys = dir / "amiga/my, sys";
  const std::string hand_written =
      "DH0: amiga/work\n"
      "Work: amiga/work\n"
      "DH1: \"" +
      sys +
      "\"\n"
      "System: \"" +
      sys +
      "\"\n"
      "DH2: media/data.hdf\n"
      "DF0: media/games.adf\n";
  // As WinUAE writes them: every folder twice, a path with a comma quoted.
  WriteFile(dir / "emu/a1200.uae",
            "config_description=A1200\n"
            "; host-specific\n"
            "cpu_model=68020\n"
            "floppy0=../media/games.adf\n"
            "filesystem2=rw,DH0:Work:../amiga/work,0\n"
            "uaehf0=dir,rw,DH0:Work:../amiga/work,0\n"
            "filesystem2=ro,DH1:System:\"" +
                sys +
                "\",-128\n"
                "uaehf1=dir,ro,DH1:System:\"" +
                sys +
                "\",-128\n"
                "hardfile2=rw,DH2:../media/data.hdf,32,1,2,512,0,,uae0\n"
                "uaehf2=hdf,rw,DH2:../media/data.hdf,32,1,2,512,0,,uae0\n");
  WriteFile(dir / "emu/a1200.fs-uae",
            "# FS-UAE configuration\n"
            "[fs-uae]\n"
            "amiga_model = A1200\n"
            "hard_drive_0 = ../amiga/work\n"
            "hard_drive_0_label = Work\n"
            "hard_drive_1 = " +
                sys +
                "\n"
                "hard_drive_1_label = System\n"
                "hard_drive_1_read_only = 1\n"
                "hard_drive_2 = $CONFIG/../media/data.hdf\n"
                "floppy_drive_0 = ../media/games.adf\n");
  const std::vector<std::string> args = {
      "DH0:", "Work:", "DH1:", "System:", "DH2:", "Data:", "DF0:", "Games:"};

  RunResult expected = RunWithTable(dir, hand_written, args);
  ASSERT_EQ(expected.exit_code, 0);
  ASSERT_EQ(expected.err, "");
  // One line for every directory of the volumes, and the summary: the report the imports
  // must give holds every volume.
  const std::string report = AfterBanner(expected.out);
  EXPECT_EQ(Paths(report), (std::vector<std::string>{
                               "DH0:Docs", "DH0:", "Work:Docs",
                               "Work:", "DH1:", "System:", "DH2:Archive", "DH2:", "Data:Archive",
                               "Data:", "DF0:Lemmings", "DF0:", "Games:Lemmings", "Games:", "--"}));

  for (const char* config : {"emu/a1200.uae", "emu/a1200.fs-uae"}) {
    SCOPED_TRACE(config);
    RunResult run = RunWithTable(dir, std::string("Import ") + config + "\n", args);
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(AfterBanner(run.out), report);
  }
}

// A drive line that cannot be read is named by the configuration's path as the table gives
// it and by its line, and the rest of the configuration is used; a configuration that cannot
// be read is a line of the table that cannot be read.
TEST(Import, ProblemsNameTheConfigurationAndItsLine) {
  TempDir dir;
  WriteFile(dir / "amiga/work/a", "a");
  WriteFile(dir / "emu/bad.uae",
            "filesystem2=rw,DH0:Work:../amiga/work,0\n"
            "filesystem2=rx,DH1:Other:../amiga/work,0\n"
            "hard_drive_0 = C:/Amiga/Work\n");
  RunResult run = RunWithTable(
      dir, "Import emu/bad.uae\nImport emu/none.uae\nImport assigns\nImport emu\n", {"Work:"});
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(run.out, RunWithTable(dir, "Work: amiga/work\n", {"Work:"}).out);
  EXPECT_NE(AfterBanner(run.out), "");
  // Line 1 of the table is WriteAssigns' LIBS: line.
  EXPECT_EQ(run.err,
            "brix: emu/bad.uae:2: access \"rx\" is neither ro nor rw\n"
            "brix: emu/bad.uae:3: C:/Amiga/Work: a Windows path\n"
            "brix: " +
                (dir / "assigns") +
                ":3: cannot import emu/none.uae: No such file or directory\n"
                "brix: " +
                (dir / "assigns") +
                ":4: cannot import assigns: it is this device table\n"
                "brix: " +
                (dir / "assigns") + ":5: cannot import emu: not a regular file\n");
}

// Board mode over a BBS whose QX_Ram: and area lie on a volume the configuration marks
// read-only: brix writes nothing there, neither the joined board list nor a board
// directory, and says why on standard error.
TEST(Import, AReadOnlyVolumeIsNeverWritten) {
  TempDir dir;
  MakeDirs(dir / "bbs/sys");
  MakeDirs(dir / "bbs/brt");
  MakeDirs(dir / "emu/locked/board");
  WriteFile(dir / "bbs/sys/BrettNummern001", "42\n");
  WriteFile(dir / "bbs/brt/00042.DAT", BoardFile::Board("Locked:board/", 42).bytes());
  WriteFile(dir / "emu/a500.uae", "filesystem2=ro,DH0:Locked:locked,0\n");
  const std::string table =
      "QX_Sys: bbs/sys\nQX_Brt: bbs/brt\nQX_Ram: Locked:\nImport emu/a500.uae\n";

  RunResult run = RunWithTable(dir, table, {"*"});
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_FALSE(Exists(dir / "emu/locked/BrettNummern"));
  EXPECT_EQ(run.err, "brix: QX_Ram:BrettNummern: volume is read-only\n");

  // The list in place, the board's directory is still not made.
  WriteFile(dir / "emu/locked/BrettNummern", "42\n");
  run = RunWithTable(dir, table, {"-*", "1"});
  EXPECT_FALSE(Exists(dir / "emu/locked/board/00042"));
  EXPECT_NE(run.err.find("brix: cannot make Locked:board/00042: volume is read-only\n"),
            std::string::npos)
      << run.err;
}

}  // namespace
}  // namespace brix_test
