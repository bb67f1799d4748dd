// The characters of what brix writes. Its texts and the names that Amiga volumes store
// are ISO-8859-1 bytes; host names are whatever bytes the host holds, UTF-8 on most
// systems today. Written as they are, they suit a terminal of ISO-8859-1 (and the C
// locale, where every byte stays what it was); for a UTF-8 locale they are written as
// UTF-8 instead.
#pragma once

#include <string>
#include <string_view>

enum class OutputCharset {
  Latin1,  // every byte as it is stored: the texts and every name unchanged
  Utf8,    // ISO-8859-1 written as UTF-8; a host name that is valid UTF-8 stays as it is
};

// How the bytes of a name are meant.
enum class NameBytes {
  Host,    // a host name or a path of them: each name (between "/" and ":") UTF-8 when it
           // is valid UTF-8, else ISO-8859-1
  Latin1,  // a name as an Amiga volume stores it: ISO-8859-1
};

// The charset of the run's output, Latin1 until the platform says otherwise.
OutputCharset CurrentOutputCharset();
void SetOutputCharset(OutputCharset charset);

// Whether text is valid UTF-8 (shortest forms, no surrogates, nothing past U+10FFFF).
bool IsValidUtf8(std::string_view text);
// text, every byte taken as an ISO-8859-1 character, in UTF-8.
std::string Latin1ToUtf8(std::string_view text);

// Appends a text of the program (ISO-8859-1) to out as the output charset writes it.
void AppendText(std::string& out, std::string_view text);
// Appends a name to out as the output charset writes it.
void AppendName(std::string& out, std::string_view name, NameBytes bytes);
