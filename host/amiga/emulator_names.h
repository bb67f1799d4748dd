// How an Amiga emulator shows a host folder to the Amiga it runs: which host files it keeps
// for itself, and which Amiga name each other entry has. FS-UAE keeps a metadata file
// "NAME.uaem" beside an entry and writes a character that the host cannot hold as "%XX"
// (two hex digits); UAE and WinUAE keep a database "_UAEFSDB.___" in a folder whose
// records give the Amiga name of a host name; FS-UAE reads that database too where one is.
// Host names are UTF-8, Amiga names ISO-8859-1.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// The view a host folder is shown in.
enum class FolderView : unsigned char {
  Host,   // every host entry under its host name
  FsUae,  // as FS-UAE shows it
  Uae,    // as UAE and WinUAE show it
};

// The name of the database file of the UAE family in a folder.
inline constexpr std::string_view UaeDatabaseName = "_UAEFSDB.___";

// Whether host_name is a file the emulator keeps for itself, which the Amiga never sees.
bool IsEmulatorFile(FolderView view, std::string_view host_name);

// One record of a folder's database: an Amiga name and the host name that holds it, with the
// protection bits and comment the emulator keeps for it.
struct UaeDatabaseRecord {
  std::string amiga_name;
  std::string host_name;
  std::uint32_t protection = 0;
  std::string comment;
};

// What FS-UAE's metadata file of an entry gives besides its date: the protection bits as
// AmigaDOS keeps them (0 for ----rwed, the bits of RWED set where the letter is missing) and
// the comment.
struct UaemMetadata {
  std::uint32_t protection = 0;
  std::string comment;
};
UaemMetadata ReadUaemFile(std::string_view text);

// The valid records of the bytes of a database file, in their order; a record cut short at
// the end of the file is none.
std::vector<UaeDatabaseRecord> ReadUaeDatabase(std::string_view bytes);

// The Amiga name of the host entry host_name in a folder whose database holds records:
// the name its record gives, else the name as the view reads host names. False when the
// emulator does not show the entry at all: its own files, and for FS-UAE a name that is not
// UTF-8 of ISO-8859-1 characters.
bool AmigaNameOf(FolderView view, std::string_view host_name,
                 const std::vector<UaeDatabaseRecord>& records, std::string& amiga_name);

// The host name under which the emulator makes an entry called amiga_name (ISO-8859-1) that
// no record names.
std::string HostNameFor(FolderView view, std::string_view amiga_name);

// text as ISO-8859-1 when it is UTF-8 of characters up to U+00FF; false otherwise.
bool Utf8ToLatin1(std::string_view text, std::string& latin1);
