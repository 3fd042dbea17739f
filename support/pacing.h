// Loop pacing: every pause sleeps until a steady-clock deadline.
#pragma once

#include <chrono>

// now + duration, clamped to the largest time point instead of overflowing.
std::chrono::steady_clock::time_point deadline_after(std::chrono::steady_clock::time_point now,
                                                     std::chrono::steady_clock::duration duration);

// Sleeps until the steady clock reaches now + duration (clamped), or less: a
// stop request (SIGINT or SIGTERM, see stop_signals.h) ends every pause at once.
void pause_for(std::chrono::steady_clock::duration duration);
