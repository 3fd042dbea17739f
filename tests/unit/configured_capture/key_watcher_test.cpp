// configured_capture's key watcher: its prompts, the snapshot requests, and
// the keys that end it.
#include <gtest/gtest.h>

#include "configured_capture.h"
#include "console.h"
#include "console_io.h"

namespace {

TEST(key_watcher_with_snapshots, s_sets_both_requests_and_q_ends_it) {
    // The capital S must count as the 's' of the prompt, and q must end the call, since it runs on
    // the test's own thread.
    stdin_feed input("Sq");
    last_key.store('0');
    snapshot_requests requests;
    stdout_capture output;
    key_watcher_with_snapshots(&requests);
    EXPECT_EQ(output.text(),
              "\n**********press 's' to save********\n\n**********press 'q' to exit********\n");
    EXPECT_TRUE(requests.depth.load());
    EXPECT_TRUE(requests.rgb.load());
    EXPECT_EQ(last_key.load(), 'q');
}

TEST(key_watcher_with_snapshots, upper_case_q_ends_it_at_once_without_a_request) {
    stdin_feed input("Qs");
    // Preset to a key that is not in the input, so no earlier test's key remains.
    last_key.store('0');
    snapshot_requests requests;
    stdout_capture output;
    key_watcher_with_snapshots(&requests);
    output.text();
    EXPECT_FALSE(requests.depth.load());
    EXPECT_FALSE(requests.rgb.load());
    // The watcher stops at Q and leaves the following key in the input.
    EXPECT_EQ(input.unread(), "s");
}

}  // namespace
