#include "key_watcher.h"

#include <chrono>
#include <cstdio>

#include "console.h"
#include "pacing.h"

namespace {

constexpr const char* quit_prompt = "**********press 'q' to exit********\n\n";

bool is_quit(char key) {
    return key == 'q' || key == 'Q';
}

}  // namespace

// Runs on its own detached thread; shares last_key (atomic) with the main loop.
void key_watcher() {
    std::printf("%s", quit_prompt);
    for (;;) {
        if (is_quit(read_key_into_last_key())) {
            return;
        }
        // Hold the key for a second so every frame in that second sees it.
        pause_for(std::chrono::seconds(1));
    }
}

// Runs on its own detached thread; shares last_key and the requests (atomics)
// with the frame handler, which clears a request when it has served it.
void key_watcher_with_snapshots(snapshot_requests* requests) {
    std::printf("\n**********press 's' to save********\n");
    std::printf("\n**********press 'q' to exit********\n");
    for (;;) {
        const char key = read_key_into_last_key();
        if (is_quit(key)) {
            return;
        }
        if (key == 's' || key == 'S') {
            requests->depth.store(true);
            requests->rgb.store(true);
        }
        pause_for(std::chrono::seconds(1));
    }
}

// Runs on its own detached thread; takes one character into last_key and ends.
void key_watcher_single_key() {
    std::printf("%s", quit_prompt);
    read_key_into_last_key();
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
