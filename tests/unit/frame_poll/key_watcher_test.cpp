// frame_poll's key watcher: the keys that end it and what it leaves in last_key.
#include <gtest/gtest.h>

#include "console.h"
#include "console_io.h"
#include "frame_poll.h"

namespace {

TEST(key_watcher, upper_case_q_ends_it_and_stays_in_last_key) {
    stdin_feed input("Qx");
    last_key.store('0');
    stdout_capture output;
    key_watcher();
    EXPECT_EQ(output.text(), "**********press 'q' to exit********\n\n");
    EXPECT_EQ(last_key.load(), 'Q');
    EXPECT_EQ(input.unread(), "x");
}

TEST(key_watcher, end_of_input_ends_it_as_q) {
    stdin_feed input("");
    last_key.store('0');
    stdout_capture output;
    key_watcher();
    output.text();
    EXPECT_EQ(last_key.load(), 'q');
}

}  // namespace
