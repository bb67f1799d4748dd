#include "board/board_list.h"

#include <cstdio>

#include "board/board_record.h"
#include "host/decimal.h"
#include "host/dos.h"

namespace {

// The shell command that joins every board list whose number has three characters into
// one file, and that file.
constexpr const char* JoinListsCommand = "Type QX_Sys:BrettNummern??? > QX_Ram:BrettNummern";
constexpr const char* JoinedListName = "QX_Ram:BrettNummern";

// A list piece holds at most this many characters; the buffer adds the NUL.
constexpr ULONG ListPieceLength = 5;

// A piece made only of blanks, tabs, CR and LF names no board. Such pieces fall wherever a
// number of five digits is followed by its line end, and taking them for board 0 cost every
// such line ten open attempts and five seconds of pauses for a board that is not there.
bool NamesNoBoard(const char* piece) {
  for (const char* p = piece; *p != '\0'; ++p)
    if (*p != ' ' && *p != '\t' && *p != '\r' && *p != '\n') return false;
  return true;
}

// Reads the next piece of the list into piece: at most ListPieceLength characters, up to
// and with a newline. False at the end of the list, and at a piece that begins with a NUL
// byte, which ends the list as well.
bool ReadListPiece(BPTR list, char (&piece)[ListPieceLength + 1]) {
  if (FGets(list, piece, sizeof piece) == nullptr) return false;
  return piece[0] != '\0';
}

// Opens the selected list: a list of its own for a selector above 0, else the joined list,
// made anew first. A failing join is not looked at: the joined list is read as it stands.
BPTR OpenBoardList(std::int32_t selector) {
  char list_name[40];
  if (selector > 0) {
    std::snprintf(list_name, sizeof list_name, "QX_Sys:BrettNummern%03d",
                  static_cast<int>(selector));
  } else {
    Execute(JoinListsCommand, 0, 0);
    std::snprintf(list_name, sizeof list_name, "%s", JoinedListName);
  }
  return OpenWithRetry(list_name);
}

// Loads board board_number and scans its directory into node; returns the bytes that the
// scan added, weighed with the block size of the board's own volume, or 0 when the board
// cannot be loaded. The directory comes from the number in the loaded record, which may
// differ from board_number.
std::int64_t ScanBoard(std::int32_t board_number, UsageNode* node) {
  char definition_name[32];
  std::snprintf(definition_name, sizeof definition_name, "QX_Brt:%05d.DAT",
                static_cast<int>(board_number));
  if (LoadBoard(definition_name) == 0) return 0;

  char board_path[BoardPathCapacity];
  FormBoardPath(board_path, "");
  return ScanTopLevel(node, board_path);
}

}  // namespace

std::int64_t ScanBoards(std::int32_t selector, UsageNode* node) {
  BPTR list = OpenBoardList(selector);
  if (list == 0) return 0;
  std::int64_t total_bytes = 0;
  char piece[ListPieceLength + 1];
  while (ReadListPiece(list, piece)) {
    if (NamesNoBoard(piece)) continue;
    total_bytes += ScanBoard(DecimalValue(piece), node);
  }
  Close(list);
  return total_bytes;
}
