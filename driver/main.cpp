#include <new>

#include "driver/driver.h"
#include "host/process.h"
#include "host/typed_names.h"
#include "scan/scan.h"

namespace {

// The command on the stack it was given, its scan held to the depth that this stack and the
// address space left hold.
int RunOnStack(int argc, char** argv) {
  ScanDepthLimit = ScanDepthFor(StackBytesLeft(), AddressSpaceLeft());
  return RunCommand(argc, argv);
}

}  // namespace

int main(int argc, char** argv) {
  // Room for the deepest scan the scanner allows, whatever the stack limit of the shell:
  // a level takes under a kilobyte of stack and one open directory. Where less can be had
  // the scan goes less deep.
  constexpr unsigned long StackBytes = 256ul << 20;
  constexpr int Descriptors = MaxScanDepth + 64;
  KeepMemoryReserve();
  try {
    DeclareTypedNames(argc, argv);
  } catch (const std::bad_alloc&) {
    EndForWantOfMemory();
  }
  return RunWithStack(RunOnStack, argc, argv, StackBytes, Descriptors);
}
