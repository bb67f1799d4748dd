/*
 * Parses an ncdu export by recursive descent, in one pass over the text with a single offset that
 * moves forward. Document reads the outer array, and Directory and Info call each other's results
 * into a tree of entries that mirrors the nesting. Take and Expect skip space before a punctuation
 * mark, and a mismatch goes to Fail, which throws with the current offset. Keys and escapes
 * outside the listed ones are refused. The finished tree is then searched by Find and summed by
 * TotalDsize.
 */
#include "tests/support/ncdu_json.h"

#include <cstdlib>
#include <sstream>
#include <stdexcept>

namespace brix_test {
namespace {

class Reader {
 public:
  explicit Reader(const std::string& text) : text_(text) {}

  // The form is [major, minor, {metadata}, root], with root a directory array.
  NcduDocument Document() {
    NcduDocument doc;
    Expect('[');
    doc.major = static_cast<int>(Number());
    Expect(',');
    doc.minor = static_cast<int>(Number());
    Expect(',');
    Expect('{');
    // A comma is required before each key but the first, so "{,", a missing comma and a comma
    // before "}" all fail.
    for (bool first = true; !Take('}'); first = false) {
      if (!first) Expect(',');
      std::string key = String();
      Expect(':');
      if (key == "progname")
        doc.progname = String();
      else if (key == "progver")
        doc.progver = String();
      else if (key == "timestamp")
        Number();
      else
        Fail("metadata key " + key);
    }
    Expect(',');
    doc.root = Directory();
    Expect(']');
    // Space after the last bracket is allowed, anything else is not.
    SkipSpace();
    if (at_ != text_.size()) Fail("text after the document");
    return doc;
  }

 private:
  // The array's first element describes the directory itself and the others are its entries:
  // [{"name":"d"},{"name":"f"}] is d holding the file f. A nested array is a subdirectory.
  NcduEntry Directory() {
    Expect('[');
    NcduEntry dir = Info();
    dir.is_directory = true;
    while (Take(',')) {
      // Peek does not skip space, so a "[" behind a newline would otherwise be taken for an info
      // object.
      SkipSpace();
      dir.entries.push_back(Peek() == '[' ? Directory() : Info());
    }
    Expect(']');
    return dir;
  }

  NcduEntry Info() {
    NcduEntry entry;
    // Kept apart from entry.name, so that an empty name passes and a missing one does not.
    bool named = false;
    Expect('{');
    for (bool first = true; !Take('}'); first = false) {
      if (!first) Expect(',');
      std::string key = String();
      Expect(':');
      if (key == "name") {
        entry.name = String();
        named = true;
      } else if (key == "asize") {
        entry.asize = Number();
      } else if (key == "dsize") {
        entry.dsize = Number();
      } else if (key == "notreg") {
        entry.not_regular = Bool();
      } else {
        Fail("info key " + key);
      }
    }
    if (!named) Fail("an info object without a name");
    return entry;
  }

  std::string String() {
    Expect('"');
    std::string out;
    while (true) {
      if (at_ >= text_.size()) Fail("an unended string");
      char c = text_[at_++];
      if (c == '"') return out;
      // Where char is signed, a byte of 0x80 or more is negative and would be refused as a control
      // byte without the cast.
      if (static_cast<unsigned char>(c) < 0x20) Fail("a raw control byte in a string");
      if (c != '\\') {
        out += c;
        continue;
      }
      if (at_ >= text_.size()) Fail("an unended escape");
      char e = text_[at_++];
      switch (e) {
        case '"':
        case '\\':
        case '/':
          out += e;
          break;
        case 'n':
          out += '\n';
          break;
        case 't':
          out += '\t';
          break;
        case 'r':
          out += '\r';
          break;
        case 'b':
          out += '\b';
          break;
        case 'f':
          out += '\f';
          break;
        case 'u': {
          if (at_ + 4 > text_.size()) Fail("a short \\u escape");
          long code = std::strtol(text_.substr(at_, 4).c_str(), nullptr, 16);
          if (code >= 0x80) Fail("a \\u escape above 0x7f");
          out += static_cast<char>(code);
          at_ += 4;
          break;
        }
        default:
          Fail("an unknown escape");
      }
    }
  }

  // Reads whole numbers: of "1.5" it takes the 1, and the caller then fails at the point.
  std::int64_t Number() {
    SkipSpace();
    std::size_t start = at_;
    if (at_ < text_.size() && text_[at_] == '-') ++at_;
    while (at_ < text_.size() && text_[at_] >= '0' && text_[at_] <= '9') ++at_;
    if (at_ == start) Fail("a number");
    return std::stoll(text_.substr(start, at_ - start));
  }

  bool Bool() {
    SkipSpace();
    // The comma operator moves past the word before the value is returned.
    if (text_.compare(at_, 4, "true") == 0) return at_ += 4, true;
    if (text_.compare(at_, 5, "false") == 0) return at_ += 5, false;
    Fail("a boolean");
  }

  // A tab or carriage return between tokens is not skipped, so the next check refuses it.
  void SkipSpace() {
    while (at_ < text_.size() && (text_[at_] == ' ' || text_[at_] == '\n')) ++at_;
  }
  // The '\0' at the end matches no mark the callers ask for, so an unfinished text fails without a
  // test of its own.
  char Peek() { return at_ < text_.size() ? text_[at_] : '\0'; }
  // Space is consumed even when c is not there.
  bool Take(char c) {
    SkipSpace();
    if (Peek() != c) return false;
    ++at_;
    return true;
  }
  void Expect(char c) {
    if (!Take(c)) Fail(std::string("'") + c + "'");
  }
  // Being noreturn, it lets Bool and Directory's callers end a branch without a value.
  [[noreturn]] void Fail(const std::string& what) {
    std::ostringstream message;
    message << "not an ncdu export at byte " << at_ << ": expected " << what;
    throw std::runtime_error(message.str());
  }

  // A reference, so the text must outlive the Reader, as it does in ReadNcduJson.
  const std::string& text_;
  std::size_t at_ = 0;
};

}  // namespace

// A directory's own dsize counts too: 4096 with two files of 512 below it gives 5120.
std::int64_t NcduEntry::TotalDsize() const {
  std::int64_t total = dsize;
  for (const NcduEntry& entry : entries) total += entry.TotalDsize();
  return total;
}

// Takes the first entry whose name matches and does not try a later one of the same name. The
// pointer leads into this tree and holds while its entries are left unchanged.
const NcduEntry* NcduEntry::Find(const std::string& path) const {
  std::string::size_type slash = path.find('/');
  std::string first = path.substr(0, slash);
  for (const NcduEntry& entry : entries) {
    if (entry.name != first) continue;
    return slash == std::string::npos ? &entry : entry.Find(path.substr(slash + 1));
  }
  return nullptr;
}

NcduDocument ReadNcduJson(const std::string& text) {
  return Reader(text).Document();
}

}  // namespace brix_test
