#include "host/charset.h"

namespace {

OutputCharset output_charset = OutputCharset::Latin1;

bool IsContinuation(unsigned char byte) {
  return (byte & 0xC0) == 0x80;
}

// The length of the valid UTF-8 character that starts text at i, 0 when none does.
std::size_t Utf8CharacterLength(std::string_view text, std::size_t i) {
  auto at = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
  unsigned char lead = at(i);
  std::size_t length = lead < 0x80                    ? 1
                       : lead >= 0xC2 && lead <= 0xDF ? 2
                       : lead >= 0xE0 && lead <= 0xEF ? 3
                       : lead >= 0xF0 && lead <= 0xF4 ? 4
                                                      : 0;
  if (length == 0 || i + length > text.size()) return 0;
  for (std::size_t k = 1; k < length; ++k)
    if (!IsContinuation(at(i + k))) return 0;
  // The second byte bounds what the lead may start: no overlong forms, no surrogates,
  // nothing above U+10FFFF.
  unsigned char second = length > 1 ? at(i + 1) : 0;
  if (lead == 0xE0 && second < 0xA0) return 0;
  if (lead == 0xED && second > 0x9F) return 0;
  if (lead == 0xF0 && second < 0x90) return 0;
  if (lead == 0xF4 && second > 0x8F) return 0;
  return length;
}

void AppendLatin1AsUtf8(std::string& out, std::string_view text) {
  for (char c : text) {
    auto byte = static_cast<unsigned char>(c);
    if (byte < 0x80) {
      out += c;
    } else {
      out += static_cast<char>(0xC0 | (byte >> 6));
      out += static_cast<char>(0x80 | (byte & 0x3F));
    }
  }
}

}  // namespace

OutputCharset CurrentOutputCharset() {
  return output_charset;
}

void SetOutputCharset(OutputCharset charset) {
  output_charset = charset;
}

bool IsValidUtf8(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    if (static_cast<unsigned char>(text[i]) < 0x80) {
      ++i;
      continue;
    }
    std::size_t length = Utf8CharacterLength(text, i);
    if (length == 0) return false;
    i += length;
  }
  return true;
}

std::string Latin1ToUtf8(std::string_view text) {
  std::string out;
  out.reserve(text.size() + text.size() / 4);
  AppendLatin1AsUtf8(out, text);
  return out;
}

void AppendText(std::string& out, std::string_view text) {
  if (output_charset == OutputCharset::Latin1) {
    out += text;
  } else {
    AppendLatin1AsUtf8(out, text);
  }
}

void AppendName(std::string& out, std::string_view name, NameBytes bytes) {
  if (output_charset == OutputCharset::Latin1) {
    out += name;
  } else if (bytes == NameBytes::Latin1) {
    AppendLatin1AsUtf8(out, name);
  } else if (IsValidUtf8(name)) {
    // A path that is valid UTF-8 as a whole is so in each of its names: it is split at
    // ASCII bytes, which no sequence of several bytes holds.
    out += name;
  } else {
    // Each name of a path ("Work:Mail/in", "/home/sysop") is what its own bytes are.
    while (!name.empty()) {
      std::size_t end = 0;
      while (end < name.size() && name[end] != '/' && name[end] != ':') ++end;
      std::string_view component = name.substr(0, end);
      if (IsValidUtf8(component)) {
        out += component;
      } else {
        AppendLatin1AsUtf8(out, component);
      }
      name.remove_prefix(component.size());
      if (!name.empty()) {
        out += name.front();
        name.remove_prefix(1);
      }
    }
  }
}
