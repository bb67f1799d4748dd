#include "host/tables/device_table.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {

const char* const FileName = "/etc/brix/assigns";

std::vector<DeviceEntry> Builtins() {
  DeviceEntry libs;
  libs.name = "LIBS";
  libs.root = "/opt/brix/lib/brix";
  DeviceEntry ram;
  ram.name = "RAM";
  ram.root = "/run/user/1000/brix-ram";
  ram.private_ram = true;
  return {libs, ram};
}

DeviceTable Parse(const std::string& text, std::vector<std::string>* problems) {
  return DeviceTable::Parse(text, FileName, "/etc/brix", Builtins(), problems);
}

// Where a name leads: its volume's root and the directory inside that volume.
struct Place {
  std::string root;
  std::string rest;
};

Place PlaceOf(const DeviceTable& table, const char* name) {
  const DeviceEntry* entry = table.Find(name);
  if (entry == nullptr) return {"<none>", ""};
  return {table.at(entry->volume).root, table.Rest(*entry)};
}

TEST(DeviceTableParse, ReadsVolumesAssignsAndChains) {
  const std::string text =
      "; a comment\n"
      "# another comment\n"
      "\n"
      "   \t\n"
      "Work:     /srv/amiga/work          ; a volume\n"
      "DH0:\t/srv/amiga/dh0\n"
      "Assign QX_Sys: DH0:QX/Sys          ; an assign\n"
      "ASSIGN QX_Ram: QX_Sys:Ram\n"
      "assign Early: Later:inner\n"
      "Later: DH0:outer/\n"
      "AREA_001: \"/srv/bbs/area one\"      ; quotes for blanks\n"
      "Tight: /srv/tight;no blank before the comment\n"
      "Rel: data/rel\n"
      "Scratch: RAM:tmp\n"
      "CrLf: /srv/crlf\r\n";
  std::vector<std::string> problems;
  DeviceTable table = Parse(text, &problems);
  EXPECT_TRUE(problems.empty()) << problems.front();

  const struct {
    const char* name;
    const char* root;
    const char* rest;
  } cases[] = {
      {"Work", "/srv/amiga/work", ""},
      {"DH0", "/srv/amiga/dh0", ""},
      {"QX_Sys", "/srv/amiga/dh0", "QX/Sys"},
      {"QX_Ram", "/srv/amiga/dh0", "QX/Sys/Ram"},
      {"Early", "/srv/amiga/dh0", "outer/inner"},
      {"Later", "/srv/amiga/dh0", "outer"},
      {"AREA_001", "/srv/bbs/area one", ""},
      {"Tight", "/srv/tight", ""},
      {"Rel", "/etc/brix/data/rel", ""},
      {"Scratch", "/run/user/1000/brix-ram", "tmp"},
      {"CrLf", "/srv/crlf", ""},
      {"LIBS", "/opt/brix/lib/brix", ""},
      {"RAM", "/run/user/1000/brix-ram", ""},
      {"qx_sys", "/srv/amiga/dh0", "QX/Sys"},
      {"WORK", "/srv/amiga/work", ""},
      {"Assign", "<none>", ""},
      {"Nowhere", "<none>", ""},
  };
  for (const auto& c : cases) {
    Place place = PlaceOf(table, c.name);
    EXPECT_EQ(place.root, c.root) << c.name;
    EXPECT_EQ(place.rest, c.rest) << c.name;
  }
  EXPECT_TRUE(table.Find("ram")->private_ram);
  EXPECT_FALSE(table.Find("Work")->private_ram);
}

TEST(DeviceTableParse, ALineReplacesABuiltin) {
  std::vector<std::string> problems;
  DeviceTable table = Parse("libs: /srv/libs\nRam: /srv/ram\n", &problems);
  EXPECT_TRUE(problems.empty());
  EXPECT_EQ(PlaceOf(table, "LIBS").root, "/srv/libs");
  EXPECT_EQ(PlaceOf(table, "RAM").root, "/srv/ram");
  EXPECT_FALSE(table.Find("RAM")->private_ram);
  int rams = 0;
  for (int i = 0; i < table.size(); ++i) rams += SameNameIgnoringCase(table.at(i).name, "ram");
  EXPECT_EQ(rams, 1);
}

// Every line that cannot be read is reported as "FILE:LINE: ..." and ignored; the lines
// around it still count.
TEST(DeviceTableParse, ReportsAndIgnoresLinesThatCannotBeRead) {
  const struct {
    const char* what;
    const char* text;
    std::vector<int> bad_lines;
    const char* ignored;  // a name the bad lines must not define, or nullptr
  } cases[] = {
      {"no device name", "Good: /g\nWork /srv/work\n", {2}, "Work"},
      {"name without colon after Assign", "Assign Work /srv/work\nGood: /g\n", {1}, "Work"},
      {"only the keyword", "Assign\nGood: /g\n", {1}, nullptr},
      {"no target", "Empty:\nGood: /g\n", {1}, "Empty"},
      {"no target before a comment", "Empty:   ; nothing\nGood: /g\n", {1}, "Empty"},
      {"blanks in an unquoted target", "Work: /srv/my work\nGood: /g\n", {1}, "Work"},
      {"unterminated quote", "Open: \"/srv/a b\nGood: /g\n", {1}, "Open"},
      {"unknown device", "Good: /g\nGone: Nowhere:x\n", {2}, "Gone"},
      {"cycle", "A: B:x\nB: A:y\nGood: /g\n", {1, 2}, "A"},
      {"assign to itself", "Self: Self:x\nGood: /g\n", {1}, "Self"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> problems;
    DeviceTable table = Parse(c.text, &problems);
    ASSERT_EQ(problems.size(), c.bad_lines.size()) << c.what;
    for (std::size_t i = 0; i < problems.size(); ++i) {
      std::string where = std::string(FileName) + ":" + std::to_string(c.bad_lines[i]) + ": ";
      EXPECT_EQ(problems[i].substr(0, where.size()), where) << c.what << ": " << problems[i];
      EXPECT_GT(problems[i].size(), where.size()) << c.what << ": says nothing";
    }
    if (c.ignored != nullptr) {
      EXPECT_EQ(table.Find(c.ignored), nullptr) << c.what;
    }
    EXPECT_EQ(PlaceOf(table, "Good").root, "/g") << c.what;
  }
}

// A NUL byte in a word of a line would cut it where the system reads it, so that the line
// would name another folder or device than it holds: the line is an error. One in a
// comment cuts nothing.
TEST(DeviceTableParse, ANulByteInAWordIsAnErrorOfItsLine) {
  using namespace std::string_literals;
  const struct {
    std::string line;
    const char* ignored;  // a name the line must not define, or nullptr
  } cases[] = {
      {"Work: /srv/work\0/etc"s, "Work"},    {"Work: \"/srv/work\0 x\""s, "Work"},
      {"Wo\0rk: /srv/work"s, "Wo"},          {"Assign Work: Good:x\0y"s, "Work"},
      {"Ass\0ign Work: /srv/work"s, "Work"}, {"Import a.uae\0b"s, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    std::vector<std::string> problems;
    DeviceTable table = Parse("Good: /g\n"s + c.line + "\n", &problems);
    EXPECT_EQ(problems,
              (std::vector<std::string>{std::string(FileName) + ":2: a NUL byte in the line"}));
    if (c.ignored != nullptr) {
      EXPECT_EQ(table.Find(c.ignored), nullptr);
    }
    EXPECT_EQ(PlaceOf(table, "Good").root, "/g");
  }
  std::vector<std::string> problems;
  DeviceTable table = Parse("Work: /srv/work ; a note\0\n"s, &problems);
  EXPECT_TRUE(problems.empty());
  EXPECT_EQ(PlaceOf(table, "Work").root, "/srv/work");
}

// A relative target lies in the folder of the table, named without a "." that stands for
// that folder, whether the table's folder or the target holds it.
TEST(DeviceTableParse, RelativeTargetsAreNamedWithoutAStrayDot) {
  const struct {
    const char* base_dir;
    const char* target;
    const char* root;
  } cases[] = {
      {"/etc/brix", "d.adf", "/etc/brix/d.adf"},
      {"/etc/brix/.", "d.adf", "/etc/brix/d.adf"},
      {"/etc/brix", "./d.adf", "/etc/brix/d.adf"},
      {"/etc/brix/", ".//./d.adf", "/etc/brix/d.adf"},
      {"/.", "d.adf", "/d.adf"},
      {"/", "./sub/./d.adf", "/sub/./d.adf"},  // a "." inside the target is the user's own
      {"/etc/brix", ".", "/etc/brix"},
      {"/etc/brix", ".hidden/d.adf", "/etc/brix/.hidden/d.adf"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.base_dir) + " " + c.target);
    DeviceTable table = DeviceTable::Parse(std::string("Work: ") + c.target + "\n", FileName,
                                           c.base_dir, {}, nullptr);
    EXPECT_EQ(PlaceOf(table, "Work").root, c.root);
  }
}

// A word after a volume's host path asks for an emulator's view of the folder; any other
// word, and a word after an assign, is text the line cannot hold.
TEST(DeviceTableParse, AViewWordShowsAFolderAsAnEmulatorShowsIt) {
  const struct {
    const char* line;
    FolderView view;      // of Work:, when the line is read
    const char* problem;  // "" when it is none
  } cases[] = {
      {"Work: /srv/work", FolderView::Host, ""},
      {"Work: /srv/work FS-UAE", FolderView::FsUae, ""},
      {"Work: \"/srv/my work\" fs-uae ; as FS-UAE shows it", FolderView::FsUae, ""},
      {"Assign Work: /srv/work UAE", FolderView::Uae, ""},
      {"Work: /srv/work uae;", FolderView::Uae, ""},
      {"Work: /srv/work WinUAE", FolderView::Host,
       "/etc/brix/assigns:1: unexpected text after the target of Work:"},
      {"Work: /srv/work FS-UAE UAE", FolderView::Host,
       "/etc/brix/assigns:1: unexpected text after the target of Work:"},
      {"Work: LIBS:work FS-UAE", FolderView::Host,
       "/etc/brix/assigns:1: unexpected text after the target of Work:"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    std::vector<std::string> problems;
    DeviceTable table = Parse(c.line, &problems);
    std::vector<std::string> expected;
    if (*c.problem != '\0') expected.push_back(c.problem);
    EXPECT_EQ(problems, expected);
    const DeviceEntry* work = table.Find("Work");
    if (*c.problem == '\0') {
      ASSERT_NE(work, nullptr);
      EXPECT_EQ(table.at(work->volume).view, c.view);
    } else {
      EXPECT_EQ(work, nullptr);
    }
  }
}

TEST(DeviceTableParse, ALaterLineForTheSameNameIsReportedAndTheFirstKept) {
  std::vector<std::string> problems;
  DeviceTable table = Parse("Work: /first\nDH0: /dh0\nWORK: /second\nwork: DH0:x\n", &problems);
  ASSERT_EQ(problems.size(), 2u);
  EXPECT_EQ(problems[0].rfind(std::string(FileName) + ":3: ", 0), 0u) << problems[0];
  EXPECT_EQ(problems[1].rfind(std::string(FileName) + ":4: ", 0), 0u) << problems[1];
  EXPECT_EQ(PlaceOf(table, "Work").root, "/first");
  EXPECT_EQ(PlaceOf(table, "Work").rest, "");
}

// A rejected line for a built-in's name leaves the built-in in place; an accepted one
// replaces it.
TEST(DeviceTableParse, OnlyAnAcceptedLineReplacesABuiltin) {
  const struct {
    const char* what;
    const char* text;
    std::size_t problems;
    const char* libs_root;
    const char* ram_root;
  } cases[] = {
      {"assigns to unknown devices", "LIBS: Nowhere:x\nRAM: Gone:\n", 2, "/opt/brix/lib/brix",
       "/run/user/1000/brix-ram"},
      {"a cycle", "Ram: Other:x\nOther: RAM:y\n", 2, "/opt/brix/lib/brix",
       "/run/user/1000/brix-ram"},
      {"an assign above the root", "DH0: /dh0\nlibs: DH0:/x\n", 1, "/opt/brix/lib/brix",
       "/run/user/1000/brix-ram"},
      {"accepted assigns", "DH0: /dh0\nLIBS: DH0:libs\nRAM: Chain:ram\nChain: DH0:c\n", 0, "/dh0",
       "/dh0"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> problems;
    DeviceTable table = Parse(c.text, &problems);
    EXPECT_EQ(problems.size(), c.problems) << c.what;
    EXPECT_EQ(PlaceOf(table, "LIBS").root, c.libs_root) << c.what;
    EXPECT_EQ(PlaceOf(table, "RAM").root, c.ram_root) << c.what;
    int rams = 0;
    for (int i = 0; i < table.size(); ++i) rams += SameNameIgnoringCase(table.at(i).name, "ram");
    EXPECT_EQ(rams, 1) << c.what;
  }
  std::vector<std::string> problems;
  DeviceTable table = Parse("DH0: /dh0\nLIBS: DH0:libs\nRAM: Chain:ram\nChain: DH0:c\n", &problems);
  EXPECT_EQ(PlaceOf(table, "LIBS").rest, "libs");
  EXPECT_EQ(PlaceOf(table, "RAM").rest, "c/ram");
  EXPECT_FALSE(table.Find("RAM")->private_ram);
}

// An assign's target is normalised as a name given as an argument is: an empty component
// is the parent, a single trailing "/" adds nothing, and chains build on the normalised
// directory of the assign they name.
TEST(DeviceTableParse, AssignTargetsAreNormalisedLikeArguments) {
  const struct {
    const char* lines;  // after "DH0: /dh0\n"
    const char* name;
    const char* rest;  // nullptr: the line is rejected
  } cases[] = {
      {"X: DH0:QX\n", "X", "QX"},
      {"X: DH0:QX/\n", "X", "QX"},
      {"X: DH0:QX//\n", "X", ""},
      {"X: DH0:QX/Sys//\n", "X", "QX"},
      {"X: DH0:QX/Sys//Ram\n", "X", "QX/Ram"},
      {"X: DH0:a/b///c\n", "X", "c"},
      {"X: DH0:\n", "X", ""},
      {"X: DH0:QX///\n", "X", nullptr},
      {"X: DH0:/\n", "X", nullptr},
      {"X: DH0:/QX\n", "X", nullptr},
      {"A: B:sub\nB: DH0:QX//\n", "A", "sub"},
      {"B: DH0:a/b\nA: B:/c\n", "A", "a/c"},
      {"B: DH0:a/b\nA: B:/\n", "A", "a"},
      {"B: DH0:a/b\nA: B://\n", "A", ""},
      {"B: DH0:a/b\nA: B:///\n", "A", nullptr},
      {"B: DH0:a\nA: B:/x\nC: A:/\n", "C", ""},
      {"B: DH0:a\nA: B:/x\nC: A://\n", "C", nullptr},
      {"A: B:x\nB: DH0:/\n", "A", nullptr},  // through a rejected line
  };
  for (const auto& c : cases) {
    std::vector<std::string> problems;
    DeviceTable table = Parse(std::string("DH0: /dh0\n") + c.lines, &problems);
    const DeviceEntry* entry = table.Find(c.name);
    if (c.rest == nullptr) {
      EXPECT_EQ(entry, nullptr) << c.lines;
      EXPECT_FALSE(problems.empty()) << c.lines;
      continue;
    }
    ASSERT_NE(entry, nullptr) << c.lines << (problems.empty() ? "" : problems.front());
    EXPECT_TRUE(problems.empty()) << c.lines << problems.front();
    EXPECT_EQ(PlaceOf(table, c.name).root, "/dh0") << c.lines;
    EXPECT_EQ(PlaceOf(table, c.name).rest, c.rest) << c.lines;
  }
}

// A rejected assign says why, in line order; one that leads to a rejected line names that
// line rather than repeating its problem.
TEST(DeviceTableParse, RejectedAssignsSayWhy) {
  const struct {
    const char* text;
    std::vector<std::string> problems;  // after the file's name
  } cases[] = {
      {"DH0: /dh0\nAssign X: DH0:QX///\n", {":2: DH0:QX/// leads above the root of its volume"}},
      {"B: DH0:a\nDH0: /dh0\nA: b:///\n", {":3: b:/// leads above the root of its volume"}},
      {"Gone: Nowhere:x\n", {":1: unknown device Nowhere:"}},
      {"A: B:x\nB: Nowhere:y\n",
       {":1: B: cannot be used: line 2 is rejected", ":2: unknown device Nowhere:"}},
      {"Into: A:z\nA: B:x\nB: C:y\nC: b:\n",
       {":1: A: cannot be used: line 2 is rejected", ":2: B: cannot be used: line 3 is rejected",
        ":3: assign cycle through B:", ":4: assign cycle through C:"}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> problems;
    Parse(c.text, &problems);
    std::vector<std::string> expected;
    for (const std::string& problem : c.problems) expected.push_back(FileName + problem);
    EXPECT_EQ(problems, expected) << c.text;
  }
}

// The text of one line of a chain: Link<i>: leads to Link<i + 1>:, the last to DH0:.
std::string ChainLine(int i, int length) {
  std::string next = i + 1 < length ? "Link" + std::to_string(i + 1) : std::string("DH0");
  return "Link" + std::to_string(i) + ": " + next + ":d" + std::to_string(i % 10) + "\n";
}

// A long chain, in either order of its lines, resolves every link, and one that comes back
// to its start is a cycle for every link.
TEST(DeviceTableParse, LongChainsResolveAndLongCyclesAreFound) {
  constexpr int kLength = 10000;
  for (bool reversed : {false, true}) {
    std::string text = "DH0: /dh0\n";
    for (int n = 0; n < kLength; ++n) text += ChainLine(reversed ? kLength - 1 - n : n, kLength);
    std::vector<std::string> problems;
    DeviceTable table = Parse(text, &problems);
    EXPECT_TRUE(problems.empty()) << problems.front();
    Place last = PlaceOf(table, "link9999");
    EXPECT_EQ(last.root, "/dh0");
    EXPECT_EQ(last.rest, "d9");
    Place first = PlaceOf(table, "Link0");
    ASSERT_EQ(first.rest.size(), 3u * kLength - 1) << reversed;
    EXPECT_EQ(first.rest.substr(0, 8), "d9/d8/d7") << reversed;
  }
  std::string text = "DH0: /dh0\n";
  for (int n = 0; n < kLength - 1; ++n) text += ChainLine(n, kLength);
  text += "Link9999: Link0:x\n";
  std::vector<std::string> problems;
  DeviceTable table = Parse(text, &problems);
  EXPECT_EQ(problems.size(), static_cast<std::size_t>(kLength));
  EXPECT_EQ(table.Find("Link0"), nullptr);
  EXPECT_EQ(table.Find("Link5000"), nullptr);
}

// keep_going is asked while the lines are read and while the chain is resolved; wherever
// it says to stop, the table holds the built-ins alone and nothing is reported.
TEST(DeviceTableParse, StopsWhereKeepGoingSaysSo) {
  constexpr int kLength = 10000;
  std::string text = "no device name\nDH0: /dh0\n";
  for (int n = 0; n < kLength; ++n) text += ChainLine(n, kLength);
  auto parse = [&](int stop_at, int& asked, std::vector<std::string>& problems) {
    return DeviceTable::Parse(text, FileName, "/etc/brix", Builtins(), &problems,
                              [&] { return ++asked != stop_at; });
  };
  int calls = 0;
  std::vector<std::string> problems;
  DeviceTable whole = parse(-1, calls, problems);
  EXPECT_EQ(problems.size(), 1u);
  EXPECT_EQ(PlaceOf(whole, "Link0").root, "/dh0");
  // The ten thousand lines bring two questions; the later ones come from the resolution.
  ASSERT_GE(calls, 4);
  for (int stop_at : {1, calls / 2, calls}) {
    int asked = 0;
    std::vector<std::string> stopped_problems;
    DeviceTable table = parse(stop_at, asked, stopped_problems);
    EXPECT_EQ(asked, stop_at);
    EXPECT_TRUE(stopped_problems.empty()) << stop_at;
    EXPECT_EQ(table.Find("DH0"), nullptr) << stop_at;
    EXPECT_EQ(table.Find("Link0"), nullptr) << stop_at;
    EXPECT_EQ(PlaceOf(table, "LIBS").root, "/opt/brix/lib/brix") << stop_at;
    EXPECT_EQ(PlaceOf(table, "RAM").root, "/run/user/1000/brix-ram") << stop_at;
  }
}

}  // namespace

// Disk images, as a probe describes them: the line's name is the first usable partition,
// the others are reachable by drive and volume name unless a line or an earlier entry has
// the name, and an image with no usable partition is a rejected line.
TEST(DeviceTableParse, NamesThePartitionsOfDiskImages) {
  auto probe = [](const std::string& target) {
    ImageProbe found;
    if (target == "/img/disk.hdf") {
      found.is_image = true;
      found.partitions = {{false, "DH0", ""},
                          {true, "DH1", "System"},
                          {true, "DH2", "Work"},
                          {true, "DH3", "Data"}};
      found.problems = {target + ": partition DH0: root block 880: bad checksum"};
    } else if (target == "/img/floppy.adf") {
      found.is_image = true;
      found.partitions = {{true, "", "Games"}};
    } else if (target == "/img/broken.adf") {
      found.is_image = true;
      found.partitions = {{false, "", ""}};
      found.problems = {target + ": PFS\x01 is not an OFS or FFS volume"};
    }
    return found;
  };
  const std::string text =
      "Img: /img/disk.hdf\n"
      "Work: /srv/work\n"         // takes DH2's volume name: the line wins
      "Assign DH3: Img:inside\n"  // takes DH3's drive name; DH3 stays reachable as Data:
      "DF0: /img/floppy.adf\n"
      "Bad: /img/broken.adf\n"
      "Assign Sub: Img:Docs/Sub\n"
      "Assign Lost: Bad:x\n"
      "Assign Into: System:C\n";
  std::vector<std::string> problems;
  DeviceTable table =
      DeviceTable::Parse(text, FileName, "/etc/brix", Builtins(), &problems, {}, probe);
  EXPECT_EQ(problems, (std::vector<std::string>{
                          "/etc/brix/assigns:1: /img/disk.hdf: partition DH0: root block 880: "
                          "bad checksum",
                          "/etc/brix/assigns:5: /img/broken.adf: PFS\x01 is not an OFS or FFS "
                          "volume",
                          "/etc/brix/assigns:7: Bad: cannot be used: line 5 is rejected",
                      }));

  // The volume entry of each name, its partition, the directory inside it and the line that
  // gives the name. Every assign here leads below its volume's root.
  const std::string line = std::string(FileName) + ":";
  const struct {
    const char* name;
    const char* root;
    int partition;
    const char* rest;
    std::string origin;
  } cases[] = {
      {"Img", "/img/disk.hdf", 1, "", line + "1"},
      {"DH1", "/img/disk.hdf", 1, "", line + "1"},
      {"System", "/img/disk.hdf", 1, "", line + "1"},
      {"DH2", "/img/disk.hdf", 2, "", line + "1"},
      {"Work", "/srv/work", -1, "", line + "2"},
      {"Data", "/img/disk.hdf", 3, "", line + "1"},
      {"DH3", "/img/disk.hdf", 1, "inside", line + "3"},
      {"DF0", "/img/floppy.adf", 0, "", line + "4"},
      {"Games", "/img/floppy.adf", 0, "", line + "4"},
      {"Sub", "/img/disk.hdf", 1, "Docs/Sub", line + "6"},
      {"Into", "/img/disk.hdf", 1, "C", line + "8"},
      {"LIBS", "/opt/brix/lib/brix", -1, "", ""},
  };
  for (const auto& c : cases) {
    const DeviceEntry* entry = table.Find(c.name);
    ASSERT_NE(entry, nullptr) << c.name;
    const DeviceEntry& volume = table.at(entry->volume);
    EXPECT_EQ(volume.root, c.root) << c.name;
    EXPECT_EQ(volume.partition, c.partition) << c.name;
    EXPECT_EQ(table.Rest(*entry), c.rest) << c.name;
    EXPECT_EQ(entry->origin, c.origin) << c.name;
    EXPECT_EQ(entry->assign, *c.rest != '\0') << c.name;
  }
  for (const char* gone : {"DH0", "Bad", "Lost"}) EXPECT_EQ(table.Find(gone), nullptr) << gone;
}

// Import lines, over configurations and images that the test's importer and probe describe:
// each imported drive is a volume under its drive name and, for a folder, its volume name;
// the table's own lines win wherever they stand, then built-ins, then the drive imported
// first; problems of a configuration name it and its line, in the place of the Import line.
TEST(DeviceTableParse, ImportsTheDrivesOfEmulatorConfigurations) {
  const std::string uae =
      "filesystem2=rw,DH0:Work:/srv/work,0\n"
      "uaehf0=dir,rw,DH0:Work:/srv/work,0\n"
      "filesystem2=ro,DH1:System:sys,0\n"
      "hardfile2=ro,DH2:/img/disk.hdf,32,1,2,512,0,,uae0\n"
      "filesystem2=rw,DH3:Mine:/srv/taken,0\n"
      "filesystem2=zz,DH4:Bad:/srv/bad,0\n"
      "filesystem2=rw,RAM:Scratch:/srv/scratch,0\n"
      "hardfile2=rw,DH5:/img/broken.adf,0,0,0,512,0,,uae0\n"
      "filesystem2=rw,DH6:A/B:/srv/slash,0\n";
  const std::string fs_uae =
      "[fs-uae]\n"
      "hard_drive_0 = /srv/other\n"  // DH0 and Work were imported first: passed over
      "hard_drive_0_label = Work\n"
      "hard_drive_1 = /srv/data\n"
      "hard_drive_1_read_only = 1\n"
      "floppy_drive_0 = /img/floppy.adf\n";
  auto importer_read = [&](const std::string& path) {
    ImportedFile file;
    if (path == "/etc/brix/emu/a500.uae") {
      file = {true, uae, "", 1, 1};
    } else if (path == "/srv/fs.fs-uae") {
      file = {true, fs_uae, "", 1, 2};
    } else if (path == "/etc/brix/again.uae") {
      file = {true, uae, "", 1, 1};  // the same file by another name
    } else {
      file.problem = "No such file or directory";
    }
    return file;
  };
  auto probe = [](const std::string& target) {
    ImageProbe found;
    if (target == "/img/disk.hdf") {
      found.is_image = true;
      found.partitions = {{true, "", "Disk"}};
    } else if (target == "/img/floppy.adf") {
      found.is_image = true;
      found.partitions = {{true, "", "Games"}};
    } else if (target == "/img/broken.adf") {
      found.is_image = true;
      found.partitions = {{false, "", ""}};
      found.problems = {target + ": not a disk image"};
    }
    return found;
  };
  const std::string text =
      "Import emu/a500.uae\n"
      "Import /srv/fs.fs-uae ; a comment\n"
      "Import missing.uae\n"
      "Import again.uae\n"
      "Import\n"
      "Import a b\n"
      "Mine: /srv/mine\n"  // after the Import lines, and still the table's own
      "Assign Docs: System:Docs\n"
      "Assign Lost: DH5:x\n";
  std::vector<std::string> problems;
  DeviceTable table = DeviceTable::Parse(text, FileName, "/etc/brix", Builtins(), &problems, {},
                                         probe, {importer_read, "/home/u"});
  EXPECT_EQ(problems, (std::vector<std::string>{
                          "emu/a500.uae:6: access \"zz\" is neither ro nor rw",
                          "emu/a500.uae:8: /img/broken.adf: not a disk image",
                          "emu/a500.uae:9: A/B: not a device name: it holds a \":\" or a \"/\"",
                          "/etc/brix/assigns:3: cannot import missing.uae: No such file or "
                          "directory",
                          "/etc/brix/assigns:4: again.uae: already imported on line 1",
                          "/etc/brix/assigns:5: no file to import",
                          "/etc/brix/assigns:6: unexpected text after the file of Import",
                          "/etc/brix/assigns:9: DH5: cannot be used: emu/a500.uae:8 is rejected",
                      }));

  const std::string a500 = "emu/a500.uae:";
  const std::string fs_uae_line = "/srv/fs.fs-uae:";
  const struct {
    const char* name;
    const char* root;
    int partition;
    bool read_only;
    const char* rest;
    std::string origin;  // the configuration's line for an imported drive
  } cases[] = {
      {"DH0", "/srv/work", -1, false, "", a500 + "1"},
      {"Work", "/srv/work", -1, false, "", a500 + "1"},
      // relative to the configuration's folder
      {"DH1", "/etc/brix/emu/sys", -1, true, "", a500 + "3"},
      {"System", "/etc/brix/emu/sys", -1, true, "", a500 + "3"},
      {"Docs", "/etc/brix/emu/sys", -1, true, "Docs", "/etc/brix/assigns:8"},
      {"DH2", "/img/disk.hdf", 0, true, "", a500 + "4"},
      {"Disk", "/img/disk.hdf", 0, true, "", a500 + "4"},  // the image's own volume name
      {"DH3", "/srv/taken", -1, false, "", a500 + "5"},
      {"Mine", "/srv/mine", -1, false, "", "/etc/brix/assigns:7"},
      {"Scratch", "/srv/scratch", -1, false, "", a500 + "7"},
      {"RAM", "/run/user/1000/brix-ram", -1, false, "", ""},
      {"DH6", "/srv/slash", -1, false, "", a500 + "9"},
      {"Data", "/srv/data", -1, true, "", fs_uae_line + "4"},
      {"DF0", "/img/floppy.adf", 0, true, "", fs_uae_line + "6"},
      {"Games", "/img/floppy.adf", 0, true, "", fs_uae_line + "6"},
  };
  for (const auto& c : cases) {
    const DeviceEntry* entry = table.Find(c.name);
    ASSERT_NE(entry, nullptr) << c.name;
    const DeviceEntry& volume = table.at(entry->volume);
    EXPECT_EQ(volume.root, c.root) << c.name;
    EXPECT_EQ(volume.partition, c.partition) << c.name;
    EXPECT_EQ(volume.read_only, c.read_only) << c.name;
    EXPECT_EQ(table.Rest(*entry), c.rest) << c.name;
    EXPECT_EQ(entry->origin, c.origin) << c.name;
  }
  for (const char* gone : {"DH4", "Bad", "DH5", "Lost", "other"})
    EXPECT_EQ(table.Find(gone), nullptr) << gone;
}

// The file of an Import line may start at the home folder, as the paths inside a
// configuration may.
TEST(DeviceTableParse, AnImportFromTheHomeFolderIsReadThere) {
  const struct {
    const char* line;
    const char* home;
    const char* read;     // the path the importer is asked for; nullptr: none
    const char* problem;  // nullptr: none
  } cases[] = {
      {"Import ~/amiga/a1200.uae", "/home/u", "/home/u/amiga/a1200.uae", nullptr},
      {"Import $HOME/a1200.uae", "/home/u", "/home/u/a1200.uae", nullptr},
      {"Import ~user/a1200.uae", "/home/u", "/etc/brix/~user/a1200.uae", nullptr},
      {"Import ~/a1200.uae", "", nullptr,
       "/etc/brix/assigns:1: cannot import ~/a1200.uae: no home folder is known"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> asked;
    auto read = [&asked](const std::string& path) {
      asked.push_back(path);
      return ImportedFile{true, "filesystem2=rw,DH0:Work:/srv/work,0\n", "", 1, 1};
    };
    std::vector<std::string> problems;
    DeviceTable table = DeviceTable::Parse(std::string(c.line) + "\n", FileName, "/etc/brix",
                                           Builtins(), &problems, {}, {}, {read, c.home});
    EXPECT_EQ(asked,
              c.read != nullptr ? std::vector<std::string>{c.read} : std::vector<std::string>{})
        << c.line;
    EXPECT_EQ(problems, c.problem != nullptr ? std::vector<std::string>{c.problem}
                                             : std::vector<std::string>{})
        << c.line;
    EXPECT_EQ(table.Find("Work") != nullptr, c.read != nullptr) << c.line;
  }
}

// However many configurations a table names, only so many are read: a table cannot make
// brix read without end.
TEST(DeviceTableParse, ImportsAtMostSixteenConfigurations) {
  int reads = 0;
  Importer importer;
  importer.read = [&reads](const std::string& path) {
    ++reads;
    ImportedFile file{true, "filesystem2=rw,DH0:V" + std::to_string(reads) + ":/v,0\n", "", 1,
                      std::hash<std::string>{}(path)};
    return file;
  };
  std::string text;
  for (int i = 1; i <= 17; ++i) text += "Import c" + std::to_string(i) + ".uae\n";
  std::vector<std::string> problems;
  DeviceTable table =
      DeviceTable::Parse(text, FileName, "/etc/brix", Builtins(), &problems, {}, {}, importer);
  EXPECT_EQ(reads, 16);
  EXPECT_NE(table.Find("V16"), nullptr);
  EXPECT_EQ(problems, std::vector<std::string>{"/etc/brix/assigns:17: not imported: a table "
                                               "imports at most 16 configurations"});
}

// With images deferred, Parse reads no image, unless an assign leads to a name that no line
// gives; each name reached reads the image it needs, and a name that no line, built-in or
// assign has reads the images in line order until one gives it. An image that cannot be
// used takes its names and the assigns into it away when it is read, says so then as Parse
// would have said it, and gives a built-in that such an assign replaced back.
TEST(DeviceTableParse, ReadsEachImageWhenOneOfItsNamesIsFirstReached) {
  const std::string lines =
      "Img: /img/disk.hdf\n"
      "Work: /srv/work\n"
      "DF0: /img/floppy.adf\n"
      "Bad: /img/broken.adf\n"
      "Assign Lost: Bad:x\n"
      "Assign LIBS: Bad:libs\n"
      "Assign Sub: Img:Docs\n";
  const std::string disk_problem =
      "/etc/brix/assigns:1: /img/disk.hdf: partition DH0: root block 880: bad checksum";
  const std::vector<std::string> bad_problems = {
      "/etc/brix/assigns:4: /img/broken.adf: not a disk image",
      "/etc/brix/assigns:5: Bad: cannot be used: line 4 is rejected",
      "/etc/brix/assigns:6: Bad: cannot be used: line 4 is rejected",
  };
  struct Case {
    const char* what;
    std::string text;
    std::vector<std::string> reached;  // in this order; the last is looked at
    std::vector<std::string> read;     // the images read, in order
    std::vector<std::string> problems;
    const char* root;  // of the last name's volume; nullptr when it has no entry
    int partition;
  };
  std::vector<std::string> all_problems = {disk_problem};
  all_problems.insert(all_problems.end(), bad_problems.begin(), bad_problems.end());
  const Case cases[] = {
      {"a folder's name reads nothing", lines, {"Work"}, {}, {}, "/srv/work", -1},
      {"a line's name reads its image alone",
       lines,
       {"DF0", "df0"},
       {"/img/floppy.adf"},
       {},
       "/img/floppy.adf",
       0},
      {"an assign reads the image it leads into",
       lines,
       {"Sub"},
       {"/img/disk.hdf"},
       {disk_problem},
       "/img/disk.hdf",
       1},
      {"a volume name reads the images before it",
       lines,
       {"Games"},
       {"/img/disk.hdf", "/img/floppy.adf"},
       {disk_problem},
       "/img/floppy.adf",
       0},
      {"a drive name of a later partition",
       lines,
       {"DH2"},
       {"/img/disk.hdf"},
       {disk_problem},
       "/img/disk.hdf",
       2},
      {"an assign into an image that cannot be used",
       lines,
       {"Lost"},
       {"/img/broken.adf"},
       bad_problems,
       nullptr,
       -1},
      {"a rejected line's name, reached again, reads no other image",
       lines,
       {"Bad", "Bad"},
       {"/img/broken.adf"},
       bad_problems,
       nullptr,
       -1},
      {"a built-in that such an assign replaced is back",
       lines,
       {"LIBS"},
       {"/img/broken.adf"},
       bad_problems,
       "/opt/brix/lib/brix",
       -1},
      {"a name nothing gives reads every image",
       lines,
       {"Nowhere", "Elsewhere"},
       {"/img/disk.hdf", "/img/floppy.adf", "/img/broken.adf"},
       all_problems,
       nullptr,
       -1},
      {"an assign to a partition's name reads when the table is read",
       "Img: /img/disk.hdf\nDF0: /img/floppy.adf\nAssign Into: System:C\n",
       {},
       {"/img/disk.hdf"},
       {disk_problem},
       nullptr,
       -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> read;
    auto probe = [&read](const std::string& target) {
      read.push_back(target);
      ImageProbe found;
      found.is_image = true;
      if (target == "/img/disk.hdf") {
        found.partitions = {{false, "DH0", ""},
                            {true, "DH1", "System"},
                            {true, "DH2", "Work"},
                            {true, "DH3", "Data"}};
        found.problems = {target + ": partition DH0: root block 880: bad checksum"};
      } else if (target == "/img/floppy.adf") {
        found.partitions = {{true, "", "Games"}};
      } else {
        found.partitions = {{false, "", ""}};
        found.problems = {target + ": not a disk image"};
      }
      return found;
    };
    auto is_image = [](const std::string& target) { return target.rfind("/img/", 0) == 0; };
    std::vector<std::string> problems;
    DeviceTable table = DeviceTable::Parse(c.text, FileName, "/etc/brix", Builtins(), &problems, {},
                                           probe, {}, is_image);
    const DeviceEntry* entry = nullptr;
    for (const std::string& name : c.reached) entry = table.Reach(name, problems);
    EXPECT_EQ(read, c.read);
    EXPECT_EQ(problems, c.problems);
    if (c.reached.empty()) continue;
    if (c.root == nullptr) {
      EXPECT_EQ(entry, nullptr);
      continue;
    }
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(table.at(entry->volume).root, c.root);
    EXPECT_EQ(table.at(entry->volume).partition, c.partition);
  }
}
