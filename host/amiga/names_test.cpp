#include "host/amiga/names.h"

#include <gtest/gtest.h>

namespace {

TEST(SameNameIgnoringCase, FoldsOnlyAsciiLetters) {
  EXPECT_TRUE(SameNameIgnoringCase("QX_Sys", "qx_SYS"));
  EXPECT_FALSE(SameNameIgnoringCase("QX_Sys", "QX_Sy"));
  EXPECT_FALSE(SameNameIgnoringCase("[", "{"));  // 0x5B and 0x7B differ only in bit 5
  EXPECT_FALSE(SameNameIgnoringCase("@", "`"));
}

}  // namespace
