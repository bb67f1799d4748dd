// AmigaDOS wildcard patterns, as the shell's Type command takes them.
#pragma once

#include <string_view>

// True when name matches pattern, letters compared without regard to ASCII case: "?" is
// any one character, "#x" any number (none included) of x, so "#?" any run of
// characters; every other character stands for itself.
bool MatchAmigaPattern(std::string_view pattern, std::string_view name);

// True when pattern holds a wildcard.
bool IsAmigaPattern(std::string_view pattern);
