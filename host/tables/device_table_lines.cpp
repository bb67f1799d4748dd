/*
 * Splits single lines of a device table into their words and checks that nothing else stands on
 * them. Both line readers take words off the front of a view of the line, so what remains after
 * each step is what the next one checks. They end by accepting only blanks or a comment, and
 * otherwise describe the first problem they meet. No state is kept between calls.
 */
#include "host/tables/device_table_lines.h"

#include <cstddef>
#include <optional>
#include <utility>

#include "host/amiga/ascii.h"
#include "host/amiga/names.h"

namespace {

void SkipBlanks(std::string_view& text) {
  while (!text.empty() && IsLineBlank(text.front())) text.remove_prefix(1);
}

// Takes one word, or a double-quoted text, from the front of text.
std::optional<std::string> TakeWord(std::string_view& text) {
  SkipBlanks(text);
  if (text.empty() || text.front() == ';') return std::nullopt;
  if (text.front() == '"') {
    std::size_t end = text.find('"', 1);
    // An unclosed quote gives no word, just as a missing one does, so the callers report a missing
    // target or file.
    if (end == std::string_view::npos) return std::nullopt;
    std::string word(text.substr(1, end - 1));
    text.remove_prefix(end + 1);
    return word;
  }
  // A quote inside an unquoted word is plain text, while a ";" ends the word even without a blank:
  // "/srv/tight;no" gives "/srv/tight".
  std::size_t end = 0;
  while (end < text.size() && !IsLineBlank(text[end]) && text[end] != ';') ++end;
  std::string word(text.substr(0, end));
  text.remove_prefix(end);
  return word;
}

// A NUL byte would end the word wherever it is handed to the system as a name, so that
// the line would say something else than it holds.
bool HoldsNul(const std::optional<std::string>& word) {
  return word && word->find('\0') != std::string::npos;
}

const char* const NulProblem = "a NUL byte in the line";

}  // namespace

bool IsAmigaStyle(std::string_view text) {
  std::size_t colon = text.find(':');
  // npos is the largest value, so a colon with no "/" after it passes. "DH0:QX/Sys" passes with 3
  // < 6, while "/srv/a:b" fails because its "/" comes first.
  return colon != std::string_view::npos && colon < text.find('/');
}

bool ReadDeviceLine(std::string_view text, std::string& name, std::string& target, FolderView& view,
                    std::string& problem) {
  view = FolderView::Host;
  SkipBlanks(text);
  // The name is left as it was passed in, so a caller that tells an empty line by its name must
  // pass it empty.
  if (text.empty() || text.front() == ';' || text.front() == '#') return true;
  std::optional<std::string> first = TakeWord(text);
  // The keyword has no colon, so "Assign: /x" still defines a device called Assign.
  if (first && SameNameIgnoringCase(*first, "assign")) first = TakeWord(text);
  std::optional<std::string> word = TakeWord(text);
  if (HoldsNul(first) || HoldsNul(word)) {
    problem = NulProblem;
    return false;
  }
  // The only colon must be the last character: ":" is too short, and "A:B:" fails because its
  // first colon is at 1, not 3.
  if (!first || first->size() < 2 || first->back() != ':' ||
      first->find(':') != first->size() - 1 || first->find('/') != std::string::npos) {
    problem = "no device name (a name ending in \":\")";
    return false;
  }
  name = first->substr(0, first->size() - 1);
  if (!word || word->empty()) {
    problem = "no target for " + *first;
    return false;
  }
  target = std::move(*word);
  SkipBlanks(text);
  if (!IsAmigaStyle(target) && !text.empty() && text.front() != ';') {
    // The word is taken from a copy, so one that is no view, such as "WinUAE", stays in text and
    // is reported below.
    std::string_view rest = text;
    std::optional<std::string> view_word = TakeWord(rest);
    if (view_word && SameNameIgnoringCase(*view_word, "fs-uae")) view = FolderView::FsUae;
    if (view_word && SameNameIgnoringCase(*view_word, "uae")) view = FolderView::Uae;
    if (view != FolderView::Host) text = rest;
    SkipBlanks(text);
  }
  if (!text.empty() && text.front() != ';') {
    problem = "unexpected text after the target of " + *first;
    return false;
  }
  return true;
}

// Unlike in ReadDeviceLine, true does not mean success here: it says that the line was an Import
// line, and problem tells whether it could be read.
bool ReadImportLine(std::string_view line, std::string& file, std::string& problem) {
  std::optional<std::string> first = TakeWord(line);
  if (!first || !SameNameIgnoringCase(*first, "import")) return false;
  std::optional<std::string> word = TakeWord(line);
  if (HoldsNul(word)) {
    problem = NulProblem;
    return true;
  }
  if (!word || word->empty()) {
    problem = "no file to import";
    return true;
  }
  SkipBlanks(line);
  if (!line.empty() && line.front() != ';') {
    problem = "unexpected text after the file of Import";
    return true;
  }
  file = std::move(*word);
  return true;
}

bool IsDeviceName(std::string_view name) {
  return !name.empty() && name.find_first_of(":/") == std::string_view::npos;
}
