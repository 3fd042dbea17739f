/*
 * Passes messages from producing threads to the taking thread under one mutex. Publishing stores a
 * message, then calls the wake callback unless a wake is already pending; take() empties the slots
 * and the new events and so arms the next wake. Events go into two bounded lists, one emptied by
 * take() and one that stays for kept_events().
 */
#include "message_exchange.h"

message_exchange::message_exchange(int camera_count)
    : camera_count_(camera_count), latest_(std::size_t(camera_count) * channel_count) {}

void message_exchange::set_wake(std::function<void()> wake) {
    std::lock_guard<std::mutex> lock(mutex_);
    wake_ = std::move(wake);
}

// Expects the lock held. The waking path releases it first, so a callback that takes the mutex
// itself cannot deadlock.
void message_exchange::wake_if_idle(std::unique_lock<std::mutex>& lock) {
    if (wake_pending_ || !wake_) {
        return;
    }
    wake_pending_ = true;
    const std::function<void()> wake = wake_;
    lock.unlock();
    wake();
}

void message_exchange::publish(int camera, channel stream, shared_message message) {
    if (camera < 0 || camera >= camera_count_) {
        return;
    }
    std::unique_lock<std::mutex> lock(mutex_);
    // Replaces an unsent one: the older message is freed here or by its last reader.
    latest_[std::size_t(camera) * channel_count + static_cast<int>(stream)] = std::move(message);
    wake_if_idle(lock);
}

void message_exchange::publish_event(shared_message message) {
    std::unique_lock<std::mutex> lock(mutex_);
    status_event event{next_sequence_++, std::move(message)};
    kept_events_.push_back(event);
    if (kept_events_.size() > max_kept_status_events) {
        kept_events_.pop_front();
    }
    new_events_.push_back(std::move(event));
    // If 300 events arrive between the first two takes, sequences 45 to 300 remain.
    if (new_events_.size() > max_kept_status_events) {
        new_events_.erase(new_events_.begin());
    }
    wake_if_idle(lock);
}

void message_exchange::take(std::vector<latest_message>& latest,
                            std::vector<status_event>& events) {
    latest.clear();
    events.clear();
    std::lock_guard<std::mutex> lock(mutex_);
    // Cleared under the lock that also covers the emptying, so a message published afterwards
    // wakes again.
    wake_pending_ = false;
    for (std::size_t i = 0; i < latest_.size(); ++i) {
        if (latest_[i]) {
            latest.push_back({int(i / channel_count), static_cast<channel>(i % channel_count),
                              std::move(latest_[i])});
            latest_[i].reset();
        }
    }
    events.swap(new_events_);
}

std::vector<status_event> message_exchange::kept_events() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return {kept_events_.begin(), kept_events_.end()};
}
