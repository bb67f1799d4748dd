#include "host/amiga/amiga_pattern.h"

#include <vector>

#include "host/amiga/ascii.h"

namespace {

struct Element {
  char c;         // '?' for any character
  bool any;       // c is the wildcard "?"
  bool repeated;  // "#x": any number of it
};

bool Matches(const Element& element, char c) {
  return element.any || LowerAscii(element.c) == LowerAscii(c);
}

std::vector<Element> Parse(std::string_view pattern) {
  std::vector<Element> elements;
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    bool repeated = pattern[i] == '#' && i + 1 < pattern.size();
    if (repeated) ++i;
    elements.push_back({pattern[i], pattern[i] == '?', repeated});
  }
  return elements;
}

}  // namespace

bool MatchAmigaPattern(std::string_view pattern, std::string_view name) {
  // reach[j]: the elements taken so far can match the first j characters of name. One
  // pass per element keeps the cost linear in the name, whatever the pattern.
  std::vector<char> reach(name.size() + 1, 0);
  std::vector<char> next(name.size() + 1, 0);
  reach[0] = 1;
  for (const Element& element : Parse(pattern)) {
    for (std::size_t j = 0; j <= name.size(); ++j) {
      if (element.repeated) {
        next[j] = reach[j] || (j > 0 && next[j - 1] && Matches(element, name[j - 1]));
      } else {
        next[j] = j > 0 && reach[j - 1] && Matches(element, name[j - 1]);
      }
    }
    reach.swap(next);
  }
  return reach[name.size()] != 0;
}

bool IsAmigaPattern(std::string_view pattern) {
  return pattern.find_first_of("?#") != std::string_view::npos;
}
