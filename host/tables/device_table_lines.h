// The syntax of one line of a device table: "[Assign] NAME: TARGET [VIEW]", where TARGET is
// a host path or an Amiga-style path on another device and VIEW, after a host path, is
// "FS-UAE" or "UAE" (in any case) for a folder shown as that emulator shows it, and
// "Import FILE". A word may stand in
// double quotes; a ";" starts a comment, and so does a "#" that starts a line.
#pragma once

#include <string>
#include <string_view>

#include "host/amiga/emulator_names.h"

// Reads one line into name, target and view (FolderView::Host without a view word);
// returns false with a description when it cannot be read, true with name empty for a line
// that holds nothing.
bool ReadDeviceLine(std::string_view line, std::string& name, std::string& target, FolderView& view,
                    std::string& problem);

// Reads an "Import FILE" line: false when line is no Import line; true with file set, or
// with problem set when the line cannot be read.
bool ReadImportLine(std::string_view line, std::string& file, std::string& problem);

// An Amiga-style name: the text before its first "/" holds a ":".
bool IsAmigaStyle(std::string_view text);

// A name that a table line could give: not empty, without ":" and "/".
bool IsDeviceName(std::string_view name);
