// callback_slot: one registered callback of a camera (frame, status or IMU)
// and its user pointer. It owns only the registration. Two kinds of thread
// touch it: the program's threads register and unregister (set, clear), and
// the one session thread that serves this callback calls it (invoke); a lock
// orders them, and clear() returns only when no call is running (unless it is
// called from inside that call), so no callback comes after its
// unregistration has returned.
#pragma once

#include <condition_variable>
#include <mutex>
#include <thread>

namespace vcam {

template <typename Fn>
class callback_slot {
  public:
    // Returns whether a callback was registered already.
    bool set(Fn fn, void* user) {
        std::lock_guard lock(mutex_);
        const bool had = fn_ != nullptr;
        fn_ = fn;
        user_ = user;
        return had;
    }
    bool registered() const {
        std::lock_guard lock(mutex_);
        return fn_ != nullptr;
    }
    void clear() {
        std::unique_lock lock(mutex_);
        fn_ = nullptr;
        user_ = nullptr;
        idle_.wait(lock, [&] { return !calling_ || caller_ == std::this_thread::get_id(); });
    }
    // Calls the callback, if one is registered, then `after` (also when none
    // is); an unregistration waiting for the call returns only after both.
    template <typename Arg, typename After>
    bool invoke(Arg* arg, After after) {
        Fn fn;
        void* user;
        {
            std::lock_guard lock(mutex_);
            if (fn_ == nullptr) {
                after();
                return false;
            }
            fn = fn_;
            user = user_;
            calling_ = true;
            caller_ = std::this_thread::get_id();
        }
        fn(arg, user);
        after();
        {
            std::lock_guard lock(mutex_);
            calling_ = false;
        }
        idle_.notify_all();
        return true;
    }
    template <typename Arg>
    bool invoke(Arg* arg) {
        return invoke(arg, [] {});
    }

  private:
    mutable std::mutex mutex_;
    std::condition_variable idle_;
    Fn fn_ = nullptr;
    void* user_ = nullptr;
    bool calling_ = false;
    std::thread::id caller_;
};

}  // namespace vcam
