#include "console.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <iostream>

#include "stop_signals.h"

std::atomic<char> last_key{'0'};

char read_key() {
    // One byte at a time straight from the descriptor, with nothing buffered
    // ahead, so waiting for a key can also watch for a stop request.
    for (;;) {
        // A stop request (Ctrl-C, SIGTERM) closes the console as end of input
        // does: this read and every later one return 'q' at once.
        if (stop_requested()) {
            return 'q';
        }
        pollfd watched[2] = {{STDIN_FILENO, POLLIN, 0}, {stop_signal_fd(), POLLIN, 0}};
        if (::poll(watched, stop_signal_fd() >= 0 ? 2 : 1, -1) < 0) {
            if (errno == EINTR) {
                continue;
            }
            return 'q';
        }
        if (stop_requested()) {
            return 'q';
        }
        unsigned char c = 0;
        const ssize_t got = ::read(STDIN_FILENO, &c, 1);
        if (got == 1) {
            return static_cast<char>(c);
        }
        if (got < 0 && (errno == EINTR || errno == EAGAIN)) {
            continue;
        }
        // A closed console can never deliver 'q'; treat its end as one.
        return 'q';
    }
}

char read_key_into_last_key() {
    const char key = read_key();
    // A 'q' ends every loop that polls the key, so it is never replaced: where
    // two threads read the console at once (a worker's fatal prompt beside the
    // main key loop), the line end that follows a 'q' must not undo it.
    char current = last_key.load();
    while (current != 'q' && !last_key.compare_exchange_weak(current, key)) {
    }
    return key;
}

bool is_quit_key(char key) {
    return key == 'q' || key == 'Q';
}

void read_keys_until_q(void (*on_key)(char key)) {
    if (last_key.load() == 'q') {
        return;
    }
    for (;;) {
        const char key = read_key_into_last_key();
        if (on_key != nullptr) {
            on_key(key);
        }
        // Another reader (a worker's fatal prompt) may have taken the 'q'.
        if (key == 'q' || last_key.load() == 'q') {
            return;
        }
    }
}

void prepare_console() {
    // Line-buffered even on a pipe: each line is seen as soon as it is complete.
    std::setvbuf(stdout, nullptr, _IOLBF, BUFSIZ);
}

const char* text_or_empty(const char* text) {
    return text != nullptr ? text : "";
}

void print_text_if_given(const char* label, const char* text) {
    if (text != nullptr) {
        print_line(std::cout, label, text);
    }
}
