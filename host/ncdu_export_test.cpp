/*
 * Feeds sequences of scan events to NcduExport and checks the JSON text that comes out, mostly by
 * reading it back into an entry tree with ReadNcduJson. ExportOf puts BeginRun and EndRun around
 * the events, so the event functions of the tests send only directories and files. Escaping is
 * also checked on the raw text, and the size of the pieces as they are handed out.
 */
#include "host/ncdu_export.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "tests/support/ncdu_json.h"

namespace {

using brix_test::NcduDocument;
using brix_test::NcduEntry;
using brix_test::ReadNcduJson;

// The text of one export: the run's events, in the order the scan sends them.
std::string ExportOf(const std::string& label, bool one_entry,
                     const std::function<void(ScanExport&)>& events,
                     std::vector<std::string>* pieces = nullptr) {
  // Declared before json, whose callback holds a reference to it, so that it outlives the
  // exporter.
  std::string text;
  NcduExport json(
      [&](std::string_view piece) {
        text += piece;
        // The view owns no bytes, so each piece is copied.
        if (pieces != nullptr) pieces->emplace_back(piece);
      },
      1234567890);
  json.BeginRun("5.3.55", label.c_str(), one_entry);
  events(json);
  // The tail of the text, closing brackets included, may come only here, so text is complete only
  // after this call.
  json.EndRun();
  return text;
}

// Mail with a file and a subfolder holding a file and a link.
void MailTree(ScanExport& out) {
  out.EnterDirectory("Mail", 512);
  out.AddFile("readme", 1000, 1536, false);
  out.EnterDirectory("in", 512);
  out.AddFile("1.msg", 13, 1024, false);
  out.AddFile("latest", 0, 512, true);
  out.LeaveDirectory();
  out.LeaveDirectory();
}

TEST(NcduExport, TheOneDirectoryOfARunIsTheDocumentsOwn) {
  const NcduDocument doc = ReadNcduJson(ExportOf("Mail", true, MailTree));
  EXPECT_EQ(doc.major, 1);
  EXPECT_EQ(doc.minor, 2);
  EXPECT_EQ(doc.progname, "brix");
  EXPECT_EQ(doc.progver, "5.3.55");
  // With one_entry set, the directory entered first becomes the root itself. Were it nested under
  // a root named by the label, readme would not be found directly below.
  EXPECT_EQ(doc.root.name, "Mail");
  EXPECT_EQ(doc.root.dsize, 512);
  ASSERT_EQ(doc.root.entries.size(), 2u);
  const NcduEntry* readme = doc.root.Find("readme");
  ASSERT_NE(readme, nullptr);
  EXPECT_EQ(readme->asize, 1000);
  EXPECT_EQ(readme->dsize, 1536);
  EXPECT_FALSE(readme->is_directory);
  const NcduEntry* latest = doc.root.Find("in/latest");
  ASSERT_NE(latest, nullptr);
  EXPECT_TRUE(latest->not_regular);
  EXPECT_FALSE(doc.root.Find("in/1.msg")->not_regular);
  // Each directory's own 512 bytes count besides its files: 4096 in all.
  EXPECT_EQ(doc.root.TotalDsize(), 512 + 1536 + 512 + 1024 + 512);
}

// Whatever a run met, the export is one document whose root holds it.
TEST(NcduExport, ARunOfOtherShapesGetsARootOfItsOwn) {
  const struct {
    const char* what;
    bool one_entry;
    std::function<void(ScanExport&)> events;
    std::vector<std::string> root_entries;
  } cases[] = {
      {"several entries",
       false,
       [](ScanExport& out) {
         MailTree(out);
         out.AddFile("notes", 10, 1024, false);
         out.EnterDirectory("News", 512);
         out.LeaveDirectory();
       },
       {"Mail", "notes", "News"}},
      {"one file", true, [](ScanExport& out) { out.AddFile("notes", 10, 1024, false); }, {"notes"}},
      {"nothing reached", true, [](ScanExport&) {}, {}},
      {"nothing reached of several", false, [](ScanExport&) {}, {}},
      // A run of one entry sends one; a second one finds no place and is left out.
      {"a second entry after the one",
       true,
       [](ScanExport& out) {
         // MailTree closes the root with its last LeaveDirectory. News, the file x inside it and
         // the later y must then all vanish, leaving only Mail's own two entries.
         MailTree(out);
         out.EnterDirectory("News", 512);
         out.AddFile("x", 1, 1024, false);
         out.LeaveDirectory();
         out.AddFile("y", 1, 1024, false);
       },
       {"readme", "in"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const NcduDocument doc = ReadNcduJson(ExportOf("Mail News", c.one_entry, c.events));
    std::vector<std::string> names;
    for (const NcduEntry& entry : doc.root.entries) names.push_back(entry.name);
    // Compares order as well as names: entries stand in the order they were sent.
    EXPECT_EQ(names, c.root_entries);
    EXPECT_TRUE(doc.root.is_directory);
  }
}

TEST(NcduExport, NamesKeepTheirBytesWithQuotesBackslashesAndControlBytesEscaped) {
  // The length 6 counts four letters and two control bytes. The literal with \xDF is split before
  // its "e", which would otherwise be read as one more hex digit.
  const std::vector<std::string> names = {"quote\"d",
                                          "back\\slash",
                                          "new\nline",
                                          "tab\there",
                                          std::string("bell\x01\x1f", 6),
                                          "del\x7f",
                                          "Gr\xF6\xDF"
                                          "e",
                                          "f\xC3\xBCr"};
  const std::string text = ExportOf("Uml:", true, [&](ScanExport& out) {
    out.EnterDirectory("Uml:", 512);
    for (const std::string& name : names) out.AddFile(name.c_str(), 1, 1024, false);
    out.LeaveDirectory();
  });
  EXPECT_NE(text.find(R"("quote\"d")"), std::string::npos);
  EXPECT_NE(text.find(R"("back\\slash")"), std::string::npos);
  EXPECT_NE(text.find(R"("new\nline")"), std::string::npos);
  EXPECT_NE(text.find(R"("bell\u0001\u001f")"), std::string::npos);
  // F6 and DF are not valid UTF-8 here, yet must pass through unchanged.
  EXPECT_NE(text.find("\"Gr\xF6\xDF"
                      "e\""),
            std::string::npos);
  const NcduDocument doc = ReadNcduJson(text);
  ASSERT_EQ(doc.root.entries.size(), names.size());
  // The round trip covers every name, also those not looked up in the raw text, such as the one
  // with DEL.
  for (std::size_t i = 0; i < names.size(); ++i) EXPECT_EQ(doc.root.entries[i].name, names[i]);
}

// A large scan goes out as it grows, never held whole.
TEST(NcduExport, ALargeScanGoesOutInPieces) {
  std::vector<std::string> pieces;
  const std::string text = ExportOf(
      "Big", true,
      [](ScanExport& out) {
        out.EnterDirectory("Big", 512);
        for (int i = 0; i < 20000; ++i)
          out.AddFile(("file" + std::to_string(i)).c_str(), i, 1024, false);
        out.LeaveDirectory();
      },
      &pieces);
  // More than five pieces show that text goes out during the scan; held until EndRun, it would not
  // be cut up like this.
  ASSERT_GT(pieces.size(), 5u);
  // The bound is 65536 + 200 bytes: a piece may run past 64 KiB by about the entry that filled it.
  for (const std::string& piece : pieces) EXPECT_LT(piece.size(), (64u << 10) + 200);
  // Entries cut by a piece boundary must join up again without loss.
  EXPECT_EQ(ReadNcduJson(text).root.entries.size(), 20000u);
}

}  // namespace
