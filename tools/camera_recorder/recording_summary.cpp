/*
 * Words the closing size line by comparing the two byte counts and dividing the larger by the
 * smaller, so the ratio is at least 1.
 */
#include "recording_summary.h"

#include <cstdio>

std::string size_summary(uint64_t file_bytes, uint64_t message_bytes, uint64_t items_recorded) {
    const double file = static_cast<double>(file_bytes);
    const double messages = static_cast<double>(message_bytes);
    char text[128];
    // Both divisors are nonzero past this test. Equal sizes take the "smaller" branch and read
    // 1.00x.
    if (items_recorded == 0 || file_bytes == 0 || message_bytes == 0) {
        std::snprintf(text, sizeof text, "%.1f MB, no frames or samples recorded", file / 1e6);
    } else if (file_bytes <= message_bytes) {
        std::snprintf(text, sizeof text, "%.1f MB, %.2fx smaller than the %.1f MB of messages",
                      file / 1e6, messages / file, messages / 1e6);
    } else {
        std::snprintf(text, sizeof text, "%.1f MB, %.2fx larger than the %.1f MB of messages",
                      file / 1e6, file / messages, messages / 1e6);
    }
    return text;
}
