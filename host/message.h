// Texts for the messages on standard error.
#pragma once

#include <string>
#include <string_view>

// text with every byte that could steer a terminal made visible: a newline as "\n", every
// other byte below 0x20 and 0x7F as "\xHH" (two lower-case hex digits), and a backslash
// doubled so that the escapes cannot be mistaken for bytes of the name. Every other byte,
// UTF-8 included, is kept.
std::string EscapeForMessage(std::string_view text);

// The line that says problem on standard error: "brix: ", problem escaped as above, and a
// newline; in a UTF-8 output charset, a problem that is not valid UTF-8 is taken as
// ISO-8859-1 and written as UTF-8.
std::string ProblemLine(std::string_view problem);
