/*
 * Hands the arguments to InfoMain, whose result becomes the exit code.
 */
#include "driver/device_info.h"

int main(int argc, char** argv) {
  return InfoMain(argc, argv);
}
