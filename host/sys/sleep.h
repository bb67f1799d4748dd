// Waiting on the host's clock.
#pragma once

#include <ctime>

// Sleeps for rest: 0 when the time has passed, else the errno value of the sleep that
// ended early (EINTR when a signal came), with rest set to the time still to wait.
int SleepFor(struct timespec& rest);
