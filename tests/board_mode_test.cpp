// Board mode end to end: a BBS of its own in a temporary folder for every case, the built
// command run over it, and its report compared byte for byte with lines worked out here.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "tests/support/board_files.h"
#include "tests/support/expected_report.h"
#include "tests/support/test_support.h"

namespace {

using namespace brix_test;

struct Board {
  int file_number;       // names its definition file QX_Brt:%05d.DAT
  std::string area;      // the area path stored in the record
  std::int32_t number;   // the board number stored in the record
  std::string path;      // the board directory's path as the report shows it
  std::string host_dir;  // the same directory, relative to the fixture's folder
  std::vector<std::pair<std::string, std::int64_t>> files;  // below host_dir, made beforehand
};

// A board's two lines, UPLOAD first, and the directories, files and blocks it adds.
struct BoardReport {
  std::string lines;
  std::int64_t dirs = 2, files = 0, blocks = 0;
};

BoardReport ReportOf(const Board& board, std::int64_t block_size) {
  std::int64_t own_files = 0, own_blocks = 1, upload_files = 0, upload_blocks = 1;
  for (const auto& [name, size] : board.files) {
    bool in_upload = name.rfind("UPLOAD/", 0) == 0;
    (in_upload ? upload_files : own_files) += 1;
    (in_upload ? upload_blocks : own_blocks) += FileBlocks(DataBlocks(size, block_size));
  }
  BoardReport report;
  report.files = own_files + upload_files;
  report.blocks = own_blocks + upload_blocks;
  report.lines = DirectoryLine(upload_files, upload_blocks * block_size, board.path + "/UPLOAD") +
                 DirectoryLine(report.files, report.blocks * block_size, board.path);
  return report;
}

struct Case {
  const char* what;
  std::vector<std::string> args;
  std::vector<std::pair<std::string, std::string>> lists;  // names in QX_Sys:, contents
  std::vector<Board> boards;
  std::vector<std::size_t> scanned;  // indexes into boards, in the order of the report
  bool summary;
  std::string working_dir = "";  // relative to the fixture's folder
  std::string err = "";          // the diagnostics on standard error
};

std::string MakeBbs(const TempDir& dir, const Case& c) {
  const std::string lines = MakeVolumes(dir, BbsVolumes);
  for (const auto& [name, content] : c.lists) WriteFile(dir / ("QX_Sys/" + name), content);
  for (const Board& board : c.boards) {
    char name[32];
    std::snprintf(name, sizeof name, "QX_Brt/%05d.DAT", board.file_number);
    WriteFile(dir / name, BoardFile::Board(board.area, board.number).bytes());
    for (const auto& [file, size] : board.files)
      MakeSizedFile(dir / (board.host_dir + "/" + file), size);
  }
  return WriteAssigns(dir, lines);
}

std::string ExpectedReport(const Case& c, std::int64_t block_size) {
  std::string report;
  std::int64_t dirs = 0, files = 0, blocks = 0;
  for (std::size_t index : c.scanned) {
    BoardReport board = ReportOf(c.boards[index], block_size);
    report += board.lines;
    dirs += board.dirs;
    files += board.files;
    blocks += board.blocks;
  }
  if (c.summary && blocks != 0) report += SummaryLine(dirs, files, blocks * block_size);
  return report;
}

std::set<std::string> TopLevel(const TempDir& dir) {
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
    names.insert(entry.path().filename().string());
  return names;
}

TEST(BoardModeTest, ReportsTheListedBoards) {
  const Board board_42{42,
                       "AREA_001:",
                       42,
                       "AREA_001:00042",
                       "AREA_001/00042",
                       {{"a", 5000}, {"UPLOAD/b", 3000000}}};
  const Board board_7{7, "Work:Boards", 7, "Work:Boards00007", "Work/Boards00007", {}};
  // Only in a list of four characters, which the joined list never takes in.
  const Board board_5{5, "AREA_001:", 5, "AREA_001:00005", "AREA_001/00005", {}};
  const Case cases[] = {
      {"all lists; missing directories are made; no summary",
       {"*"},
       {{"BrettNummern001", "42\n"}, {"BrettNummern002", "00007\n"}, {"BrettNummern1234", "5\n"}},
       {board_42, board_7, board_5},
       {0, 1},
       false},
      {"one list of four characters, a board twice, then the summary",
       {"-*", "1234"},
       {{"BrettNummern1234", "42\n42\n"}},
       {board_42},
       {0, 0},
       true},
      {"a missing board is passed over",
       {"-*", "1"},
       {{"BrettNummern001", "99\n7\n"}},
       {board_7},
       {0},
       true,
       "",
       "brix: QX_Brt:00099.DAT: no such file or directory\n"},
      {"an empty list ends the run without summary",
       {"-*", "1"},
       {{"BrettNummern001", ""}},
       {},
       {},
       true},
      {"a board on an unknown device adds nothing, so no summary",
       {"-*", "1"},
       {{"BrettNummern001", "8\n"}},
       {{8, "Nowhere:", 8, "", "", {}}},
       {},
       true,
       "",
       "brix: cannot make Nowhere:00008: no such device in the device table (TABLE)\n"
       "brix: Nowhere:00008: no such device in the device table (TABLE)\n"},
      {"the record's trimmed area path and own number name the directory",
       {"-*", "1"},
       {{"BrettNummern001", "5\n"}},
       {{5, "AREA_001:   ", 42, "AREA_001:00042", "AREA_001/00042", {{"UPLOAD/c", 70000}}}},
       {0},
       true},
      {"long numbers, CRLF line ends and a negative number",
       {"-*", "1"},
       {{"BrettNummern001", "1234567\r\n-1\r\n"}},
       {{12345, "AREA_001:", 12345, "AREA_001:12345", "AREA_001/12345", {{"x", 1}}},
        {67, "AREA_001:", 67, "AREA_001:00067", "AREA_001/00067", {}},
        {-1, "AREA_001:", -1, "AREA_001:-0001", "AREA_001/-0001", {}}},
       {0, 1, 2},
       true},
      {"an empty area path names a directory of the current one, measured when it exists",
       {"-*", "1"},
       {{"BrettNummern001", "3\n"}},
       {{3, "", 3, "00003", "Work/00003", {{"UPLOAD/u", 10}}}},
       {0},
       true,
       "Work",
       // Board directories are made only on a volume of the device table.
       "brix: cannot make 00003: no such device in the device table\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    std::string assigns = MakeBbs(dir, c);
    RunOptions options;
    options.env = {{"BRIX_ASSIGNS", assigns}};
    if (!c.working_dir.empty()) options.working_dir = dir / c.working_dir;
    RunResult run = RunBrix(c.args, options);

    EXPECT_EQ(run.exit_code, 0);
    EXPECT_EQ(run.out, Banner() + ExpectedReport(c, HostBlockSize(dir.path())));
    // A name that no table gives names the table that was read.
    std::string err = c.err;
    for (std::size_t at = err.find("(TABLE)"); at != std::string::npos; at = err.find("(TABLE)"))
      err.replace(at + 1, 5, assigns);
    EXPECT_EQ(run.err, err);

    std::set<std::string> expected_top{"assigns"};
    expected_top.insert(BbsVolumes.begin(), BbsVolumes.end());
    EXPECT_EQ(TopLevel(dir), expected_top);
  }
}

// Writes the device table of a fixture whose LIBS: is a folder of its own, with a copy of
// the built module that only its owner may change, plus the given lines.
std::string WriteTableWithOwnLibs(const TempDir& dir, const std::string& extra_lines) {
  const std::string libs = dir / "libs";
  MakeDirs(libs);
  std::filesystem::copy_file(ModuleDir() + "/tarvo.library", libs + "/tarvo.library");
  std::filesystem::permissions(libs, std::filesystem::perms(0755));
  std::filesystem::permissions(libs + "/tarvo.library", std::filesystem::perms(0644));
  const std::string lines = VolumeLine("LIBS", libs) + MakeVolumes(dir, BbsVolumes);
  WriteFile(dir / "assigns", lines + extra_lines);
  return dir / "assigns";
}

// A record's area path can name anything: a board directory is made only inside a volume
// of the device table, never outside one and never in LIBS:. One that exists is measured
// all the same, and one that a sysop made a symbolic link to another disk is used.
TEST(BoardModeTest, BoardDirectoriesAreMadeOnlyInsideAVolume) {
  TempDir dir;
  MakeDirs(dir / "outside");
  const std::vector<Board> missing = {
      {1, dir / "outside/x", 1, "", "", {}},
      {2, "../escaped", 2, "", "", {}},
      {3, "", 3, "", "", {}},
      {4, "LIBS:", 4, "", "", {}},
      {5, "Mods:", 5, "", "", {}},
  };
  const char* const never_made[] = {"outside/x00001", "escaped00002", "Work/00003", "libs/00004",
                                    "libs/00005"};
  const Board existing{6,
                       dir / "existing/x",
                       6,
                       dir / "existing/x00006",
                       "existing/x00006",
                       {{"a", 5000}, {"UPLOAD/b", 10}}};
  const Board linked{7, "AREA_001:", 7, "AREA_001:00007", "disk2/b7", {{"f", 3000}}};
  Case c{"",   {"-*", "1"}, {{"BrettNummern001", "1\n2\n3\n4\n5\n6\n7\n"}}, missing, {5, 6},
         true, "Work"};
  c.boards.push_back(existing);
  c.boards.push_back(linked);
  MakeBbs(dir, c);
  ASSERT_EQ(symlink((dir / "disk2/b7").c_str(), (dir / "AREA_001/00007").c_str()), 0);
  RunOptions options;
  options.env = {{"BRIX_ASSIGNS", WriteTableWithOwnLibs(dir, "Assign Mods: LIBS:\n")}};
  options.working_dir = dir / "Work";

  RunResult run = RunBrix(c.args, options);
  EXPECT_EQ(run.exit_code, 0);
  std::size_t banner_end = run.out.find("\n\n");
  ASSERT_NE(banner_end, std::string::npos) << run.out;
  EXPECT_EQ(run.out.substr(banner_end + 2), ExpectedReport(c, HostBlockSize(dir.path())));
  for (const char* path : never_made) EXPECT_FALSE(Exists(dir / path)) << path;
  EXPECT_TRUE(Exists(dir / "disk2/b7/UPLOAD"));
}

// Entries of the current directory named like the names the command forms itself never
// stand in for them: the module, the board lists, the joined list, the definition files
// and the board directories are those of the device table, and the entries stay as they
// were.
TEST(BoardModeTest, EntriesOfTheCurrentDirectoryNeverStandInForNamesTheCommandForms) {
  const Board board{43, "AREA_001:", 43, "AREA_001:00043", "AREA_001/00043", {{"a", 5000}}};
  Case c{"", {}, {{"BrettNummern001", "43\n"}}, {board}, {0}, true, "Work"};
  TempDir dir;
  const std::string assigns = MakeBbs(dir, c);
  const std::pair<std::string, std::string> planted[] = {
      {"LIBS:tarvo.library", "not a module\n"},
      {"QX_Sys:BrettNummern001", "7\n"},
      {"QX_Ram:BrettNummern", "7\n"},
      {"QX_Brt:00043.DAT", BoardFile::Board("AREA_001:", 99).bytes()},
      {"AREA_001:00043/planted", "x"},
  };
  for (const auto& [name, bytes] : planted) WriteFile(dir / ("Work/" + name), bytes);

  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"-*", "1"}, std::vector<std::string>{"*"}}) {
    SCOPED_TRACE(args[0]);
    c.summary = args.size() > 1;
    RunOptions options;
    options.env = {{"BRIX_ASSIGNS", assigns}};
    options.working_dir = dir / "Work";
    RunResult run = RunBrix(args, options);
    EXPECT_EQ(run.exit_code, 0) << run.err;
    std::size_t banner_end = run.out.find("\n\n");
    ASSERT_NE(banner_end, std::string::npos) << run.out;
    EXPECT_EQ(run.out.substr(banner_end + 2), ExpectedReport(c, HostBlockSize(dir.path())));
    for (const auto& [name, bytes] : planted)
      EXPECT_EQ(ReadFile(dir / ("Work/" + name)), bytes) << name;
    EXPECT_FALSE(Exists(dir / "Work/AREA_001:00043/UPLOAD"));
  }
}

// The report of a board-mode run after its banner; "" when there is no banner.
std::string AfterBanner(const RunResult& run) {
  std::size_t banner_end = run.out.find("\n\n");
  return banner_end == std::string::npos ? "" : run.out.substr(banner_end + 2);
}

// Runs that join the lists at the same time take turns, and each reads the list it
// wrote: every run of a few hundred, two to eight at a time, gives the same report.
TEST(BoardModeTest, ConcurrentJoinsGiveEveryRunTheWholeList) {
  const std::vector<Board> boards = {
      {1, "AREA_001:", 1, "AREA_001:00001", "AREA_001/00001", {{"a", 3000}}},
      {2, "AREA_001:", 2, "AREA_001:00002", "AREA_001/00002", {}},
  };
  Case c{"", {"*"}, {}, boards, {}, false};
  for (int list = 1; list <= 4; ++list) {
    std::string numbers;
    for (int line = 0; line < 400; ++line) {
      numbers += line % 2 == 0 ? "1\n" : "2\n";
      c.scanned.push_back(static_cast<std::size_t>(line % 2));
    }
    char name[32];
    std::snprintf(name, sizeof name, "BrettNummern%03d", list);
    c.lists.emplace_back(name, numbers);
  }
  TempDir dir;
  RunOptions options;
  options.env = {{"BRIX_ASSIGNS", MakeBbs(dir, c)}};
  options.working_dir = dir / "Work";
  RunBrix({"*"}, options);  // makes the board directories, which the report then counts
  const std::string expected = ExpectedReport(c, HostBlockSize(dir.path()));

  // ThreadSanitizer makes every run many times slower; a hundred runs still meet often.
  const int wanted_runs = kUnderThreadSanitizer ? 100 : 300;
  int runs = 0;
  for (int round = 0; runs < wanted_runs; ++round) {
    const std::size_t together = 2 + static_cast<std::size_t>(round % 7);
    std::vector<RunResult> results(together);
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < together; ++i)
      threads.emplace_back([&, i] { results[i] = RunBrix({"*"}, options); });
    for (std::thread& thread : threads) thread.join();
    for (const RunResult& run : results) {
      ASSERT_EQ(AfterBanner(run), expected) << "run " << runs << ", " << together << " at once";
      ASSERT_EQ(run.err, "");
      ++runs;
    }
  }
}

// A joined list that cannot be written whole leaves the old one as it was and says why:
// a file-size limit stands in for a full volume, and its write fails as a full one does.
// The walk then reads the old list.
TEST(BoardModeTest, AJoinThatCannotBeWrittenKeepsTheOldList) {
  const Board board{1, "AREA_001:", 1, "AREA_001:00001", "AREA_001/00001", {{"a", 3000}}};
  std::string long_list;
  while (long_list.size() < 64 * 1024) long_list += "2\n";
  Case c{"", {"*"}, {{"BrettNummern001", long_list}}, {board}, {0}, false};
  TempDir dir;
  RunOptions options;
  options.env = {{"BRIX_ASSIGNS", MakeBbs(dir, c)}};
  options.working_dir = dir / "Work";
  WriteFile(dir / "QX_Ram/BrettNummern", "1\n");
  options.binary = "/bin/sh";

  RunResult run =
      RunBrix({"-c", "trap '' XFSZ; ulimit -f 16; exec \"$0\" '*'", BRIX_BINARY}, options);
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(run.err, "brix: QX_Ram:BrettNummern: no space left on the volume\n");
  EXPECT_EQ(ReadFile(dir / "QX_Ram/BrettNummern"), "1\n");
  EXPECT_FALSE(Exists(dir / "QX_Ram/BrettNummern.new"));
  EXPECT_EQ(AfterBanner(run), ExpectedReport(c, HostBlockSize(dir.path())));
}

// The join takes at most 16 MiB: a list that goes on past them is cut after its last line
// end within them, and an endless source, as a device, is never read at all.
TEST(BoardModeTest, TheJoinIsBounded) {
  const Board board{1, "AREA_001:", 1, "AREA_001:00001", "AREA_001/00001", {}};
  Case c{"", {"*"}, {{"BrettNummern001", "1\n"}, {"BrettNummern002", "1\n"}}, {board}, {0}, false};
  TempDir dir;
  RunOptions options;
  options.env = {{"BRIX_ASSIGNS", MakeBbs(dir, c)}};
  options.working_dir = dir / "Work";
  ASSERT_EQ(truncate((dir / "QX_Sys/BrettNummern001").c_str(), std::int64_t{17} << 20), 0);
  ASSERT_EQ(symlink("/dev/zero", (dir / "QX_Sys/BrettNummern000").c_str()), 0);

  RunResult run = RunBrix({"*"}, options);
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(run.err,
            "brix: QX_Sys:BrettNummern000: not of the required type\n"
            "brix: QX_Sys:BrettNummern001: cut, the joined lists hold at most 16 MiB\n");
  EXPECT_EQ(ReadFile(dir / "QX_Ram/BrettNummern"), "1\n");
  EXPECT_EQ(AfterBanner(run), ExpectedReport(c, HostBlockSize(dir.path())));
}

}  // namespace
