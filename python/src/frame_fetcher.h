// frame_fetcher: the thread that asks the library for one camera's frames.
//
// TQ_CMD_GET_NEW_FRAME blocks until the camera's next frame, up to a whole
// frame period (seconds for a slow camera), and cannot be interrupted. So the
// Python thread never makes that call itself: it posts a request here and
// waits in short slices on this object, with the GIL released, so that Ctrl-C
// is seen between slices. The fetch thread makes the request (a software
// trigger first when asked), copies the frame out of the library's buffers
// before anything can ask for the next one, and hands the copy over.
//
// Threads: the requester (any Python thread, one request at a time) and the
// fetch thread, which is started by the first request and ends at stop().
// Everything below the public calls is shared under mutex_.
#pragma once

#include "frame_copy.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace tqcamera {

// What one request brought: a frame, or the library call that failed.
struct fetch_result {
    int32_t code = 0;       // the failed call's result; 0 with a frame
    std::string operation;  // the call that failed
    std::vector<std::pair<std::string, int32_t>> warnings;  // calls that returned > 0
    bool has_frame = false;
    owned_frame frame;
};

class frame_fetcher {
  public:
    enum class wait_state { waiting, ready, stopped };

    explicit frame_fetcher(uint64_t handle) : handle_(handle) {}
    ~frame_fetcher();
    frame_fetcher(const frame_fetcher&) = delete;
    frame_fetcher& operator=(const frame_fetcher&) = delete;

    // Starts a request; false when one is pending already or after stop().
    // A request goes on through TQ_E_TIMEOUT and TQ_E_RECONNECTING until it
    // brings a frame, fails otherwise, or is abandoned.
    bool request(const copy_options& options, bool trigger);
    // Waits up to `slice` for the request's end.
    wait_state wait_for(std::chrono::nanoseconds slice);
    // The finished request's result (after wait_for returned ready).
    fetch_result take();
    // The requester gave up (a timeout, Ctrl-C): what the request brings is
    // dropped, so a later request never gets an old frame.
    void abandon();
    // No new requests; waiters wake with `stopped`. Returns at once.
    void stop();
    // Waits until the library call in flight has returned and the thread has
    // ended (after stop()).
    void join();

  private:
    enum class phase { idle, requested, fetching, ready };

    void run();
    fetch_result fetch(const copy_options& options, bool trigger);
    // Whether the request in flight is no longer wanted.
    bool given_up();
    // Sleeps up to `pause`, waking early at stop() or abandon().
    void pause_unless_given_up(std::chrono::milliseconds pause);

    const uint64_t handle_;
    std::mutex mutex_;
    std::condition_variable to_fetcher_;
    std::condition_variable to_requester_;
    phase phase_ = phase::idle;
    bool abandoned_ = false;
    bool stopping_ = false;
    copy_options options_;
    bool trigger_ = false;
    fetch_result result_;
    std::thread thread_;
};

}  // namespace tqcamera
