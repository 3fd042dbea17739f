// imu_stream's key watcher takes exactly one character: the main thread reads
// the next one.
#include <gtest/gtest.h>

#include "console.h"
#include "console_io.h"
#include "imu_stream.h"

namespace {

TEST(key_watcher_single_key, takes_exactly_one_character) {
    stdin_feed input("q\n");
    last_key.store('0');
    stdout_capture output;
    key_watcher_single_key();
    EXPECT_EQ(output.text(), "**********press 'q' to exit********\n\n");
    EXPECT_EQ(last_key.load(), 'q');
    EXPECT_EQ(input.unread(), "\n");
}

}  // namespace
