/*
 * Derives log times from one wall-clock reading plus the steady time elapsed since then.
 * start_log_clock() sets both starting points without a lock, so it must finish before other
 * threads ask for the time.
 */
#include "log_time.h"

#include <chrono>

namespace recording {

namespace {

// Written by start_log_clock() before the threads that read them start.
std::chrono::steady_clock::time_point steady_start = std::chrono::steady_clock::now();
// Stays 0 until the clock is started; log_time_now() then gives only the nanoseconds since program
// start.
uint64_t wall_start_ns = 0;

}  // namespace

void start_log_clock() {
    steady_start = std::chrono::steady_clock::now();
    wall_start_ns = static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                              std::chrono::system_clock::now().time_since_epoch())
                                              .count());
}

uint64_t log_time_now() {
    const auto elapsed = std::chrono::steady_clock::now() - steady_start;
    return wall_start_ns +
           static_cast<uint64_t>(
               std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed).count());
}

double log_clock_seconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - steady_start).count();
}

}  // namespace recording
