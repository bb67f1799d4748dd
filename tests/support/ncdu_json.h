// A reader of ncdu's JSON export for the tests: the document's tree back as entries, so
// that a test can check what an export holds without trusting the code that wrote it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace brix_test {

struct NcduEntry {
  std::string name;  // the stored bytes, escapes undone
  bool is_directory = false;
  bool not_regular = false;  // "notreg": a link
  std::int64_t asize = 0;
  std::int64_t dsize = 0;
  std::vector<NcduEntry> entries;  // a directory's, in the document's order

  // dsize of this entry and everything below it.
  std::int64_t TotalDsize() const;
  // The entry at the path of names below this one ("a/b"), or nullptr.
  const NcduEntry* Find(const std::string& path) const;
};

struct NcduDocument {
  int major = 0;
  int minor = 0;
  std::string progname;
  std::string progver;
  NcduEntry root;
};

// Reads text as an export; throws std::runtime_error, naming the offset, on anything
// that is not one: a reader that accepted bad text would hide a writer's fault.
NcduDocument ReadNcduJson(const std::string& text);

}  // namespace brix_test
