// How AmigaDOS reads and compares names: the components of a path, and names that are the
// same whatever the case of their ASCII letters.
#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

// The "/"-separated components of the part of an Amiga-style name after its ":", as
// AmigaDOS reads them: a trailing "/" after a name adds nothing ("dir/" is dir), and
// every other empty component is the parent ("/" and "dir//"). The views point into path.
std::vector<std::string_view> SplitComponents(std::string_view path);

// ASCII case-insensitive equality, as AmigaDOS compares names.
bool SameNameIgnoringCase(std::string_view a, std::string_view b);

// Hash and equality of names as AmigaDOS compares them, for maps looked up by any
// spelling of a name.
struct NameHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view name) const;
};
struct SameName {
  using is_transparent = void;
  bool operator()(std::string_view a, std::string_view b) const {
    return SameNameIgnoringCase(a, b);
  }
};
