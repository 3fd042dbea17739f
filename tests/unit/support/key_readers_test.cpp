// The main-thread key loop: which characters it takes, what it stores in
// last_key, and when it stops.
#include <gtest/gtest.h>

#include <string>

#include "console.h"
#include "console_io.h"

namespace {

std::string keys_seen;

void remember_key(char key) {
    keys_seen.push_back(key);
}

void another_reader_takes_q(char key) {
    keys_seen.push_back(key);
    // As a worker's fatal prompt would, beside the main key loop.
    last_key.store('q');
}

TEST(read_keys_until_q, reads_until_a_lower_case_q_and_shows_every_key) {
    stdin_feed input("sQ\nqrest");
    last_key.store('0');
    keys_seen.clear();
    read_keys_until_q(remember_key);
    EXPECT_EQ(keys_seen, "sQ\nq");
    EXPECT_EQ(last_key.load(), 'q');
    EXPECT_EQ(input.unread(), "rest");
}

TEST(read_keys_until_q, reads_nothing_when_q_is_already_stored) {
    stdin_feed input("abc");
    last_key.store('q');
    read_keys_until_q();
    EXPECT_EQ(input.unread(), "abc");
}

TEST(read_keys_until_q, ends_when_another_reader_stored_q) {
    stdin_feed input("\nmore");
    last_key.store('0');
    keys_seen.clear();
    read_keys_until_q(another_reader_takes_q);
    EXPECT_EQ(keys_seen, "\n");
    EXPECT_EQ(input.unread(), "more");
}

TEST(read_keys_until_q, end_of_input_ends_the_loop) {
    stdin_feed input("ab");
    last_key.store('0');
    read_keys_until_q();
    EXPECT_EQ(last_key.load(), 'q');
}

}  // namespace
