// ASCII letter case, as AmigaDOS folds the names of devices, patterns and commands.
#pragma once

constexpr char LowerAscii(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// A blank between the words of a device-table or configuration line: space, tab, or the
// CR of a CRLF line end.
constexpr bool IsLineBlank(char c) {
  return c == ' ' || c == '\t' || c == '\r';
}
