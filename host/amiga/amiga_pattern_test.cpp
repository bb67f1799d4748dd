/*
 * Checks MatchAmigaPattern against one table of patterns, names and expected results, covering
 * wildcards, repeats, empty strings and letter case.
 */
#include "host/amiga/amiga_pattern.h"

#include <gtest/gtest.h>

namespace {

// The rows pair near misses with matches: "x#yz" takes "xyyyz", but in "xyzz" the second z has no
// element left to match it. "#?a#?a#?a" fails on "bababab" because the name must end in an a. "["
// and "{", like "@" and "`", differ by 32 just as the two cases of a letter do, so folding by that
// bit alone would wrongly match them.
TEST(MatchAmigaPattern, Wildcards) {
  const struct {
    const char* pattern;
    const char* name;
    bool matches;
  } cases[] = {
      {"?", "a", true},
      {"?", "", false},
      {"?", "ab", false},
      {"a?c", "abc", true},
      {"a?c", "ac", false},
      {"#?", "", true},
      {"#?", "any name at all", true},
      {"#?.txt", "notes.txt", true},
      {"#?.txt", ".txt", true},
      {"#?.txt", "notes.txt.bak", false},
      {"#a", "", true},
      {"#a", "aaaa", true},
      {"#a", "aab", false},
      {"#ab", "aaab", true},
      {"#ab", "b", true},
      {"x#yz", "xyyyz", true},
      {"x#yz", "xz", true},
      {"x#yz", "xyzz", false},
      {"a#?b#?c", "a12b34c", true},
      {"a#?b#?c", "a12c34b", false},
      {"#?a#?a#?a", "bababab", false},
      {"#?a#?a#?a", "bababa", true},
      {"BrettNummern???", "BrettNummern001", true},
      {"BrettNummern???", "brettnummern002", true},
      {"BrettNummern???", "BRETTNUMMERNabc", true},
      {"BrettNummern???", "BrettNummern1234", false},
      {"BrettNummern???", "BrettNummern01", false},
      {"BrettNummern???", "XBrettNummern001", false},
      {"Readme", "README", true},
      {"Readme", "Readme2", false},
      {"Readme", "", false},
      {"", "", true},
      {"", "a", false},
      {"#A", "aAa", true},
      {"[", "{", false},  // only ASCII letters are folded
      {"@?", "`x", false},
  };
  // EXPECT_EQ lets the remaining rows run after a failure, and the message names the failing pair.
  for (const auto& c : cases)
    EXPECT_EQ(MatchAmigaPattern(c.pattern, c.name), c.matches)
        << "\"" << c.pattern << "\" against \"" << c.name << "\"";
}

}  // namespace
