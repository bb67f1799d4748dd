#include "driver/driver.h"
#include "host/process.h"

int main(int argc, char** argv) {
  // Room for the deepest scan the scanner allows, whatever the stack limit of the shell.
  constexpr unsigned long StackBytes = 256ul << 20;
  return RunWithStack(BrixMain, argc, argv, StackBytes);
}
