/*
 * Pins the generator to known draws, the restoring to known bytes, and the loading of the key to
 * its bounds. The tests share the globals ScrambleState and ScrambleKey, so each one sets what it
 * relies on first. Where a table also holds the end state, a wrong number of draws fails even if
 * the bytes agree.
 */
#include "board/scrambler.h"

#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/board_files.h"
#include "tests/support/fake_platform.h"

namespace {

struct DrawCase {
  std::uint32_t seed;
  std::uint32_t bound;
  std::vector<std::uint32_t> draws;
  std::uint32_t state_after;
};

// The draws of a known generator: the bound 65536 shows that the upper half is multiplied
// by 32767, not reduced modulo 32768.
TEST(ScrambleRandomTest, DrawsFollowTheRecurrence) {
  // In the last case the first step from 12345 gives an upper half of 54236: 54236 * 32767 modulo
  // 65536 is 11300, while 54236 modulo 32768 would be 21468.
  const DrawCase cases[] = {
      {0, 256, {0, 36, 252, 155, 86, 225}, 3256818826u},
      {1, 256, {58, 130, 127, 149, 181, 5}, 2516284547u},
      {0xFFFFFFFFu, 100, {99, 3, 54, 62, 71, 98}, 3997353105u},
      {12345, 65536, {11300, 22780, 43419}, 3596950572u},
  };
  for (const DrawCase& c : cases) {
    SCOPED_TRACE(c.seed);
    SeedScrambler(c.seed);
    std::vector<std::uint32_t> draws;
    for (std::size_t i = 0; i < c.draws.size(); ++i) draws.push_back(ScrambleRandom(c.bound));
    EXPECT_EQ(draws, c.draws);
    EXPECT_EQ(ScrambleState, c.state_after);
  }
}

struct RestoreCase {
  const char* what;
  std::string stored;  // the text with its NUL and whatever follows it
  std::string key;
  std::string restored;
  std::uint32_t state_after;  // pins how many draws the restoring made
};

TEST(UnscrambleTextTest, RestoresByteForByte) {
  // The draws depend on the key and the number of bytes, not on the text, so both three-byte texts
  // with the empty key end in state 2382780353. Their first shift is 3: 0x01 wraps to 0xFE, and
  // 0x03 becomes NUL.
  const RestoreCase cases[] = {
      {"masked bytes in and out of the printable range", "Hello", "key", "\x44\x5E\x1A\x64\x60",
       2297709832u},
      {"a taken value below the shift wraps", std::string("\x01\x02\x03", 3), "",
       std::string("\xFE\x01\x02", 3), 2382780353u},
      {"key bytes from 0x80 count negative", "\xFF\x80\x7F", "\xFF\xFE", "\x1C\x7D\x6B",
       3052433025u},
      {"a key byte of 0x80 alone", "ZZZZ", "\x80", "\x59\x62\x53\x3F", 3303115765u},
      {"the stored NUL and what follows it stay", std::string("AB\0CD", 5), "k",
       std::string("\x5E\x3F\x00\x43\x44", 5), 1618228900u},
      {"a byte restored to NUL does not end the text", "\x03\x41\x42", "",
       std::string("\x00\x40\x41", 3), 2382780353u},
      {"an empty text makes no draw", std::string("\0Z", 2), "key", std::string("\0Z", 2), 329u},
  };
  for (const RestoreCase& c : cases) {
    SCOPED_TRACE(c.what);
    // The added NUL is compared too, as is whatever follows an inner NUL, so a write past the end
    // of the text shows.
    std::string text = c.stored + '\0';
    UnscrambleText(text.data(), c.key.c_str());
    EXPECT_EQ(text, c.restored + '\0');
    EXPECT_EQ(ScrambleState, c.state_after);
  }
}

TEST(UnscrambleTextTest, EveryCallSeedsAfresh) {
  std::string first = "Stored text";
  std::string second = first;
  UnscrambleText(first.data(), "key");
  // Leaves the state at a value unrelated to the key, so the second call has to seed itself.
  SeedScrambler(77);
  ScrambleRandom(256);
  UnscrambleText(second.data(), "key");
  EXPECT_EQ(first, second);
}

TEST(UnscrambleTextTest, RestoresWhatTheInverseStored) {
  const struct {
    std::string plain;
    std::string key;
  } cases[] = {{"Geheim 123", "Schl\xFCssel"}, {"x", ""}, {"23 chars of plain text!", "k"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.plain);
    std::string text = brix_test::ScrambleText(c.plain, c.key);
    // A NUL among the stored bytes would end the restoring early.
    ASSERT_EQ(text.find('\0'), std::string::npos);
    UnscrambleText(text.data(), c.key.c_str());
    EXPECT_EQ(text, c.plain);
  }
}

TEST(UnscrambleTextTest, AnotherKeyGarbles) {
  // The seed is the sum of the key's bytes, here 542 and 557; other keys chosen for this test must
  // differ in sum, not just in spelling.
  std::string text = brix_test::ScrambleText("Geheim", "right");
  UnscrambleText(text.data(), "wrong");
  EXPECT_NE(text, "Geheim");
}

// The key is the platform's variable, bounded, and empty when it is not set.
TEST(LoadScrambleKey, TakesTheVariableBoundedAndEmptyWhenUnset) {
  const std::string long_value(ScrambleKeyMaxLength + 40, 'k');
  const struct {
    const char* what;
    std::optional<std::string> value;
    std::string key;
  } cases[] = {
      {"set", "s3cr\xE9t", "s3cr\xE9t"},
      {"unset", std::nullopt, ""},
      {"empty", "", ""},
      {"longer than the bound", long_value, long_value.substr(0, ScrambleKeyMaxLength)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    brix_test::FakeRun run;
    if (c.value) run.fake.SetVar(ScrambleKeyVariable, *c.value);
    // Without a NUL in the buffer beforehand, the terminator and the empty results must come from
    // LoadScrambleKey, not from an earlier case.
    std::memset(ScrambleKey, 'x', sizeof ScrambleKey);
    LoadScrambleKey();
    EXPECT_EQ(std::string(ScrambleKey, strnlen(ScrambleKey, sizeof ScrambleKey)), c.key);
    EXPECT_EQ(run.fake.Names("GetVar"), std::vector<std::string>{ScrambleKeyVariable});
  }
}

}  // namespace
