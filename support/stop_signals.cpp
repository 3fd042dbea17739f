#include "stop_signals.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

namespace {

// Written by the handler, read by every thread: lock-free, so a store from a
// signal handler is safe.
std::atomic<bool> requested{false};
static_assert(std::atomic<bool>::is_always_lock_free);

// The self-pipe: the handler writes one byte to [1]; pollers watch [0].
int pipe_fds[2] = {-1, -1};

// Runs on whichever thread the kernel picks; touches only the flag and the pipe.
void on_stop_signal(int signal_number) {
    if (requested.exchange(true)) {
        // Second signal: the user does not want to wait for the normal end.
        ::signal(signal_number, SIG_DFL);
        ::raise(signal_number);
        return;
    }
    const int saved_errno = errno;
    const char byte = 1;
    // The pipe is empty and non-blocking: the one byte always fits.
    [[maybe_unused]] const ssize_t written = ::write(pipe_fds[1], &byte, 1);
    errno = saved_errno;
}

}  // namespace

void install_stop_signals() {
    if (pipe_fds[0] < 0 && ::pipe2(pipe_fds, O_CLOEXEC | O_NONBLOCK) != 0) {
        pipe_fds[0] = pipe_fds[1] = -1;
    }
    struct sigaction action {};
    action.sa_handler = on_stop_signal;
    sigemptyset(&action.sa_mask);
    // Calls interrupted by the signal resume, so code that does not watch for
    // the stop (the image library, file writes) is not disturbed by it.
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGINT, &action, nullptr);
    ::sigaction(SIGTERM, &action, nullptr);
}

bool stop_requested() {
    return requested.load();
}

int stop_signal_fd() {
    return pipe_fds[0];
}
