#include "pacing.h"

#include <thread>

std::chrono::steady_clock::time_point deadline_after(std::chrono::steady_clock::time_point now,
                                                     std::chrono::steady_clock::duration duration) {
    using clock = std::chrono::steady_clock;
    if (duration > clock::duration::zero() && now > clock::time_point::max() - duration) {
        return clock::time_point::max();
    }
    if (duration < clock::duration::zero() && now < clock::time_point::min() - duration) {
        return clock::time_point::min();
    }
    return now + duration;
}

void pause_for(std::chrono::steady_clock::duration duration) {
    std::this_thread::sleep_until(deadline_after(std::chrono::steady_clock::now(), duration));
}
