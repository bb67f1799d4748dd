#include "driver/driver.h"
#include "host/process.h"
#include "host/typed_names.h"
#include "scan/scan.h"

int main(int argc, char** argv) {
  // Room for the deepest scan the scanner allows, whatever the stack limit of the shell:
  // a level takes well under a kilobyte of stack and one open directory.
  constexpr unsigned long StackBytes = 256ul << 20;
  constexpr int Descriptors = MaxScanDepth + 64;
  DeclareTypedNames(argc, argv);
  return RunWithStack(BrixMain, argc, argv, StackBytes, Descriptors);
}
