// The board definition record of board mode: its 272-byte layout, the one record of the
// run with its load and its defaults, the board directories that a record names, and the
// small file helpers with which board mode reads its files.
#pragma once

#include <cstddef>
#include <cstdint>

#include "host/dos.h"

// A 32-bit number as a board definition file stores it, most significant byte first. The
// bytes are kept exactly as read; GetNumber and SetNumber decode and encode them.
struct BigEndian32 {
  std::uint8_t bytes[4];
};

// The stored number, decoded from its big-endian bytes.
std::int32_t GetNumber(const BigEndian32& number);
// Stores value as big-endian bytes.
void SetNumber(BigEndian32& number, std::int32_t value);

// The board definition record, byte for byte as a board definition file holds it, so that
// a file is read into it without any conversion. Every member is made of bytes, so there
// is no padding and the record may be read at any address.
//
// Texts sit in fixed-width fields and end with a NUL inside their field. A field that holds
// no NUL is taken as its first width - 1 bytes, as if its last byte were the NUL: no text
// of a field is ever longer than width - 1 characters, nothing reads or writes past a
// field, and such a field's last byte is left as the file gave it.
struct BoardRecordLayout {
  char first_text[21];
  char second_text[16];
  char third_text[16];
  char fourth_text[16];
  char date_text[11];
  char time_text[9];
  char area_path[51];        // the first part of the board directory's path
  char scrambled_text[24];   // stored scrambled; restored right after each load
  BigEndian32 board_number;  // signed; the second part of the board directory's path
  BigEndian32 numbers_at_168[7];
  std::uint8_t further_bytes[48];
  BigEndian32 numbers_at_244[6];
  BigEndian32 number_at_268;  // set to 0 after the load of a file of exactly 266 bytes
};

constexpr std::size_t BoardRecordSize = 272;
static_assert(sizeof(BoardRecordLayout) == BoardRecordSize);

// The one record of the run: all zero bytes at the start, read over by every successful
// load and set to the defaults by every failed one, never cleared in between.
extern BoardRecordLayout BoardRecord;

// Room for the longest board directory path that FormBoardPath makes with "/UPLOAD": 50
// characters of area path, 11 of board number, 7 of "/UPLOAD" and the NUL.
constexpr std::size_t BoardPathCapacity = 69;

// Forms the path of the board that BoardRecord describes into path: the area path as it
// stands (without a separator added), the board number in decimal with leading zeros to
// five characters (a minus sign within them), then suffix ("" for the board directory,
// "/UPLOAD" for its upload directory). The text is cut to fit path.
void FormBoardPath(char (&path)[BoardPathCapacity], const char* suffix);

// Loads the board definition file at path into BoardRecord, restores its scrambled text
// with ScrambleKey, hands its eight texts to the host library and makes the board's
// directories when they are missing. Returns 1 when the file could be opened; 0 when it
// could not, and BoardRecord then holds the defaults. A file shorter than the record
// leaves the rest of the record as it was; one longer gives only its first 272 bytes.
int LoadBoard(const char* path);

// Gives BoardRecord the values of an empty board.
void SetBoardDefaults();

// Makes the board directory of BoardRecord and then its "UPLOAD" subdirectory, each only
// when it is missing; a directory that cannot be made is reported on standard error and
// passed over.
void EnsureBoardDirs();

// Makes the directory at path when it can be made. Returns true when it was made or
// exists already; false when it cannot be made, which is reported on standard error with
// the reason unless report is false.
bool MakeDir(const char* path, bool report = true);

// Attempts before OpenWithRetry gives up, and the pause after each failed attempt (half a
// second at 50 ticks a second).
constexpr int OpenAttempts = 10;
constexpr LONG OpenRetryDelayTicks = 25;

// Opens the file at path for buffered reading, trying up to OpenAttempts times with a
// pause of OpenRetryDelayTicks after every failed attempt, the last one included, so that
// a file another program holds for a moment still opens; 0 when no attempt succeeded, and
// then the reason the last attempt failed is reported on standard error.
BPTR OpenWithRetry(const char* path);

// The size in bytes of the file at path; 0 for a directory and when the path cannot be
// locked or examined.
LONG FileSize(const char* path);
