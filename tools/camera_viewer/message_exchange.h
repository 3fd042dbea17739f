// Hands what the cameras produce to the network thread. Between them at most
// one message per camera and channel waits: a newer one replaces it, so a
// network thread that falls behind costs frames, never memory. Status events
// are never replaced: they are kept (the latest few hundred) for every client,
// also those that connect later.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <vector>

#include "wire_format.h"

struct latest_message {
    int camera = 0;
    channel stream = channel::depth;
    shared_message message;
};

struct status_event {
    uint64_t sequence = 0;  // from 1, in the order the events arrived
    shared_message message;
};

inline constexpr std::size_t max_kept_status_events = 256;

class message_exchange {
  public:
    explicit message_exchange(int camera_count);

    // Called (from a producing thread) when the first message of a batch
    // arrives; the network thread then calls take(). Set before producing starts.
    void set_wake(std::function<void()> wake);

    // Any thread: the newest message of a camera's channel.
    void publish(int camera, channel stream, shared_message message);
    // Any thread: a status event, kept and given to every client.
    void publish_event(shared_message message);

    // Network thread: how many clients watch; producers skip their work when
    // none does.
    void set_client_count(std::size_t count) { client_count_.store(count); }
    bool has_clients() const { return client_count_.load() > 0; }

    // Network thread: everything published since the last take.
    void take(std::vector<latest_message>& latest, std::vector<status_event>& events);
    // Network thread: the kept status events, oldest first, for a new client.
    std::vector<status_event> kept_events() const;

  private:
    void wake_if_idle(std::unique_lock<std::mutex>& lock);

    mutable std::mutex mutex_;
    std::function<void()> wake_;
    bool wake_pending_ = false;
    int camera_count_;
    std::vector<shared_message> latest_;  // camera * channel_count + channel
    std::vector<status_event> new_events_;
    std::deque<status_event> kept_events_;
    uint64_t next_sequence_ = 1;
    std::atomic<std::size_t> client_count_{0};
};
