// ASCII letter case, as AmigaDOS folds the names of devices, patterns and commands.
#pragma once

constexpr char LowerAscii(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}
