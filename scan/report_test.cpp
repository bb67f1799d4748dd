/*
 * Checks the exact bytes of the size field, the directory line and the summary line on a fake
 * platform, without running a scan. Each test builds its UsageNode chain by hand and sets the
 * globals the printers read, such as BlockSize and TopLevelPath, before it prints. Output is
 * buffered, so it is flushed before it is compared or cleared.
 */
#include "scan/report.h"

#include <gtest/gtest.h>

#include "host/output.h"
#include "tests/support/fake_platform.h"

namespace {

// Everything printed so far on run's platform.
const std::string& Out(brix_test::FakeRun& run) {
  FlushOutput();
  return run.fake.out;
}
void Clear(brix_test::FakeRun& run) {
  // Without the flush, text still in the buffer would arrive after the clear and show up in the
  // next comparison.
  FlushOutput();
  run.fake.out.clear();
}

struct SizeCase {
  std::int64_t bytes;
  std::string directory_field;
  std::string summary_field;
};

TEST(WriteSizeField, PicksTheUnitByTheLimitsOfEachLine) {
  // The values sit on both sides of each switch. 102400000 >> 10 is 100000, no longer below the
  // directory limit, so that line shows 100000 / 1000 = 100 Mb while the summary stays at 100.000
  // Kb. Division cuts off: 1025023 is still 1.000 Kb.
  const SizeCase cases[] = {
      {0, "        0 B ", "        0 B "},
      {1023999, "1.023.999 B ", "1.023.999 B "},
      {1024000, "    1.000 Kb", "    1.000 Kb"},
      {1025023, "    1.000 Kb", "    1.000 Kb"},
      {102399999, "   99.999 Kb", "   99.999 Kb"},
      {102400000, "      100 Mb", "  100.000 Kb"},
      {1023999999, "      999 Mb", "  999.999 Kb"},
      {1024000000, "    1.000 Mb", "    1.000 Mb"},
      {2147483647, "    2.097 Mb", "    2.097 Mb"},
      {-5, "       -5 B ", "       -5 B "},
      // Sizes of 2 GiB and more keep their value.
      {5LL << 30, "    5.242 Mb", "    5.242 Mb"},
      // Beyond what the 32-bit renderer takes, the number is held at its end.
      {1LL << 52, "2.147.483.647 Mb", "2.147.483.647 Mb"},
  };
  brix_test::FakeRun run;
  ASSERT_NE(HostBase, nullptr);
  for (const SizeCase& c : cases) {
    Clear(run);
    WriteSizeField(c.bytes, DirectoryLineKbLimit);
    EXPECT_EQ(Out(run), c.directory_field) << c.bytes;
    Clear(run);
    WriteSizeField(c.bytes, SummaryKbLimit);
    EXPECT_EQ(Out(run), c.summary_field) << c.bytes;
  }
}

TEST(ReportLines, DirectoryAndSummaryTexts) {
  brix_test::FakeRun run;
  ASSERT_NE(HostBase, nullptr);
  UsageNode top = {&RunTotals, "Work:", 3, 2, 5};
  UsageNode node = {&top, "Mail", 1234, 1, 250};
  BlockSize = 512;
  WriteDirectoryLine(&node);
  // 250 blocks of 512 bytes are 128000 bytes. The byte unit ends in a space of its own, so two
  // spaces stand before the path.
  EXPECT_EQ(Out(run), "    1.234 File(s)  128.000 B  Work:Mail\n");

  Clear(run);
  UsageNode totals = {nullptr, nullptr, 12, 3, 0};
  // The byte total is passed in, not worked out from the node, whose blocks are 0 here.
  WriteSummary(&totals, 2048000);
  EXPECT_EQ(Out(run), "-- Summe:         3 Dir(s)       12 File(s)    2.000 Kb --\n");
}

TEST(ReportLines, EachLineIsOneWrite) {
  brix_test::FakeRun run;
  ASSERT_NE(HostBase, nullptr);
  BlockSize = 1024;
  // Whatever bytes a name holds, a newline among them included, its line goes out whole.
  for (const char* name : {"x", "a\nb", "\n", "end\n", "\n\nx\n"}) {
    FlushOutput();
    run.fake.out.clear();
    run.fake.writes = 0;
    UsageNode node = {&RunTotals, name, 1, 1, 1};
    WriteDirectoryLine(&node);
    // No flush comes between the two lines, so a count of 2 shows that each line goes out by
    // itself.
    WriteDirectoryLine(&node);
    FlushOutput();
    const std::string line = std::string("        1 File(s)    1.024 B  ") + name + "\n";
    EXPECT_EQ(run.fake.writes, 2) << name;
    EXPECT_EQ(run.fake.out, line + line) << name;
  }
}

// The path of a directory line in a UTF-8 output: the top-level path as typed (a host name),
// the names below it as their volume stores them; and escaped, on a terminal.
TEST(ReportLines, ThePathIsWrittenAsItsPartsAreStored) {
  brix_test::FakeRun run;
  ASSERT_NE(HostBase, nullptr);
  BlockSize = 512;
  const struct {
    OutputCharset charset;
    NameBytes volume;
    bool escaped;
    std::string path;
  } cases[] = {
      {OutputCharset::Latin1, NameBytes::Latin1, false,
       "B\xC3\xBC:Gr\xF6\xDF"
       "e/\x1b"},
      {OutputCharset::Utf8, NameBytes::Latin1, false,
       "B\xC3\xBC:Gr\xC3\xB6\xC3\x9F"
       "e/\x1b"},
      {OutputCharset::Utf8, NameBytes::Host, false,
       "B\xC3\xBC:Gr\xC3\xB6\xC3\x9F"
       "e/\x1b"},
      {OutputCharset::Latin1, NameBytes::Latin1, true,
       "B\xC3\xBC:Gr\xF6\xDF"
       "e/\\x1b"},
      {OutputCharset::Utf8, NameBytes::Latin1, true,
       "B\xC3\xBC:Gr\xC3\xB6\xC3\x9F"
       "e/\\x1b"},
  };
  const OutputCharset saved = CurrentOutputCharset();
  for (const auto& c : cases) {
    SetOutputCharset(c.charset);
    SetNamesEscaped(c.escaped);
    TopLevelPath = "B\xC3\xBC:";  // typed in UTF-8
    VolumeNames = c.volume;
    UsageNode top = {&RunTotals, TopLevelPath, 0, 1, 1};
    // The literal is split because a hex escape would take the following e as another digit.
    UsageNode dir = {&top,
                     "Gr\xF6\xDF"
                     "e",
                     0, 1, 1};
    UsageNode node = {&dir, "\x1b", 0, 1, 1};
    Clear(run);
    WriteDirectoryLine(&node);
    EXPECT_EQ(Out(run), "        0 File(s)      512 B  " + c.path + "\n")
        << static_cast<int>(c.charset) << static_cast<int>(c.volume) << c.escaped;
  }
  // These settings outlive the test, so they are put back for the next one. The loop uses EXPECT,
  // so a failed case still gets here.
  SetOutputCharset(saved);
  SetNamesEscaped(false);
  TopLevelPath = "";
  VolumeNames = NameBytes::Host;
}

}  // namespace
