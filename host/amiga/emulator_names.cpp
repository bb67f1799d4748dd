#include "host/amiga/emulator_names.h"

#include <algorithm>
#include <array>
#include <cstddef>

#include "host/amiga/names.h"
#include "host/charset.h"

namespace {

// The layout of a database record: a byte that is 0 for a deleted record, the protection
// bits (big-endian), then the Amiga name, the host name and the comment, each in a field of
// its own that ends with a NUL byte.
constexpr std::size_t RecordBytes = 600;
constexpr std::size_t ProtectionOffset = 1;
constexpr std::size_t AmigaNameOffset = 5;
constexpr std::size_t HostNameOffset = 262;
constexpr std::size_t CommentOffset = 519;

std::string Field(std::string_view record, std::size_t offset, std::size_t end) {
  std::string_view field = record.substr(offset, end - offset);
  return std::string(field.substr(0, field.find('\0')));
}

bool EndsWith(std::string_view text, std::string_view end) {
  return text.size() >= end.size() && text.substr(text.size() - end.size()) == end;
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// FS-UAE's reading of a host name once it is ISO-8859-1: "%XX" is the byte XX. A "%" that
// is not followed by two hex digits, and "%00", which no name can hold, stay as they are.
std::string Unescape(std::string_view name) {
  std::string amiga;
  amiga.reserve(name.size());
  for (std::size_t i = 0; i < name.size(); ++i) {
    int high = i + 2 < name.size() && name[i] == '%' ? HexValue(name[i + 1]) : -1;
    int low = high >= 0 ? HexValue(name[i + 2]) : -1;
    if (low >= 0 && (high | low) != 0) {
      amiga += static_cast<char>(high * 16 + low);
      i += 2;
    } else {
      amiga += name[i];
    }
  }
  return amiga;
}

char UpperAscii(char c) {
  return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

// The position FS-UAE escapes in a name that Windows keeps for a device (AUX, CON, PRN,
// NUL, COM1 to COM9, LPT1 to LPT9, alone or before a "."): its third character. npos for
// every other name.
std::size_t DeviceNameEscape(std::string_view name) {
  std::string head;
  for (char c : name.substr(0, 3)) head += UpperAscii(c);
  std::size_t length = 0;
  if (head == "AUX" || head == "CON" || head == "PRN" || head == "NUL") length = 3;
  if ((head == "LPT" || head == "COM") && name.size() > 3 && name[3] >= '0' && name[3] <= '9')
    length = 4;
  if (length == 0 || (name.size() > length && name[length] != '.')) return std::string::npos;
  return 2;
}

// FS-UAE's host spelling of an Amiga name, before it is written as UTF-8.
std::string Escape(std::string_view name) {
  static constexpr std::string_view Unsafe = "%\\*?\"/|<>";
  static constexpr char Hex[] = "0123456789abcdef";
  const std::size_t device = DeviceNameEscape(name);
  const bool metadata_name =
      name.size() >= 5 && SameNameIgnoringCase(name.substr(name.size() - 5), ".uaem");
  std::string host;
  for (std::size_t i = 0; i < name.size(); ++i) {
    auto byte = static_cast<unsigned char>(name[i]);
    const bool last = i + 1 == name.size();
    bool escape = i == device || byte < 32 || Unsafe.find(name[i]) != std::string_view::npos;
    // Windows drops a "." or blank at the end, and no Amiga name may pass for metadata.
    if (last && (name[i] == '.' || name[i] == ' ' || metadata_name)) escape = true;
    if (escape) {
      host += '%';
      host += Hex[byte >> 4];
      host += Hex[byte & 0xF];
    } else {
      host += name[i];
    }
  }
  return host;
}

}  // namespace

UaemMetadata ReadUaemFile(std::string_view text) {
  // "hsparwed YYYY-MM-DD HH:MM:SS.TT comment", after a byte order mark if any; a letter
  // counts in its own place only, and the comment, escaped as names are, follows the date,
  // or the flags when no date follows them.
  static constexpr std::string_view Flags = "hsparwed";
  static constexpr std::size_t DateLength = 22;
  UaemMetadata metadata;
  if (text.substr(0, 3) == "\xef\xbb\xbf") text.remove_prefix(3);
  if (text.size() < Flags.size()) return metadata;
  std::uint32_t granted = 0;
  for (std::size_t i = 0; i < Flags.size(); ++i)
    if (text[i] == Flags[i]) granted |= 1u << (Flags.size() - 1 - i);
  metadata.protection = granted ^ 0xF;  // AmigaDOS keeps RWED as bits that deny
  text.remove_prefix(std::min(text.size(), Flags.size() + 1));
  if (text.size() >= DateLength) text.remove_prefix(std::min(text.size(), DateLength + 1));
  metadata.comment = Unescape(text.substr(0, text.find_first_of("\r\n")));
  return metadata;
}

bool IsEmulatorFile(FolderView view, std::string_view host_name) {
  switch (view) {
    case FolderView::Host:
      return false;
    case FolderView::Uae:
      return host_name == UaeDatabaseName;
    case FolderView::FsUae:
      break;
  }
  static constexpr std::array<std::string_view, 4> Kept = {UaeDatabaseName, "Thumbs.db",
                                                           ".DS_Store", "UAEFS.ini"};
  for (std::string_view kept : Kept)
    if (SameNameIgnoringCase(host_name, kept)) return true;
  return host_name.size() > 5 && EndsWith(host_name, ".uaem");
}

std::vector<UaeDatabaseRecord> ReadUaeDatabase(std::string_view bytes) {
  std::vector<UaeDatabaseRecord> records;
  for (std::size_t at = 0; at + RecordBytes <= bytes.size(); at += RecordBytes) {
    std::string_view record = bytes.substr(at, RecordBytes);
    if (record[0] == '\0') continue;
    UaeDatabaseRecord read;
    for (std::size_t i = 0; i < 4; ++i)
      read.protection =
          read.protection << 8 | static_cast<unsigned char>(record[ProtectionOffset + i]);
    read.amiga_name = Field(record, AmigaNameOffset, HostNameOffset);
    read.host_name = Field(record, HostNameOffset, CommentOffset);
    read.comment = Field(record, CommentOffset, RecordBytes);
    records.push_back(std::move(read));
  }
  return records;
}

bool AmigaNameOf(FolderView view, std::string_view host_name,
                 const std::vector<UaeDatabaseRecord>& records, std::string& amiga_name) {
  if (IsEmulatorFile(view, host_name)) return false;
  for (const UaeDatabaseRecord& record : records) {
    if (record.host_name == host_name) {
      amiga_name = record.amiga_name;
      return true;
    }
  }
  if (view == FolderView::Host) {
    amiga_name = host_name;
    return true;
  }
  std::string latin1;
  if (!Utf8ToLatin1(host_name, latin1)) {
    // FS-UAE leaves out a name it cannot give the Amiga; UAE gives it the host's bytes.
    if (view == FolderView::FsUae) return false;
    latin1 = host_name;
  }
  amiga_name = view == FolderView::FsUae ? Unescape(latin1) : std::move(latin1);
  return true;
}

std::string HostNameFor(FolderView view, std::string_view amiga_name) {
  switch (view) {
    case FolderView::Host:
      return std::string(amiga_name);
    case FolderView::FsUae:
      return Latin1ToUtf8(Escape(amiga_name));
    case FolderView::Uae:
      break;
  }
  return Latin1ToUtf8(amiga_name);
}

bool Utf8ToLatin1(std::string_view text, std::string& latin1) {
  latin1.clear();
  for (std::size_t i = 0; i < text.size(); ++i) {
    auto lead = static_cast<unsigned char>(text[i]);
    if (lead < 0x80) {
      latin1 += text[i];
      continue;
    }
    // U+0080 to U+00FF are the two-byte forms led by C2 and C3.
    if ((lead != 0xC2 && lead != 0xC3) || i + 1 == text.size()) return false;
    auto next = static_cast<unsigned char>(text[++i]);
    if ((next & 0xC0) != 0x80) return false;
    latin1 += static_cast<char>((lead & 0x1F) << 6 | (next & 0x3F));
  }
  return true;
}
