#include "board/board_record.h"

#include <cstdio>
#include <cstring>
#include <iterator>
#include <string>

#include "board/scrambler.h"
#include "host/tarvo.h"

BoardRecordLayout BoardRecord = {};

namespace {

// A file of exactly this length gets the number at 268 set to 0 after its load.
constexpr LONG ShortRecordFileSize = 266;

// The length of the text in a field of width bytes: up to its NUL, and never more than
// width - 1 characters, as if the field's last byte were NUL.
std::size_t FieldTextLength(const char* field, std::size_t width) {
  const void* nul = std::memchr(field, '\0', width - 1);
  return nul != nullptr ? static_cast<std::size_t>(static_cast<const char*>(nul) - field)
                        : width - 1;
}

// Applies change to the text of a field as a NUL-terminated copy and writes the first
// width - 1 bytes of the copy back. change may alter the copy only within its text and
// NUL, so nothing outside the field is ever read or written, even for a field without a
// NUL of its own; the field's last byte is never written.
template <std::size_t Width, typename Change>
void ChangeFieldText(char (&field)[Width], Change change) {
  char copy[Width];
  std::memcpy(copy, field, Width - 1);
  copy[Width - 1] = '\0';
  change(copy);
  std::memcpy(field, copy, Width - 1);
}

template <std::size_t Width>
void ProcessField(char (&field)[Width]) {
  ChangeFieldText(field, [](char* text) { ProcessText(text); });
}

template <std::size_t Width>
void SetText(char (&field)[Width], const char* text) {
  std::snprintf(field, Width, "%s", text);
}

// Hands the record's texts to the host library in the order that it expects them.
void ProcessRecordTexts() {
  ProcessField(BoardRecord.first_text);
  ProcessField(BoardRecord.second_text);
  ProcessField(BoardRecord.third_text);
  ProcessField(BoardRecord.fourth_text);
  ProcessField(BoardRecord.date_text);
  ProcessField(BoardRecord.time_text);
  ProcessField(BoardRecord.area_path);
  ProcessField(BoardRecord.scrambled_text);
}

}  // namespace

std::int32_t GetNumber(const BigEndian32& number) {
  std::uint32_t value = (std::uint32_t{number.bytes[0]} << 24) |
                        (std::uint32_t{number.bytes[1]} << 16) |
                        (std::uint32_t{number.bytes[2]} << 8) | std::uint32_t{number.bytes[3]};
  return static_cast<std::int32_t>(value);
}

void SetNumber(BigEndian32& number, std::int32_t value) {
  auto bits = static_cast<std::uint32_t>(value);
  for (int i = 3; i >= 0; --i) {
    number.bytes[i] = static_cast<std::uint8_t>(bits & 0xFFu);
    bits >>= 8;
  }
}

void FormBoardPath(char (&path)[BoardPathCapacity], const char* suffix) {
  // The area path is bounded by its field, so a field without a NUL gives its first 50
  // characters and the path still fits.
  auto area_length =
      static_cast<int>(FieldTextLength(BoardRecord.area_path, sizeof BoardRecord.area_path));
  std::snprintf(path, sizeof path, "%.*s%05d%s", area_length, BoardRecord.area_path,
                static_cast<int>(GetNumber(BoardRecord.board_number)), suffix);
}

int LoadBoard(const char* path) {
  // The size is taken before the file is opened, so that no lock is held while it is read.
  LONG size = FileSize(path);
  BPTR file = OpenWithRetry(path);
  if (file == 0) {
    SetBoardDefaults();
    return 0;
  }
  // A short file supplies only part of the record; the rest keeps what it held before, so
  // the outcome of the read is of no interest.
  FRead(file, &BoardRecord, BoardRecordSize, 1);
  Close(file);
  if (size == ShortRecordFileSize) SetNumber(BoardRecord.number_at_268, 0);

  ChangeFieldText(BoardRecord.scrambled_text,
                  [](char* text) { UnscrambleText(text, ScrambleKey); });
  ProcessRecordTexts();
  EnsureBoardDirs();
  return 1;
}

void SetBoardDefaults() {
  std::memset(&BoardRecord, 0, sizeof BoardRecord);
  SetText(BoardRecord.first_text, "Empty");
  SetText(BoardRecord.date_text, "31.12.1998");
  SetText(BoardRecord.time_text, "00:00:00");
  SetText(BoardRecord.area_path, "AREA_001:");

  SetNumber(BoardRecord.board_number, 99999);
  const std::int32_t numbers_at_168[] = {999, 0, 20, 20, 100000000, 100, 2};
  for (std::size_t i = 0; i < std::size(numbers_at_168); ++i)
    SetNumber(BoardRecord.numbers_at_168[i], numbers_at_168[i]);
  const std::int32_t numbers_at_244[] = {0, 999, 999, 999, 999, 999};
  for (std::size_t i = 0; i < std::size(numbers_at_244); ++i)
    SetNumber(BoardRecord.numbers_at_244[i], numbers_at_244[i]);
}

void EnsureBoardDirs() {
  // The board directory comes first, so that a board that has neither gets both. When it
  // could not be made, its subdirectory cannot be either: that is not said twice.
  char path[BoardPathCapacity];
  FormBoardPath(path, "");
  bool board_dir_there = MakeDir(path);
  FormBoardPath(path, "/UPLOAD");
  MakeDir(path, board_dir_there);
}

bool MakeDir(const char* path, bool report) {
  BPTR lock = CreateDir(path);
  if (lock != 0) {
    UnLock(lock);
    return true;
  }
  LONG fault = IoErr();
  if (fault == ERROR_OBJECT_EXISTS) return true;
  if (report) {
    std::string header = std::string("cannot make ") + path;
    PrintFault(fault, header.c_str());
  }
  return false;
}

BPTR OpenWithRetry(const char* path) {
  for (int attempt = 0; attempt < OpenAttempts; ++attempt) {
    BPTR file = Open(path, MODE_OLDFILE);
    if (file != 0) return file;
    LONG fault = IoErr();  // Delay may be served by calls of its own
    Delay(OpenRetryDelayTicks);
    if (attempt + 1 == OpenAttempts) PrintFault(fault, path);
  }
  return 0;
}

LONG FileSize(const char* path) {
  BPTR lock = Lock(path, SHARED_LOCK);
  if (lock == 0) return 0;
  FileInfoBlock fib = {};
  LONG size = 0;
  if (Examine(lock, &fib) != 0 && fib.fib_DirEntryType < 0) size = fib.fib_Size;
  UnLock(lock);
  return size;
}
