/*
 * Runs one brix command from its arguments to its exit code. The arguments choose between a
 * version report, a scan of the given paths and a scan of board lists. Both scans need the library
 * behind HostBase open first and add to the shared RunTotals, while RunExport, when the platform
 * supplies one, is open around them. RunCommand wraps the whole run to turn exhausted memory into
 * an exit code.
 */
#include "driver/driver.h"

#include <new>
#include <string>

#include "board/board_list.h"
#include "board/scrambler.h"
#include "driver/version.h"
#include "host/decimal.h"
#include "host/exec.h"
#include "host/output.h"
#include "host/platform.h"
#include "host/process.h"
#include "host/tarvo.h"
#include "scan/report.h"
#include "scan/scan.h"

namespace {

// What the arguments ask for.
struct Mode {
  bool version_report = false;
  std::int32_t board_selector = 0;  // 0: path mode; -1: all board lists
};

// Only the first character of a lone argument counts, so "*abc" selects all board lists just as
// "*" does. With "-*" and "12" the selector is 12; anything else stays in path mode.
Mode ChooseMode(int argc, char** argv) {
  Mode mode;
  if (argc == 2 && argv[1][0] == '?') mode.version_report = true;
  if (argc == 2 && argv[1][0] == '*') mode.board_selector = -1;
  if (argc == 3 && argv[1][0] == '-' && argv[1][1] == '*')
    mode.board_selector = DecimalValue(argv[2]);
  return mode;
}

// Starts the copy of the scan that the platform asks for, if any, named by the arguments.
void BeginExport(int argc, char** argv, const Mode& mode) {
  RunExport = CurrentPlatform().Export();
  if (RunExport == nullptr) return;
  std::string label;
  for (int i = 1; i < argc; ++i) label += (i > 1 ? " " : "") + std::string(argv[i]);
  if (label.empty()) label = ".";
  RunExport->BeginRun(VersionNumberText, label.c_str(), mode.board_selector == 0 && argc == 2);
}

void EndExport() {
  if (RunExport != nullptr) RunExport->EndRun();
  RunExport = nullptr;
}

int Finish(int code) {
  EndOutput();
  return code;
}

}  // namespace

int BrixMain(int argc, char** argv) {
  // Writable and static because argv holds plain char pointers.
  static char current_directory[] = "";
  char* no_arguments[] = {argc > 0 ? argv[0] : current_directory, current_directory, nullptr};
  if (argc == 1) {
    argv = no_arguments;  // a bare call scans the current directory
    argc = 2;
  }
  Mode mode = ChooseMode(argc, argv);
  if (mode.version_report) {
    WriteVersionReport();
    return Finish(RETURN_OK);
  }

  Printf("%s\n\n", VersionText);
  HostBase = OpenLibrary(TarvoLibraryName, TarvoMinimumVersion);
  if (HostBase == nullptr) {
    Printf("\n%s V %d nicht gestartet!\n", TarvoLibraryName, static_cast<int>(TarvoMinimumVersion));
    return Finish(RETURN_FAIL);
  }

  LoadScrambleKey();
  BeginExport(argc, argv, mode);
  std::int64_t total_bytes = 0;
  if (mode.board_selector == 0) {
    for (int i = 1; i < argc; ++i) total_bytes += ScanTopLevel(&RunTotals, argv[i]);
  } else {
    total_bytes = ScanBoards(mode.board_selector, &RunTotals);
    // A board scan that totals zero bytes ends here with success and no summary.
    if (total_bytes == 0) {
      EndExport();
      CloseLibrary(HostBase);
      HostBase = nullptr;
      return Finish(RETURN_OK);
    }
  }
  // Two paths or "-* 12" give argc 3 and a summary; one path or a lone "*" gives none.
  if (argc > 2) WriteSummary(&RunTotals, total_bytes);
  EndExport();
  CloseLibrary(HostBase);
  HostBase = nullptr;
  return Finish(RETURN_OK);
}

int RunCommand(int argc, char** argv) {
  try {
    return BrixMain(argc, argv);
  } catch (const std::bad_alloc&) {
    DiscardOutput();
    ReportOutOfMemory();
    if (HostBase != nullptr) CloseLibrary(HostBase);
    HostBase = nullptr;
    return RETURN_FAIL;
  }
}
