// Fuzzes the load of a board definition file with its text restoring. The input is a key
// length byte, that many key bytes, and the definition file (at most 400 bytes). Every
// load must keep to the record: the bytes of the file outside the text fields arrive as
// they are, the bytes the file does not cover keep what they held, the last byte of
// every text field is the file's, and the board directories asked for fit their buffer.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "board/board_record.h"
#include "board/scrambler.h"
#include "fuzz/fuzz_support.h"

namespace {

constexpr std::size_t MaxFileSize = 400;
constexpr const char* DefinitionName = "QX_Brt:00001.DAT";
// What the record holds before each load, so that the bytes a short file leaves are known.
constexpr unsigned char Filler = 0xA5;
// The record's first byte after its text fields, and the end of each text field.
constexpr std::size_t TextFieldsEnd = 164;
constexpr std::size_t TextFieldEnds[] = {21, 37, 53, 69, 80, 89, 140, 164};
constexpr std::size_t NumberAt268 = 268;
constexpr std::size_t ShortFileSize = 266;

brix_fuzz::FuzzPlatform* Recorder = nullptr;

void Require(bool condition) {
  if (!condition) std::abort();
}

const unsigned char* RecordByte(std::size_t offset) {
  return reinterpret_cast<const unsigned char*>(&BoardRecord) + offset;
}

// The bytes after the text fields: the file's where it has them, else the filler, but for
// the number at 268 after a file of exactly 266 bytes.
void CheckNumbers(std::string_view file) {
  for (std::size_t offset = TextFieldsEnd; offset < BoardRecordSize; ++offset) {
    unsigned char expected =
        offset < file.size() ? static_cast<unsigned char>(file[offset]) : Filler;
    if (file.size() == ShortFileSize && offset >= NumberAt268) expected = 0;
    Require(*RecordByte(offset) == expected);
  }
}

// The last byte of a text field is never written, so a field without a NUL of its own
// keeps the byte the file gave it.
void CheckFieldEnds(std::string_view file) {
  for (std::size_t end : TextFieldEnds) {
    unsigned char expected =
        end - 1 < file.size() ? static_cast<unsigned char>(file[end - 1]) : Filler;
    Require(*RecordByte(end - 1) == expected);
  }
}

// The board directory and then its UPLOAD subdirectory, each a text that fits the path
// buffer.
void CheckBoardDirs() {
  Require(Recorder->made.size() == 2);
  const std::string& board = Recorder->made[0];
  const std::string& upload = Recorder->made[1];
  Require(upload.size() < BoardPathCapacity);
  Require(upload == board + "/UPLOAD");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* /*argc*/, char*** /*argv*/) {
  brix_fuzz::MakeDirs(brix_fuzz::InFuzzDir("QX_Brt"));
  Recorder = &brix_fuzz::InstallFuzzPlatform(
      brix_fuzz::VolumeLine("QX_Brt", brix_fuzz::InFuzzDir("QX_Brt")));
  brix_fuzz::UseLinkedHostLibrary();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  std::string_view input(reinterpret_cast<const char*>(data), size);
  std::size_t key_length = std::min<std::size_t>(static_cast<unsigned char>(input[0]), size - 1);
  std::string_view key = input.substr(1, key_length);
  std::string_view file = input.substr(1 + key_length);
  if (file.size() > MaxFileSize) return 0;

  // The key is a NUL-terminated text: a NUL in the input ends it there.
  std::memset(ScrambleKey, 0, sizeof ScrambleKey);
  std::memcpy(ScrambleKey, key.data(), std::min(key.size(), ScrambleKeyMaxLength));
  brix_fuzz::WriteFile(brix_fuzz::InFuzzDir("QX_Brt/00001.DAT"), std::string(file));
  std::memset(&BoardRecord, Filler, sizeof BoardRecord);
  Recorder->made.clear();

  Require(LoadBoard(DefinitionName) == 1);
  CheckNumbers(file);
  CheckFieldEnds(file);
  CheckBoardDirs();
  return 0;
}
