/*
 * Sleeps with nanosleep, which writes the remainder back into rest when interrupted.
 */
#include "host/sys/sleep.h"

#include <cerrno>

int SleepFor(struct timespec& rest) {
  return nanosleep(&rest, &rest) == 0 ? 0 : errno;
}
