// The export of a run's scan (BRIX_EXPORT): read back, it holds every directory and file of
// the run, and every directory's bytes add up to the bytes of its report line; ncdu itself
// reads it; and the report and exit code are the same with and without it, also when the
// export cannot be written.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "tests/support/amiga_image_writer.h"
#include "tests/support/board_files.h"
#include "tests/support/expected_report.h"
#include "tests/support/format_images.h"
#include "tests/support/ncdu_json.h"
#include "tests/support/test_support.h"

namespace brix_test {
namespace {

// The entry of the export that a report line's path names: the document's own directory
// or one of its top-level entries, and below it the path's components.
const NcduEntry* EntryOfReportPath(const NcduEntry& root, const std::string& path) {
  std::vector<const NcduEntry*> tops = {&root};
  for (const NcduEntry& entry : root.entries) tops.push_back(&entry);
  for (const NcduEntry* top : tops) {
    const std::string& name = top->name;
    if (path == name) return top;
    if (path.compare(0, name.size(), name) != 0) continue;
    if (!name.empty() && name.back() == ':') return top->Find(path.substr(name.size()));
    if (path[name.size()] == '/') return top->Find(path.substr(name.size() + 1));
  }
  return nullptr;
}

// Whether the size field of a report line (its digits, its unit) shows bytes.
bool SizeFieldShows(std::string_view number, std::string_view unit, std::int64_t bytes) {
  std::int64_t value = 0;
  for (char c : number)
    if (c >= '0' && c <= '9') value = value * 10 + (c - '0');
  if (unit == "B") return value == bytes;
  if (unit == "Kb") return value == bytes / 1024;
  return value == bytes / 1024 / 1000;
}

// Every directory line of report has its directory in the export, with the line's bytes
// as the dsize of everything in it; a summary line has the bytes of the whole export.
void ExpectExportAddsUpToTheReport(const std::string& report, const NcduDocument& doc) {
  int directory_lines = 0;
  const std::string lines = AfterBanner(report);
  for (std::string_view line : SplitLines(lines)) {
    if (line.empty()) continue;
    std::string_view rest = line.substr(line.find("File(s)") + 7);
    std::size_t unit_at = rest.find_first_of("BKM");
    std::string_view number = rest.substr(0, unit_at);
    std::string_view unit = rest.substr(unit_at, rest[unit_at] == 'B' ? 1 : 2);
    if (line.rfind("-- Summe:", 0) == 0) {
      EXPECT_TRUE(SizeFieldShows(number, unit, doc.root.TotalDsize())) << line;
      continue;
    }
    ++directory_lines;
    std::string path(rest.substr(unit_at + unit.size() + (unit == "B" ? 2 : 1)));
    const NcduEntry* entry = EntryOfReportPath(doc.root, path);
    ASSERT_NE(entry, nullptr) << "not in the export: " << path;
    EXPECT_TRUE(entry->is_directory) << path;
    EXPECT_TRUE(SizeFieldShows(number, unit, entry->TotalDsize()))
        << line << " against " << entry->TotalDsize();
  }
  EXPECT_GT(directory_lines, 0) << report;
}

class ExportTest : public ::testing::Test {
 protected:
  // Runs brix with args and the table lines, once without an export and once with one,
  // and checks that the report, the diagnostics and the exit code are the same; returns
  // the export read back.
  NcduDocument RunExported(const std::string& lines, const std::vector<std::string>& args,
                           std::string* report = nullptr) {
    WriteAssigns(dir_, lines);
    RunOptions options;
    options.working_dir = dir_.path();
    options.env = {{"BRIX_ASSIGNS", dir_ / "assigns"}};
    const RunResult plain = RunBrix(args, options);
    options.env.emplace_back("BRIX_EXPORT", dir_ / "scan.json");
    const RunResult exported = RunBrix(args, options);
    EXPECT_EQ(exported.out, plain.out);
    EXPECT_EQ(exported.err, plain.err);
    EXPECT_EQ(exported.exit_code, plain.exit_code);
    if (report != nullptr) *report = exported.out;
    return ReadNcduJson(ReadFile(dir_ / "scan.json"));
  }

  TempDir dir_;
};

TEST_F(ExportTest, AHostTreeAddsUpToItsReportLines) {
  MakeDirs(dir_ / "Mail/in");
  MakeDirs(dir_ / "Mail/empty");
  MakeDirs(dir_ / "News");
  WriteFile(dir_ / "Mail/in/1.msg", "Hallo Sysop!\n");
  MakeSizedFile(dir_ / "Mail/in/2.msg", 70000);
  MakeSizedFile(dir_ / "News/liste.txt", 5000);
  ASSERT_EQ(symlink("../Mail/in/1.msg", (dir_ / "News/verweis").c_str()), 0);
  const struct {
    std::vector<std::string> args;
    std::string root_name;
  } cases[] = {
      {{"Mail"}, "Mail"},
      {{"Mail", "News"}, "Mail News"},
      {{"Mail/in/1.msg"}, "Mail/in/1.msg"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.root_name);
    std::string report;
    const NcduDocument doc = RunExported("", c.args, &report);
    EXPECT_EQ(doc.progname, "brix");
    EXPECT_EQ(doc.root.name, c.root_name);
    if (c.args.size() == 1 && c.args[0] == "Mail") {
      ExpectExportAddsUpToTheReport(report, doc);
      ASSERT_NE(doc.root.Find("in/2.msg"), nullptr);
      EXPECT_EQ(doc.root.Find("in/2.msg")->asize, 70000);
      EXPECT_NE(doc.root.Find("empty"), nullptr);
    } else if (c.args.size() == 2) {
      ExpectExportAddsUpToTheReport(report, doc);
      ASSERT_NE(doc.root.Find("News/verweis"), nullptr);
      EXPECT_TRUE(doc.root.Find("News/verweis")->not_regular);
    } else {
      ASSERT_EQ(doc.root.entries.size(), 1u);
      EXPECT_EQ(doc.root.entries[0].name, "Mail/in/1.msg");
      EXPECT_EQ(doc.root.entries[0].asize, 13);
    }
  }
}

TEST_F(ExportTest, AnAmigaHardfileAddsUpInItsOwnBlocks) {
  const std::vector<ImageObject> tree = {
      ImageObject::Data("readme", 1000),      ImageObject::Dir("Docs"),
      ImageObject::Data("Docs/big", 40000),   ImageObject::Dir("Docs/Old"),
      ImageObject::Data("Docs/Old/note", 10), ImageObject::Link("Docs/latest", "big"),
  };
  for (ImageFormat format : {ImageFormat::Ffs, ImageFormat::Pfs3, ImageFormat::Sfs}) {
    SCOPED_TRACE(FormatName(format));
    WriteImageFile(dir_ / "disk.hdf", PartitionedImage(format, "Work", tree));
    std::string report;
    const NcduDocument doc = RunExported(VolumeLine("Disk", dir_ / "disk.hdf"), {"Work:"}, &report);
    EXPECT_EQ(doc.root.name, "Work:");
    EXPECT_EQ(doc.root.dsize, 512);
    ExpectExportAddsUpToTheReport(report, doc);
    ASSERT_NE(doc.root.Find("Docs/latest"), nullptr);
    EXPECT_TRUE(doc.root.Find("Docs/latest")->not_regular);
  }
}

TEST_F(ExportTest, BoardModeAddsUpToItsBoardLinesAndSummary) {
  std::string lines = MakeVolumes(dir_, BbsVolumes);
  WriteFile(dir_ / "QX_Sys/BrettNummern001", "1\n2\n");
  for (int board : {1, 2}) {
    char name[32];
    std::snprintf(name, sizeof name, "QX_Brt/%05d.DAT", board);
    WriteFile(dir_ / name, BoardFile::Board("AREA_001:", board).bytes());
    std::snprintf(name, sizeof name, "AREA_001/%05d/UPLOAD", board);
    MakeDirs(dir_ / name);
  }
  MakeSizedFile(dir_ / "AREA_001/00001/readme.txt", 120000);
  MakeSizedFile(dir_ / "AREA_001/00002/UPLOAD/neu.lha", 2000);
  std::string report;
  const NcduDocument doc = RunExported(lines, {"-*", "1"}, &report);
  EXPECT_EQ(doc.root.name, "-* 1");
  ExpectExportAddsUpToTheReport(report, doc);
  EXPECT_NE(report.find("-- Summe:"), std::string::npos);
}

// ncdu reads the export as its own: the tree it gives back holds the same names and
// bytes.
TEST_F(ExportTest, NcduReadsTheExport) {
  const std::string ncdu = ProgramOnPath("ncdu");
  if (ncdu.empty()) GTEST_SKIP() << "ncdu is not installed";
  MakeDirs(dir_ / "Mail/in");
  MakeSizedFile(dir_ / "Mail/in/2.msg", 70000);
  WriteFile(dir_ / "Mail/in/quote\"and\\back\nslash", "x");
  WriteFile(dir_ /
                "Mail/Gr\xF6\xDF"
                "e",
            "x");
  const NcduDocument ours = RunExported("", {"Mail"});
  RunResult run;
  ASSERT_TRUE(RunProgram(ncdu, {"-f", dir_ / "scan.json", "-o", dir_ / "again.json"}, 60000, run));
  ASSERT_EQ(run.exit_code, 0) << run.err;
  const NcduDocument again = ReadNcduJson(ReadFile(dir_ / "again.json"));
  EXPECT_EQ(again.root.name, "Mail");
  EXPECT_EQ(again.root.TotalDsize(), ours.root.TotalDsize());
  for (const char* path : {"in/2.msg", "in/quote\"and\\back\nslash",
                           "Gr\xF6\xDF"
                           "e"}) {
    ASSERT_NE(again.root.Find(path), nullptr) << path;
    EXPECT_EQ(again.root.Find(path)->dsize, ours.root.Find(path)->dsize) << path;
  }
}

TEST_F(ExportTest, AnExportThatCannotBeWrittenIsSaidAndChangesNothingElse) {
  MakeDirs(dir_ / "Mail");
  MakeSizedFile(dir_ / "Mail/1.msg", 100);
  WriteAssigns(dir_);
  RunOptions options;
  options.working_dir = dir_.path();
  options.env = {{"BRIX_ASSIGNS", dir_ / "assigns"}};
  const RunResult plain = RunBrix({"Mail"}, options);
  options.env.emplace_back("BRIX_EXPORT", dir_ / "missing/scan.json");
  const RunResult exported = RunBrix({"Mail"}, options);
  EXPECT_EQ(exported.out, plain.out);
  EXPECT_EQ(exported.exit_code, plain.exit_code);
  EXPECT_EQ(exported.err, "brix: " + (dir_ / "missing/scan.json") +
                              ": cannot write the export: No such file or directory\n");
}

}  // namespace
}  // namespace brix_test
