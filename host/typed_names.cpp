#include "host/typed_names.h"

#include <string>
#include <vector>

namespace {

// Copies, so that the record does not depend on who keeps argv alive.
std::vector<std::string>& TypedNames() {
  static std::vector<std::string> names;
  return names;
}

}  // namespace

void DeclareTypedNames(int argc, const char* const* argv) {
  std::vector<std::string>& names = TypedNames();
  names.clear();
  for (int i = 1; i < argc; ++i) names.emplace_back(argv[i]);
}

bool IsTypedName(const char* name) {
  for (const std::string& typed : TypedNames())
    if (typed == name) return true;
  return false;
}
