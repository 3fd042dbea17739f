// The stop request of SIGINT and SIGTERM. Each case runs in a child process
// (a death test), because a delivered signal changes the process for good.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "console.h"
#include "pacing.h"
#include "stop_signals.h"

namespace {

bool readable(int fd) {
    pollfd entry{fd, POLLIN, 0};
    return ::poll(&entry, 1, 0) == 1 && (entry.revents & POLLIN) != 0;
}

// Exits 0 when the first signal only requested the stop and woke the pipe for
// every poller, 1 otherwise.
void first_signal_requests_stop(int signal_number) {
    install_stop_signals();
    if (stop_requested() || readable(stop_signal_fd())) {
        std::_Exit(1);
    }
    ::raise(signal_number);
    // Two pollers both see the request: the pipe is never drained.
    const bool seen = stop_requested() && readable(stop_signal_fd()) && readable(stop_signal_fd());
    std::_Exit(seen ? 0 : 1);
}

// A signal sent to the process while a thread waits in poll() wakes it.
void signal_wakes_a_polling_thread() {
    install_stop_signals();
    bool woke = false;
    std::thread waiter([&] {
        pollfd entry{stop_signal_fd(), POLLIN, 0};
        while (::poll(&entry, 1, 10000) < 0) {
        }
        woke = (entry.revents & POLLIN) != 0;
    });
    ::kill(::getpid(), SIGTERM);
    waiter.join();
    std::_Exit(woke && stop_requested() ? 0 : 1);
}

void second_signal_ends_at_once(int signal_number) {
    install_stop_signals();
    ::raise(signal_number);
    ::raise(signal_number);
    std::_Exit(0);  // not reached: the second signal ends the process
}

// Standard input becomes a pipe that stays open and empty: a read waits.
void console_without_keys() {
    int ends[2];
    if (::pipe(ends) != 0 || ::dup2(ends[0], STDIN_FILENO) < 0) {
        std::_Exit(2);
    }
}

// A thread waiting for a key is woken by the signal and reads 'q', as at the
// end of input; so does every read after it, and last_key keeps the 'q'.
void signal_wakes_a_key_reader(int signal_number) {
    console_without_keys();
    install_stop_signals();
    char key = 0;
    std::thread reader([&] { key = read_key_into_last_key(); });
    // Let the reader reach its wait (it reads 'q' either way).
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ::kill(::getpid(), signal_number);
    reader.join();
    const bool later_reads_q = read_key() == 'q';
    std::_Exit(key == 'q' && later_reads_q && last_key.load() == 'q' ? 0 : 1);
}

// A long pause ends as soon as the signal comes, and one begun after it does
// not wait at all.
void signal_ends_a_pause() {
    install_stop_signals();
    using clock = std::chrono::steady_clock;
    const auto start = clock::now();
    std::thread sender([] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        ::kill(::getpid(), SIGINT);
    });
    pause_for(std::chrono::minutes(10));
    pause_for(std::chrono::minutes(10));
    sender.join();
    std::_Exit(clock::now() - start < std::chrono::seconds(30) ? 0 : 1);
}

// Without a signal a pause lasts its whole length.
void pause_without_a_signal_lasts() {
    install_stop_signals();
    using clock = std::chrono::steady_clock;
    const auto start = clock::now();
    pause_for(std::chrono::milliseconds(200));
    std::_Exit(clock::now() - start >= std::chrono::milliseconds(200) ? 0 : 1);
}

}  // namespace

TEST(stop_signals, a_signal_wakes_a_thread_waiting_for_a_key) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(signal_wakes_a_key_reader(SIGINT), testing::ExitedWithCode(0), "");
    EXPECT_EXIT(signal_wakes_a_key_reader(SIGTERM), testing::ExitedWithCode(0), "");
}

TEST(stop_signals, a_signal_ends_pauses) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(signal_ends_a_pause(), testing::ExitedWithCode(0), "");
    EXPECT_EXIT(pause_without_a_signal_lasts(), testing::ExitedWithCode(0), "");
}

TEST(stop_signals, first_sigint_or_sigterm_only_requests_the_stop) {
    EXPECT_EXIT(first_signal_requests_stop(SIGINT), testing::ExitedWithCode(0), "");
    EXPECT_EXIT(first_signal_requests_stop(SIGTERM), testing::ExitedWithCode(0), "");
}

TEST(stop_signals, a_signal_wakes_a_thread_polling_the_descriptor) {
    EXPECT_EXIT(signal_wakes_a_polling_thread(), testing::ExitedWithCode(0), "");
}

TEST(stop_signals, a_second_signal_ends_the_process_by_that_signal) {
    EXPECT_EXIT(second_signal_ends_at_once(SIGINT), testing::KilledBySignal(SIGINT), "");
    EXPECT_EXIT(second_signal_ends_at_once(SIGTERM), testing::KilledBySignal(SIGTERM), "");
}

TEST(stop_signals, no_descriptor_before_installation) {
    EXPECT_EXIT(std::_Exit(stop_signal_fd() == -1 && !stop_requested() ? 0 : 1),
                testing::ExitedWithCode(0), "");
}
