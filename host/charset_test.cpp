#include "host/charset.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace {

// What append adds to "<" with the output charset charset, which is put back after.
std::string Appended(OutputCharset charset, const std::function<void(std::string&)>& append) {
  const OutputCharset saved = CurrentOutputCharset();
  SetOutputCharset(charset);
  std::string out = "<";
  append(out);
  SetOutputCharset(saved);
  return out;
}

TEST(IsValidUtf8, TakesOnlyTheShortestFormsOfCharacters) {
  const struct {
    std::string text;
    bool valid;
  } cases[] = {
      {"", true},
      {"plain ASCII", true},
      {"f\xC3\xBCr", true},        // ü
      {"\xE2\x82\xAC", true},      // €
      {"\xF0\x9F\x92\xBE", true},  // a floppy disk, four bytes
      {"f\xFCr", false},           // ü in ISO-8859-1
      {"Gr\xF6\xDF"
       "e",
       false},                          // ö and ß in ISO-8859-1
      {"\xC3", false},                  // cut short
      {"\xE2\x82", false},              // cut short
      {"\xC0\x80", false},              // overlong NUL
      {"\xC1\xBF", false},              // overlong
      {"\xE0\x80\x80", false},          // overlong
      {"\xED\xA0\x80", false},          // a surrogate
      {"\xF4\x90\x80\x80", false},      // past U+10FFFF
      {"\xF8\x88\x80\x80\x80", false},  // five bytes
      {"\x80", false},                  // a continuation alone
      {"\xC3\xBC\xFC", false},          // valid, then not
  };
  for (const auto& c : cases) EXPECT_EQ(IsValidUtf8(c.text), c.valid) << c.text;
}

TEST(OutputCharset, Latin1KeepsEveryByteAndUtf8ConvertsWhatIsNotUtf8Already) {
  const struct {
    std::string name;
    NameBytes bytes;
    std::string as_utf8;
  } cases[] = {
      {"Mail", NameBytes::Host, "Mail"},
      {"Mail", NameBytes::Latin1, "Mail"},
      {"B\xC3\xBC"
       "cher",
       NameBytes::Host,
       "B\xC3\xBC"
       "cher"},  // a UTF-8 host name stays
      {"\xFC"
       "ber",
       NameBytes::Host,
       "\xC3\xBC"
       "ber"},  // one that is not is Latin-1
      {"Gr\xF6\xDF"
       "e",
       NameBytes::Latin1,
       "Gr\xC3\xB6\xC3\x9F"
       "e"},
      // Each name of a host path is taken by its own bytes.
      {"B\xC3\xBC/\xFC/x", NameBytes::Host, "B\xC3\xBC/\xC3\xBC/x"},
      {"/a/", NameBytes::Host, "/a/"},
      {"B\xC3\xBC/\xC3\xA4:x", NameBytes::Host, "B\xC3\xBC/\xC3\xA4:x"},
      {"Gr\xF6\xDF"
       "e:B\xC3\xBC/",
       NameBytes::Host,
       "Gr\xC3\xB6\xC3\x9F"
       "e:B\xC3\xBC/"},
      // An Amiga name is ISO-8859-1 even where its bytes would pass as UTF-8.
      {"\xC3\xBC", NameBytes::Latin1, "\xC3\x83\xC2\xBC"},
      {"\xFF", NameBytes::Latin1, "\xC3\xBF"},
  };
  for (const auto& c : cases) {
    auto append = [&c](std::string& out) { AppendName(out, c.name, c.bytes); };
    EXPECT_EQ(Appended(OutputCharset::Latin1, append), "<" + c.name) << c.name;
    EXPECT_EQ(Appended(OutputCharset::Utf8, append), "<" + c.as_utf8) << c.name;
  }
}

TEST(OutputCharset, TextsOfTheProgramAreLatin1) {
  auto append = [](std::string& out) {
    AppendText(out,
               "gepr\xFC"
               "ft");
  };
  EXPECT_EQ(Appended(OutputCharset::Latin1, append),
            "<gepr\xFC"
            "ft");
  EXPECT_EQ(Appended(OutputCharset::Utf8, append),
            "<gepr\xC3\xBC"
            "ft");
  EXPECT_EQ(Latin1ToUtf8(std::string("\x00\x7F\x80\xA0\xFF", 5)),
            std::string("\x00\x7F\xC2\x80\xC2\xA0\xC3\xBF", 8));
}

}  // namespace
