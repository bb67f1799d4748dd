/*
 * Builds one-line error texts; the problem is escaped before AppendName sees it, so a newline
 * inside it cannot split the line.
 */
#include "host/message.h"

#include "host/charset.h"

std::string ProblemLine(std::string_view problem) {
  std::string line = "brix: ";
  AppendName(line, EscapeForMessage(problem), NameBytes::Host);
  line += '\n';
  return line;
}

std::string EscapeForMessage(std::string_view text) {
  static const char digits[] = "0123456789abcdef";
  std::string escaped;
  escaped.reserve(text.size());
  for (char c : text) {
    // Where char is signed, UTF-8 bytes are negative and would pass the test for control bytes
    // below.
    auto byte = static_cast<unsigned char>(c);
    if (byte == '\n') {
      escaped += "\\n";
    } else if (byte == '\\') {
      escaped += "\\\\";
    } else if (byte < 0x20 || byte == 0x7f) {
      escaped += "\\x";
      escaped += digits[byte >> 4];
      escaped += digits[byte & 0xf];
    } else {
      escaped += c;
    }
  }
  return escaped;
}
