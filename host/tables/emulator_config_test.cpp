#include "host/tables/emulator_config.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

const EmulatorPaths Paths{"/home/u/emu", "/home/u"};

// A drive as one text: "DRIVE|VOLUME|PATH|ro" or "...|rw", with its line.
std::string Describe(const EmulatorDrive& drive) {
  return std::to_string(drive.line) + ": " + drive.drive_name + "|" + drive.volume_name + "|" +
         drive.path + "|" + (drive.read_only ? "ro" : "rw");
}

std::vector<std::string> Drives(const std::string& text) {
  std::vector<std::string> found;
  for (const EmulatorDrive& drive : ReadEmulatorConfig(text, Paths).drives)
    found.push_back(Describe(drive));
  return found;
}

std::vector<std::string> Problems(const std::string& text) {
  std::vector<std::string> found;
  for (const EmulatorProblem& problem : ReadEmulatorConfig(text, Paths).problems)
    found.push_back(std::to_string(problem.line) + ": " + problem.what);
  return found;
}

// One configuration line each: the drive it gives, or the problem it is, or neither.
TEST(ReadEmulatorConfig, ReadsEachFormOfADriveLine) {
  const struct {
    const char* line;
    const char* drive;    // "" when it gives none
    const char* problem;  // "" when it is none
  } cases[] = {
      // UAE folders, with the boot priority after the path.
      {"filesystem2=rw,DH0:Work:/home/u/amiga,0", "DH0|Work|/home/u/amiga|rw", ""},
      {"filesystem2=ro,DH0:Work:/home/u/amiga,-128", "DH0|Work|/home/u/amiga|ro", ""},
      {"filesystem2=RW,dh0:Work:/home/u/amiga", "dh0|Work|/home/u/amiga|rw", ""},
      {"filesystem=rw,Work:/home/u/amiga", "|Work|/home/u/amiga|rw", ""},
      {"uaehf0=dir,rw,DH0:Work:/home/u/amiga,0", "DH0|Work|/home/u/amiga|rw", ""},
      {"uaehf3=dir,ro,DH0:DH0::/home/u/boot,10", "DH0|DH0|/home/u/boot|ro", ""},
      // Quoted paths: commas, colons, quotes and backslashes inside them.
      {"filesystem2=rw,DH0:Work:\"/home/u/my, work\",0", "DH0|Work|/home/u/my, work|rw", ""},
      {"filesystem2=rw,DH0:\"My Work\":\"/a:b\",0", "DH0|My Work|/a:b|rw", ""},
      {"filesystem2=rw,DH0:W:\"/q\\\"uote\\\\d\",0", "DH0|W|/q\"uote\\d|rw", ""},
      // An older writer left the commas of a path unquoted.
      {"filesystem2=rw,DH0:Work:/home/u/a,b,0", "DH0|Work|/home/u/a,b|rw", ""},
      // Relative paths, and the home folder.
      {"filesystem2=rw,DH0:Work:amiga/work,0", "DH0|Work|/home/u/emu/amiga/work|rw", ""},
      {"filesystem2=rw,DH0:Work:~/amiga,0", "DH0|Work|/home/u/amiga|rw", ""},
      // UAE hardfiles: the geometry is the image's business.
      {"hardfile2=rw,DH1:/x.hdf,32,1,2,512,0,,uae0", "DH1||/x.hdf|rw", ""},
      {"hardfile2=ro,DH1:\"/my, disks/x.hdf\",0,0,0,512,0,,uae0", "DH1||/my, disks/x.hdf|ro", ""},
      {"uaehf1=hdf,rw,DH1:/x.hdf,32,1,2,512,0,,uae0", "DH1||/x.hdf|rw", ""},
      {"floppy0=/x.adf", "DF0||/x.adf|ro", ""},
      // FS-UAE keys, and the UAE keys it passes on.
      {"floppy_drive_1 = x.adf", "DF1||/home/u/emu/x.adf|ro", ""},
      {"hard_drive_2 = /home/u/Work/", "DH2|Work|/home/u/Work/|rw", ""},
      {"hard_drive_0 = $CONFIG/hd", "DH0|hd|/home/u/emu/hd|rw", ""},
      {"hard_drive_0 = $HOME/hd", "DH0|hd|/home/u/hd|rw", ""},
      {"uae_filesystem2 = rw,DH5:Five:/five,0", "DH5|Five|/five|rw", ""},
      // Lines that name no drive.
      {"cpu_model=68020", "", ""},
      {"floppy0=", "", ""},
      {"floppy0type=0", "", ""},
      {"uaehf2=cd,rw,CD0:,0", "", ""},
      {"; filesystem2=rw,DH0:Work:/x,0", "", ""},
      {"# hard_drive_0 = /x", "", ""},
      {"hard_drive_0_priority = 5", "", ""},
      {"hard_drive_0_label = Lonely", "", ""},
      // Drive lines that cannot be read.
      {"filesystem2=xx,DH0:Work:/x,0", "", "access \"xx\" is neither ro nor rw"},
      {"filesystem2=rw", "", "no drive after the access field"},
      {"filesystem2=rw,Work,0", "", "no drive name in Work"},
      {"filesystem2=rw,DH0:/x,0", "", "no volume name in DH0:/x"},
      {"filesystem2=rw,DH0:Work:,0", "", "no path"},
      {"filesystem2=rw,DH0:Work:\"/x,0", "", "no closing quote in \"/x,0"},
      {"filesystem2=rw,DH0:Work:\"/x\"y,0", "", "text after the closing quote of \"/x\""},
      {"hardfile2=rw,/x.hdf,32,1,2,512,0,,uae0", "", "no drive name in /x.hdf"},
      {"filesystem2=rw,DH0:Work:C:\\Amiga\\Work,0", "", "C:\\Amiga\\Work: a Windows path"},
      {"hard_drive_0 = $BASE/Hard Drives/wb", "",
       "$BASE/Hard Drives/wb: brix cannot tell where $BASE lies"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    std::vector<std::string> drives;
    if (*c.drive != '\0') drives.push_back(std::string("1: ") + c.drive);
    std::vector<std::string> problems;
    if (*c.problem != '\0') problems.push_back(std::string("1: ") + c.problem);
    EXPECT_EQ(Drives(c.line), drives);
    EXPECT_EQ(Problems(c.line), problems);
  }
}

// A folder is shown as the emulator that reads the line shows it: FS-UAE for its own keys
// and the UAE keys it is handed, the UAE family for its keys.
TEST(ReadEmulatorConfig, EachDriveTakesTheViewOfItsEmulator) {
  const struct {
    const char* line;
    FolderView view;
  } cases[] = {
      {"filesystem2=rw,DH0:Work:/w,0", FolderView::Uae},
      {"filesystem=rw,Work:/w", FolderView::Uae},
      {"uaehf0=dir,rw,DH0:Work:/w,0", FolderView::Uae},
      {"hard_drive_0 = /w", FolderView::FsUae},
      {"uae_filesystem2 = rw,DH0:Work:/w,0", FolderView::FsUae},
      {"uae_uaehf0 = dir,rw,DH0:Work:/w,0", FolderView::FsUae},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    EmulatorConfig config = ReadEmulatorConfig(c.line, Paths);
    ASSERT_EQ(config.drives.size(), 1u);
    EXPECT_EQ(config.drives[0].view, c.view);
  }
}

TEST(ReadEmulatorConfig, GathersTheKeysOfAnFsUaeDriveOverItsLines) {
  const std::string text =
      "# FS-UAE configuration\n"
      "[fs-uae]\n"
      "hard_drive_1_label = Data\n"
      "hard_drive_0 = /srv/sys.hdf\n"
      "hard_drive_0_read_only = 1\n"
      "hard_drive_1 = data\n"
      "hard_drive_1_read_only = 0\n"
      "hard_drive_2_read_only = maybe\n"
      "hard_drive_2 = /srv/third\n"
      "hard_drive_0 = /srv/again\n"
      "floppy_drive_0 = /srv/wb.adf\r\n"
      "[launcher]\n"
      "hard_drive_3 = /srv/not-read\n"
      "[fs-uae]\n"
      "hard_drive_4 = /srv/four\n";
  EXPECT_EQ(Drives(text), (std::vector<std::string>{
                              "4: DH0|sys.hdf|/srv/sys.hdf|ro",
                              "6: DH1|Data|/home/u/emu/data|rw",
                              "9: DH2|third|/srv/third|rw",
                              "11: DF0||/srv/wb.adf|ro",
                              "15: DH4|four|/srv/four|rw",
                          }));
  EXPECT_EQ(Problems(text), (std::vector<std::string>{
                                "8: hard_drive_2_read_only is \"maybe\", neither 1 nor 0",
                                "10: hard_drive_0 already set on line 4",
                            }));
}

TEST(ReadEmulatorConfig, KeepsEveryDriveOfAUaeConfigurationInLineOrder) {
  // UAE writes each folder twice, as filesystem2= and as uaehfN=: both are kept here, and
  // the table passes over the second as a name already taken.
  const std::string text =
      "config_version=4.9.1\n"
      "filesystem2=rw,DH0:Work:/w,0\n"
      "uaehf0=dir,rw,DH0:Work:/w,0\n"
      "hardfile2=ro,DH1:/h.hdf,32,1,2,512,0,,uae0\n"
      "uaehf1=hdf,ro,DH1:/h.hdf,32,1,2,512,0,,uae0\n";
  EXPECT_EQ(Drives(text), (std::vector<std::string>{
                              "2: DH0|Work|/w|rw",
                              "3: DH0|Work|/w|rw",
                              "4: DH1||/h.hdf|ro",
                              "5: DH1||/h.hdf|ro",
                          }));
}

// A NUL byte in a name or path of a drive would cut it where the system reads it: the line
// is an error, and gives no drive.
TEST(ReadEmulatorConfig, ANulByteInADriveIsAnErrorOfItsLine) {
  using namespace std::string_literals;
  const std::string lines[] = {
      "filesystem2=rw,DH0:Work:/home/u/amiga\0/etc,0"s,
      "filesystem2=rw,DH0:Wo\0rk:/home/u/amiga,0"s,
      "hardfile2=rw,D\0H1:/x.hdf,32,1,2,512,0,,uae0"s,
      "floppy0=/x.adf\0.bak"s,
      "hard_drive_0 = /srv/sys\0.hdf"s,
      "[fs-uae]\nhard_drive_0 = /srv/sys.hdf\nhard_drive_0_label = Sy\0s"s,
  };
  for (const std::string& text : lines) {
    SCOPED_TRACE(text);
    EmulatorConfig config = ReadEmulatorConfig(text, Paths);
    EXPECT_TRUE(config.drives.empty());
    ASSERT_EQ(config.problems.size(), 1u);
    EXPECT_EQ(config.problems[0].what, "a NUL byte in the line");
    EXPECT_EQ(config.problems[0].line, text.front() == '[' ? 2 : 1);
  }
}

TEST(ReadEmulatorConfig, SaysWhenNoHomeFolderIsKnown) {
  EmulatorConfig config = ReadEmulatorConfig("filesystem2=rw,DH0:W:~/x,0\n", {"/cfg", ""});
  EXPECT_TRUE(config.drives.empty());
  ASSERT_EQ(config.problems.size(), 1u);
  EXPECT_EQ(config.problems[0].what, "~/x: no home folder is known");
}

}  // namespace
