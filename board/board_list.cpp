#include "board/board_list.h"

// Board mode is not built yet: no board is scanned.
std::int64_t ScanBoards(std::int32_t /*selector*/, UsageNode* /*node*/) { return 0; }
