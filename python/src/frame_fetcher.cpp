// frame_fetcher: the request/result hand-over and the fetch thread's loop.
#include "frame_fetcher.h"

#include "signals_held_back.h"

#include <new>

namespace tqcamera {

using namespace std::chrono_literals;

frame_fetcher::~frame_fetcher() {
    stop();
    join();
}

bool frame_fetcher::request(const copy_options& options, bool trigger) {
    {
        std::lock_guard lock(mutex_);
        const bool busy = phase_ == phase::requested || phase_ == phase::ready ||
                          (phase_ == phase::fetching && !abandoned_);
        if (stopping_ || busy) {
            return false;
        }
        // Idle, or an abandoned fetch still in the library: the fetch thread
        // takes this request as soon as that call returns, and drops its result.
        options_ = options;
        trigger_ = trigger;
        phase_ = phase::requested;
        if (!thread_.joinable()) {
            // The fetch thread never takes Ctrl-C: it inherits this mask.
            signals_held_back held;
            thread_ = std::thread([this] { run(); });
        }
    }
    to_fetcher_.notify_one();
    return true;
}

frame_fetcher::wait_state frame_fetcher::wait_for(std::chrono::nanoseconds slice) {
    std::unique_lock lock(mutex_);
    to_requester_.wait_for(lock, slice, [&] { return stopping_ || phase_ == phase::ready; });
    if (stopping_) {
        return wait_state::stopped;
    }
    return phase_ == phase::ready ? wait_state::ready : wait_state::waiting;
}

fetch_result frame_fetcher::take() {
    std::lock_guard lock(mutex_);
    phase_ = phase::idle;
    return std::move(result_);
}

void frame_fetcher::abandon() {
    {
        std::lock_guard lock(mutex_);
        if (phase_ == phase::ready) {
            result_ = fetch_result{};  // frees the copy now
            phase_ = phase::idle;
        } else if (phase_ == phase::requested) {
            phase_ = phase::idle;
        } else if (phase_ == phase::fetching) {
            abandoned_ = true;
        }
    }
    to_fetcher_.notify_all();
}

void frame_fetcher::stop() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    to_fetcher_.notify_all();
    to_requester_.notify_all();
}

void frame_fetcher::join() {
    if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) {
        thread_.join();
    }
}

bool frame_fetcher::given_up() {
    std::lock_guard lock(mutex_);
    return stopping_ || abandoned_;
}

void frame_fetcher::pause_unless_given_up(std::chrono::milliseconds pause) {
    std::unique_lock lock(mutex_);
    to_fetcher_.wait_for(lock, pause, [&] { return stopping_ || abandoned_; });
}

// Runs on the fetch thread.
void frame_fetcher::run() {
    std::unique_lock lock(mutex_);
    for (;;) {
        to_fetcher_.wait(lock, [&] { return stopping_ || phase_ == phase::requested; });
        if (stopping_) {
            return;
        }
        phase_ = phase::fetching;
        abandoned_ = false;
        const copy_options options = options_;
        const bool trigger = trigger_;
        lock.unlock();
        fetch_result result = fetch(options, trigger);
        lock.lock();
        if (stopping_) {
            return;
        }
        if (phase_ == phase::requested) {
            continue;  // abandoned and asked for again: serve the new request
        }
        if (abandoned_) {
            phase_ = phase::idle;
            continue;
        }
        result_ = std::move(result);
        phase_ = phase::ready;
        to_requester_.notify_all();
    }
}

// Runs on the fetch thread, without the lock: the library calls of one request.
fetch_result frame_fetcher::fetch(const copy_options& options, bool trigger) {
    fetch_result result;
    auto fail = [&](const char* operation, int32_t code) {
        result.operation = operation;
        result.code = code;
        return std::move(result);
    };
    for (;;) {
        if (trigger) {
            const int32_t code = DcSetCmd(handle_, TQ_CMD_SOFT_TRIGGER);
            if (code < 0) {
                return fail("DcSetCmd(TQ_CMD_SOFT_TRIGGER)", code);
            }
            if (code > 0) {
                result.warnings.emplace_back("DcSetCmd(TQ_CMD_SOFT_TRIGGER)", code);
            }
        }
        const int32_t code = DcSetCmd(handle_, TQ_CMD_GET_NEW_FRAME);
        if (code == TQ_E_TIMEOUT || code == TQ_E_RECONNECTING) {
            // No frame this time; the camera is slow or reconnecting. The
            // library waited a frame period already; the pause only keeps a
            // library that returns at once from turning this into a spin.
            if (given_up()) {
                return fail("DcSetCmd(TQ_CMD_GET_NEW_FRAME)", code);
            }
            pause_unless_given_up(10ms);
            continue;
        }
        // 0, and the two frame states that still bring a usable frame.
        if (code < 0 && code != TQ_E_FRAME_ID_NOT_MATCH && code != TQ_E_MULTI_MACHINE_SIGNAL) {
            return fail("DcSetCmd(TQ_CMD_GET_NEW_FRAME)", code);
        }
        if (code > 0) {
            result.warnings.emplace_back("DcSetCmd(TQ_CMD_GET_NEW_FRAME)", code);
        }
        void* record = nullptr;
        const int32_t read = DcGetPtrValue(handle_, TQ_PTR_FRAME_DATA, &record);
        if (read < 0) {
            return fail("DcGetPtrValue(TQ_PTR_FRAME_DATA)", read);
        }
        if (read > 0) {
            result.warnings.emplace_back("DcGetPtrValue(TQ_PTR_FRAME_DATA)", read);
        }
        if (record == nullptr) {
            return fail("DcGetPtrValue(TQ_PTR_FRAME_DATA) gave no frame record", TQ_E_NO_DATA);
        }
        try {
            copy_frame(*static_cast<const TqFrameData*>(record), handle_, options, result.frame);
        } catch (const std::bad_alloc&) {
            result.frame = owned_frame{};
            return fail("copying the frame (out of memory)", TQ_E_FAILED);
        }
        result.has_frame = true;
        return result;
    }
}

}  // namespace tqcamera
