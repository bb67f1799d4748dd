// Fuzzes the AmigaDOS pattern matcher. The input is a pattern, a NUL byte and a name. The
// matcher must hold to what a pattern means whatever the two are: a text without wildcards
// matches exactly its own spelling in any letter case, letter case never matters, "#?" in
// front of a pattern adds any run of characters, and a "?" for each character matches
// any name of that length.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "host/amiga/amiga_pattern.h"
#include "host/amiga/names.h"

namespace {

// The matcher is linear in the name for each element of the pattern; longer texts only
// slow the fuzzer down.
constexpr std::size_t MaxTextSize = 512;

void Require(bool condition) {
  if (!condition) std::abort();
}

std::string ToUpperAscii(std::string_view text) {
  std::string upper(text);
  for (char& c : upper)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return upper;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > MaxTextSize) return 0;
  std::string_view input(reinterpret_cast<const char*>(data), size);
  std::size_t nul = input.find('\0');
  std::string_view pattern = input.substr(0, nul);
  std::string_view name = nul == std::string_view::npos ? "" : input.substr(nul + 1);

  bool matches = MatchAmigaPattern(pattern, name);
  if (!IsAmigaPattern(pattern)) Require(matches == SameNameIgnoringCase(pattern, name));
  Require(MatchAmigaPattern(ToUpperAscii(pattern), name) == matches);
  Require(MatchAmigaPattern(pattern, ToUpperAscii(name)) == matches);
  if (matches) Require(MatchAmigaPattern("#?" + std::string(pattern), "x" + std::string(name)));
  Require(MatchAmigaPattern(std::string(name.size(), '?'), name));
  Require(MatchAmigaPattern("#?", name));
  return 0;
}
