/*
 * Turns a pause into a fixed deadline and waits for it while watching the stop descriptor. The
 * deadline is computed once, so early wake-ups and repeated waits do not lengthen the pause.
 */
#include "pacing.h"

#include <poll.h>

#include <thread>

#include "stop_signals.h"

std::chrono::steady_clock::time_point deadline_after(std::chrono::steady_clock::time_point now,
                                                     std::chrono::steady_clock::duration duration) {
    using clock = std::chrono::steady_clock;
    // Compared by subtracting from the limit, because the sum itself could overflow: with a limit
    // of 100, now 95 and duration 10, 95 > 90 clamps to 100.
    if (duration > clock::duration::zero() && now > clock::time_point::max() - duration) {
        return clock::time_point::max();
    }
    if (duration < clock::duration::zero() && now < clock::time_point::min() - duration) {
        return clock::time_point::min();
    }
    return now + duration;
}

void pause_for(std::chrono::steady_clock::duration duration) {
    using clock = std::chrono::steady_clock;
    const clock::time_point deadline = deadline_after(clock::now(), duration);
    const int stop_fd = stop_signal_fd();
    // Without a descriptor there is nothing to poll, so this sleep runs its full length.
    if (stop_fd < 0) {
        std::this_thread::sleep_until(deadline);
        return;
    }
    // Watching the stop descriptor while waiting: a program asked to end
    // (SIGINT, SIGTERM) does not wait out its pauses.
    for (;;) {
        const clock::time_point now = clock::now();
        // Tested again on each pass, since ppoll also returns on a timeout or an interrupting
        // signal.
        if (now >= deadline || stop_requested()) {
            return;
        }
        const auto left = std::chrono::duration_cast<std::chrono::nanoseconds>(deadline - now);
        const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(left);
        // The nanosecond part must stay below one second: 1.5 s becomes 1 and 500000000.
        const timespec timeout{static_cast<time_t>(seconds.count()),
                               static_cast<long>((left - seconds).count())};
        pollfd watched{stop_fd, POLLIN, 0};
        const bool forever = deadline == clock::time_point::max();
        if (::ppoll(&watched, 1, forever ? nullptr : &timeout, nullptr) > 0) {
            return;
        }
    }
}
