/*
 * Runs HoldsNoSeparator over a table of names.
 */
#include "host/images/amiga_blocks.h"

#include <gtest/gtest.h>

#include <string_view>

namespace {

TEST(AmigaBlocks, NamesHoldNoSeparator) {
  using namespace std::string_view_literals;
  // The sv suffix keeps the bytes after the NUL: a plain literal would end there and pass as "a".
  const struct {
    std::string_view name;
    bool plain;
  } cases[] = {{"", true},   {"Docs", true},    {"a/b", false},        {"Work:", false},
               {"/", false}, {"a\0b"sv, false}, {"\xe4nderung", true}, {"x:y/z", false}};
  for (const auto& c : cases) EXPECT_EQ(amiga_blocks::HoldsNoSeparator(c.name), c.plain) << c.name;
}

}  // namespace
