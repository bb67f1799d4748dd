/*
 * Checks the parsing of device tables on short texts, and the comparison of names. The local Parse
 * gives each text the same file name, base directory and built-ins. PlaceOf then reduces a name to
 * a root and a directory, so the expectations do not depend on the order of the entries.
 */
#include "host/device_table.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// No file is opened under this name; it only has to come back at the front of each problem.
const char* const FileName = "/etc/brix/assigns";

// The volume index stays at -1 here because Parse sets it when it adds a built-in. Only RAM has
// private_ram set, so the tests can see the flag kept or lost.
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
  // An assign has an empty root of its own, so the root is read from the volume entry that its
  // index leads to.
  return {table.at(entry->volume).root, entry->rest};
}

TEST(DeviceTableParse, ReadsVolumesAssignsAndChains) {
  // Early leads to Later, which is defined below it, so this text also shows that the order of
  // lines does not matter to a chain.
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
  // The streamed message is evaluated only when the check fails, so front() is not called on an
  // empty list.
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
  // Find returns the first match and would hide a built-in left behind the new entry, so the
  // entries are counted.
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
    // Listed in the order of the reports. A cycle lists both its lines, as each assign is followed
    // from its own start.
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
    // This has to be an ASSERT, since the loop below indexes bad_lines by the position in
    // problems.
    ASSERT_EQ(problems.size(), c.bad_lines.size()) << c.what;
    for (std::size_t i = 0; i < problems.size(); ++i) {
      std::string where = std::string(FileName) + ":" + std::to_string(c.bad_lines[i]) + ": ";
      EXPECT_EQ(problems[i].substr(0, where.size()), where) << c.what << ": " << problems[i];
      // The wording is left free, but something must follow the "FILE:LINE: " prefix.
      EXPECT_GT(problems[i].size(), where.size()) << c.what << ": says nothing";
    }
    if (c.ignored != nullptr) {
      EXPECT_EQ(table.Find(c.ignored), nullptr) << c.what;
    }
    // Good stands before or after the bad line depending on the case, so reading must carry on
    // past a problem.
    EXPECT_EQ(PlaceOf(table, "Good").root, "/g") << c.what;
  }
}

TEST(DeviceTableParse, ALaterLineForTheSameNameIsReportedAndTheFirstKept) {
  std::vector<std::string> problems;
  // The last line is an assign, unlike the first, and still counts as a duplicate of it.
  DeviceTable table = Parse("Work: /first\nDH0: /dh0\nWORK: /second\nwork: DH0:x\n", &problems);
  ASSERT_EQ(problems.size(), 2u);
  // Searching backwards from position 0 can match only there, so a result of 0 means that the
  // problem starts with this text.
  EXPECT_EQ(problems[0].rfind(std::string(FileName) + ":3: ", 0), 0u) << problems[0];
  EXPECT_EQ(problems[1].rfind(std::string(FileName) + ":4: ", 0), 0u) << problems[1];
  EXPECT_EQ(PlaceOf(table, "Work").root, "/first");
  EXPECT_EQ(PlaceOf(table, "Work").rest, "");
}

TEST(SameNameIgnoringCase, FoldsOnlyAsciiLetters) {
  EXPECT_TRUE(SameNameIgnoringCase("QX_Sys", "qx_SYS"));
  EXPECT_FALSE(SameNameIgnoringCase("QX_Sys", "QX_Sy"));
  EXPECT_FALSE(SameNameIgnoringCase("[", "{"));  // 0x5B and 0x7B differ only in bit 5
  // These are 0x40 and 0x60, just below "A" and "a", while the brackets above lie just past "Z"
  // and "z"; together they test both ends of the letter range.
  EXPECT_FALSE(SameNameIgnoringCase("@", "`"));
}

}  // namespace
