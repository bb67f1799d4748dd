/*
 * Checks how host file names turn into Amiga names and back under the three folder views, and how
 * an emulator's metadata and database files are read. Tables of cases carry the rules, and
 * SCOPED_TRACE names the row that failed. For FS-UAE the two directions are tied together: what
 * HostNameFor makes must come back unchanged through AmigaNameOf. The database reader gets records
 * built byte by byte, and gives the same record type that AmigaNameOf takes for its lookups.
 */
#include "host/amiga/emulator_names.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// The same name can be hidden in one view and shown in another: a.uaem is hidden for FsUae alone,
// and the lower-case database name is hidden for FsUae but shown for Uae, which wants the exact
// spelling.
TEST(EmulatorNames, TheEmulatorsOwnFilesAreKnownByTheirNames) {
  struct Case {
    FolderView view;
    const char* name;
    bool kept;
  };
  const Case cases[] = {
      {FolderView::FsUae, "a.uaem", true},       {FolderView::FsUae, "Mail.uaem", true},
      {FolderView::FsUae, ".uaem", false},   // nothing before the suffix
      {FolderView::FsUae, "a.UAEM", false},  // the suffix in its own case only
      {FolderView::FsUae, "_uaefsdb.___", true}, {FolderView::FsUae, "thumbs.db", true},
      {FolderView::FsUae, ".DS_Store", true},    {FolderView::FsUae, "UAEFS.ini", true},
      {FolderView::FsUae, "a.uaemx", false},     {FolderView::Uae, "_UAEFSDB.___", true},
      {FolderView::Uae, "_uaefsdb.___", false},  {FolderView::Uae, "a.uaem", false},
      {FolderView::Uae, ".DS_Store", false},     {FolderView::Host, "_UAEFSDB.___", false},
      {FolderView::Host, "a.uaem", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(IsEmulatorFile(c.view, c.name), c.kept);
  }
}

// An escape is decoded when two hex digits of either case follow the percent sign, so 100% and
// 5%zz stay as they are, and so does %00, which would put a NUL into the name. The Uae view
// decodes no escapes, and takes bytes that are not UTF-8 as they stand where FsUae refuses the
// entry.
TEST(EmulatorNames, HostNamesReadAsTheEmulatorReadsThem) {
  struct Case {
    FolderView view;
    std::string host;
    bool shown;
    std::string amiga;
  };
  const Case cases[] = {
      {FolderView::FsUae, "Foo%5cBar", true, "Foo\\Bar"},
      {FolderView::FsUae, "b%3Fc", true, "b?c"},
      {FolderView::FsUae, "CO%4e", true, "CON"},
      {FolderView::FsUae, "100%", true, "100%"},
      {FolderView::FsUae, "5%zz", true, "5%zz"},
      {FolderView::FsUae, "n%00l", true, "n%00l"},
      {FolderView::FsUae,
       "Gr\xc3\xbc\xc3\x9f"
       "e",
       true,
       "Gr\xfc\xdf"
       "e"},
      {FolderView::FsUae, "%c3%bc", true, "\xc3\xbc"},  // escapes are bytes of the Amiga's
      {FolderView::FsUae, "\xe2\x82\xac", false, ""},   // no ISO-8859-1 character
      {FolderView::FsUae, "\xfc", false, ""},           // not UTF-8
      {FolderView::FsUae, "a.uaem", false, ""},
      {FolderView::Uae, "b%3fc", true, "b%3fc"},
      {FolderView::Uae,
       "Gr\xc3\xbc\xc3\x9f"
       "e",
       true,
       "Gr\xfc\xdf"
       "e"},
      {FolderView::Uae, "\xfc", true, "\xfc"},
      {FolderView::Uae, "_UAEFSDB.___", false, ""},
      {FolderView::Host, "b%3fc", true, "b%3fc"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.host);
    // A call that returns true without setting the name fails the comparison below, even where the
    // expected name would be like an empty string.
    std::string amiga = "unset";
    EXPECT_EQ(AmigaNameOf(c.view, c.host, {}, amiga), c.shown);
    // For a hidden entry the content of the output string is left open, so callers must look at
    // the result first.
    if (c.shown) {
      EXPECT_EQ(amiga, c.amiga);
    }
  }
}

// Records are found by their host name, and both emulator views go by them. The name b* cannot be
// worked out from __uae___b_, so it can come from the record alone; an entry without a record
// falls back to its own name.
TEST(EmulatorNames, ARecordOfTheDatabaseNamesItsHostEntry) {
  const std::vector<UaeDatabaseRecord> records = {{"b*", "__uae___b_", 0x10, ""},
                                                  {"Re: news", "Re_ news", 0, "a note"}};
  for (FolderView view : {FolderView::FsUae, FolderView::Uae}) {
    std::string amiga;
    ASSERT_TRUE(AmigaNameOf(view, "__uae___b_", records, amiga));
    EXPECT_EQ(amiga, "b*");
    ASSERT_TRUE(AmigaNameOf(view, "Re_ news", records, amiga));
    EXPECT_EQ(amiga, "Re: news");
    ASSERT_TRUE(AmigaNameOf(view, "other", records, amiga));
    EXPECT_EQ(amiga, "other");
  }
}

// Each Amiga name, made by FS-UAE, reads back as itself.
TEST(EmulatorNames, FsUaeWritesWhatTheHostCannotHoldAsEscapes) {
  struct Case {
    std::string amiga;
    std::string host;
  };
  // The percent sign is escaped too, or an Amiga name holding %3f would come back with a question
  // mark. A device name is broken up at its third letter, also before an extension: con.txt
  // becomes co%6e.txt, 6e being n. COM without a digit and CONSOLE are no device names and stay
  // whole. A dot or space is escaped at the end of a name, and the last letter of a .UAEM suffix
  // in capitals as well.
  const Case cases[] = {
      {"Foo\\Bar", "Foo%5cBar"},
      {"what?*", "what%3f%2a"},
      {"100%", "100%25"},
      {"a\"b<c>d|e", "a%22b%3cc%3ed%7ce"},
      {"tab\there", "tab%09here"},
      {"CON", "CO%4e"},
      {"con.txt", "co%6e.txt"},
      {"COM1", "CO%4d1"},
      {"COM", "COM"},
      {"CONSOLE", "CONSOLE"},
      {"LPT9.doc", "LP%549.doc"},
      {"file.", "file%2e"},
      {"end ", "end%20"},
      {"x.UAEM", "x.UAE%4d"},
      {"Gr\xfc\xdf"
       "e",
       "Gr\xc3\xbc\xc3\x9f"
       "e"},
      {"plain name", "plain name"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.amiga);
    EXPECT_EQ(HostNameFor(FolderView::FsUae, c.amiga), c.host);
    std::string back;
    // No records are passed, so the escapes alone must carry the name back.
    ASSERT_TRUE(AmigaNameOf(FolderView::FsUae, c.host, {}, back));
    EXPECT_EQ(back, c.amiga);
  }
  // The Uae view changes the character set and nothing else here: the question mark stays
  // unescaped.
  EXPECT_EQ(HostNameFor(FolderView::Uae,
                        "Gr\xfc\xdf"
                        "e?"),
            "Gr\xc3\xbc\xc3\x9f"
            "e?");
}

// The eight flags are bits 7 to 0, and the last four count when their letter is missing: ----r-e-
// lacks w (4) and d (1), which gives 0x05. A byte order mark before the flags and a line end after
// the comment are dropped, the date may be absent, and escapes in the comment are decoded.
TEST(EmulatorNames, AMetadataFileGivesProtectionAndComment) {
  const struct {
    const char* text;
    std::uint32_t protection;
    const char* comment;
  } cases[] = {
      {"----rwed 2024-05-01 12:00:00.00 \n", 0, ""},
      {"hsparwed 2013-02-12 21:20:52.02 hello\n", 0xF0, "hello"},
      {"----r-e- 2013-02-12 21:20:52.02 a%3fb\r\n", 0x05, "a?b"},
      {"\xef\xbb\xbf-s--rwed 2013-02-12 21:20:52.02 x", 0x40, "x"},
      {"--------", 0x0F, ""},
      {"rwed", 0, ""},  // too short for the flags: the default
      {"----rwed note", 0, "note"},
      {"----rwed 2013-02-12 21:20:52.02", 0, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    UaemMetadata metadata = ReadUaemFile(c.text);
    EXPECT_EQ(metadata.protection, c.protection);
    EXPECT_EQ(metadata.comment, c.comment);
  }
}

// A record as the emulator writes it: 600 bytes, of which the first says whether it is in
// use, then the protection bits (big-endian) and three fields that end with a NUL byte.
std::string Record(bool valid, std::uint32_t protection, const std::string& amiga,
                   const std::string& host, const std::string& comment) {
  // Starting from NUL bytes ends each field that is shorter than its room, and the equal-length
  // replacements below keep the record at 600 bytes.
  std::string record(600, '\0');
  record[0] = valid ? 1 : 0;
  // The highest byte goes first: 0x80000000 puts 0x80 into record[1] and zeros into the next
  // three.
  for (int i = 0; i < 4; ++i) record[1 + i] = static_cast<char>(protection >> (24 - 8 * i));
  // The names have 257 bytes each, at 5 to 261 and 262 to 518, and the comment has the 81 bytes
  // from 519 to 599.
  record.replace(5, amiga.size(), amiga);
  record.replace(262, host.size(), host);
  record.replace(519, comment.size(), comment);
  return record;
}

// An unused record is skipped without ending the read, and the last one, a single byte short, is
// dropped: of four records two are left.
TEST(EmulatorNames, TheDatabaseGivesItsValidRecords) {
  const std::string bytes = Record(true, 0x00000041, "b*", "__uae___b_", "") +
                            Record(false, 0, "gone", "gone_", "") +
                            Record(true, 0x80000000, "Re: news", "Re_ news", "from Bob") +
                            Record(true, 0, "cut", "cut_", "").substr(0, 599);
  const std::vector<UaeDatabaseRecord> records = ReadUaeDatabase(bytes);
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].amiga_name, "b*");
  EXPECT_EQ(records[0].host_name, "__uae___b_");
  EXPECT_EQ(records[0].protection, 0x41u);
  EXPECT_EQ(records[0].comment, "");
  EXPECT_EQ(records[1].amiga_name, "Re: news");
  EXPECT_EQ(records[1].host_name, "Re_ news");
  EXPECT_EQ(records[1].protection, 0x80000000u);
  EXPECT_EQ(records[1].comment, "from Bob");

  // Fields filled to their last byte end there.
  const std::string full = Record(true, 0, std::string(257, 'a'), "h", std::string(81, 'c'));
  // Neither field has a terminator, so the reader must stop at the field's edge; otherwise the
  // Amiga name would run on into the h of the host name.
  const std::vector<UaeDatabaseRecord> long_ones = ReadUaeDatabase(full);
  ASSERT_EQ(long_ones.size(), 1u);
  EXPECT_EQ(long_ones[0].amiga_name, std::string(257, 'a'));
  EXPECT_EQ(long_ones[0].comment, std::string(81, 'c'));
}

}  // namespace
