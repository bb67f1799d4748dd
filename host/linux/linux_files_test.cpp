// Open, FGets, FRead and Close of the Linux layer.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <string>
#include <vector>

#include "host/linux/linux_platform_test.h"

namespace {

using namespace linux_layer_test;

// A length of 6 leaves room for five characters, so the first line comes in two pieces. "xy\n" and
// "\n" stop at their line ends, and "last" at the end of the file.
TEST_F(LinuxPlatformTest, FGetsReadsLinesInPieces) {
  WriteFile(Path("work/lines"), "abcdefgh\nxy\n\nlast");
  Start(Volume("Work", "work"));
  BPTR file = platform_->Open("WORK:LINES", MODE_OLDFILE);
  ASSERT_NE(file, 0u);
  char buffer[16];
  for (const char* piece : {"abcde", "fgh\n", "xy\n", "\n", "last"}) {
    // Wipes the piece before, so that no old text or NUL can pass for the new one.
    std::memset(buffer, '#', sizeof buffer);
    ASSERT_EQ(platform_->FGets(file, buffer, 6), buffer) << piece;
    EXPECT_STREQ(buffer, piece);
  }
  EXPECT_EQ(platform_->FGets(file, buffer, 6), nullptr);
  EXPECT_EQ(platform_->Close(file), DOSTRUE);
}

TEST_F(LinuxPlatformTest, FReadCountsWholeBlocksAndCopiesEveryByte) {
  std::string long_text;
  for (int i = 0; i < 10000; ++i) long_text += static_cast<char>('a' + i % 26);
  WriteFile(Path("work/long"), long_text);
  WriteFile(Path("work/short"), "hello");
  Start(Volume("Work", "work"));
  std::vector<char> buffer(12000, '#');

  BPTR file = platform_->Open("Work:short", MODE_OLDFILE);
  ASSERT_NE(file, 0u);
  // The file has 5 of the 100 bytes, so no block is whole, yet all five are copied; the "#" after
  // them shows that nothing more was written.
  EXPECT_EQ(platform_->FRead(file, buffer.data(), 100, 1), 0);
  EXPECT_EQ(std::string(buffer.data(), 6), "hello#");
  EXPECT_EQ(platform_->FRead(file, buffer.data(), 1, 1), 0) << "at the end";
  platform_->Close(file);

  file = platform_->Open("Work:long", MODE_OLDFILE);
  ASSERT_NE(file, 0u);
  char line[8];
  // Takes three bytes and leaves the rest buffered, so the FRead below must start in the middle of
  // the buffer.
  ASSERT_NE(platform_->FGets(file, line, 4), nullptr);
  EXPECT_STREQ(line, "abc");
  EXPECT_EQ(platform_->FRead(file, buffer.data(), 3000, 4), 3);
  EXPECT_EQ(std::string(buffer.data(), 9997), long_text.substr(3)) << "across refills";
  platform_->Close(file);
}

TEST_F(LinuxPlatformTest, OpenGivesOnlyRegularFiles) {
  MakeDirs(Path("work/sub"));
  // Nothing writes to this pipe, so an open that waited for a writer would hang the test.
  ASSERT_EQ(mkfifo(Path("work/pipe").c_str(), 0600), 0);
  Start(Volume("Work", "work"));
  for (const char* name : {"Work:", "Work:sub", "Work:pipe", "Work:missing", "Nowhere:x"})
    EXPECT_EQ(platform_->Open(name, MODE_OLDFILE), 0u) << name;
}

}  // namespace
