// configured_capture: the library-wide options and a fixed list of camera
// settings, then a polling loop with depth and RGB views and one snapshot per
// request.
#pragma once

#include <atomic>

// Snapshot requests that the key watcher sets and the frame handler clears
// when it has written that stream's snapshot.
struct snapshot_requests {
    std::atomic<bool> depth{false};
    std::atomic<bool> rgb{false};
};

// The key watcher: prints "\n**********press 's' to save********\n" and
// "\n**********press 'q' to exit********\n", then reads characters into
// last_key: 's' or 'S' set both requests; 'q' or 'Q' (end of input counts as
// 'q') end the thread at once; every other key, 's' and 'S' included, is
// followed by a 1 s pause. `requests` must outlive the process's use of it.
void key_watcher_with_snapshots(snapshot_requests* requests);

// Sets the library-wide options and a fixed list of camera settings, then
// polls frames and shows their depth and RGB images; 's' or 'S' saves one
// snapshot of each, 'q' or 'Q' ends. Returns 0 after 'q'/'Q', -1 on a failure.
int configured_capture();
