// The log time of recorded messages: nanoseconds since 1970, taken as the
// wall clock when the clock starts plus the steady clock since, so log times
// never go backwards when the system clock is set.
#pragma once

#include <cstdint>

namespace recording {

// Starts the process's log clock (again); call before any thread reads it.
void start_log_clock();
// The log time now; any thread.
uint64_t log_time_now();
// Seconds of steady time since start_log_clock().
double log_clock_seconds();

}  // namespace recording
