// Console key readers that run beside a program's main loop.
#pragma once

#include <atomic>

// Detached watcher thread body: prints "**********press 'q' to exit********\n\n",
// then reads characters into last_key until 'q' or 'Q' (end of input counts as
// 'q'), pausing 1 s after every other key.
void key_watcher();

// Snapshot requests that a watcher sets and a frame handler clears when served.
struct snapshot_requests {
    std::atomic<bool> depth{false};
    std::atomic<bool> rgb{false};
};

// Watcher with save requests: prints "\n**********press 's' to save********\n"
// and "\n**********press 'q' to exit********\n"; 's' or 'S' set both requests;
// 'q' or 'Q' end the thread at once; every other key (s and S included) is
// followed by a 1 s pause. `requests` must outlive the process's use of it.
void key_watcher_with_snapshots(snapshot_requests* requests);

// Watcher that prints "**********press 'q' to exit********\n\n", reads one
// character into last_key, and ends.
void key_watcher_single_key();

// Main-thread key loop of the callback programs and the monitor: unless last_key
// already holds 'q', reads characters into last_key until one is 'q' (end of
// input counts as 'q'). on_key, when given, runs for every character read
// before the test for 'q'.
void read_keys_until_q(void (*on_key)(char key) = nullptr);
