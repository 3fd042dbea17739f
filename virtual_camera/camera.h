// One virtual camera: its settings (kept while the scenario lives) and, while
// it is open, a session with its frame source, its current frames and the
// three library threads that call the camera's frame, status and IMU callbacks.
#pragma once

#include "frame_source.h"
#include "scenario.h"
#include "strict.h"

#include <TqCameraApi.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace vcam {

class session;

// A registered callback and its user pointer. invoke() runs on the one thread
// that serves this callback; clear() returns only when no call is running
// (unless it is called from inside that call).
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

class camera {
  public:
    camera(camera_script script, bool strict);

    const camera_script& script() const { return script_; }
    uint64_t handle() const { return script_.handle; }
    int index() const { return script_.index; }
    // The record DcGetDeviceList and DcOpenDevice hand out.
    TqDeviceInfo device_info() const;

    // The open session, or null.
    std::shared_ptr<session> current_session();
    // Whether the camera was opened and is closed now (strict-mode report).
    bool closed_after_open();
    // Opens a session; TQ_E_BUSY when open already. `self` is this camera.
    int32_t open(std::shared_ptr<camera> self);
    int32_t close();
    // Takes the session away without closing it (process exit).
    std::shared_ptr<session> abandon();

    int32_t get_bool(int32_t id, bool* value);
    int32_t set_bool(int32_t id, bool value);
    int32_t get_int(int32_t id, TqIntValue* value);
    int32_t set_int(int32_t id, int32_t value);
    int32_t get_float(int32_t id, TqFloatValue* value);
    int32_t get_string(int32_t id, char** value);
    int32_t set_string(int32_t id, const char* value);
    int32_t special_control(const char* command, void* argument);

    frame_settings read_frame_settings();
    int32_t work_mode() const { return work_mode_.load(); }
    bool strict() const { return strict_; }

  private:
    int32_t fetch_log_archive(const char* path);

    const camera_script script_;
    const bool strict_;
    std::mutex mutex_;  // everything below
    std::map<int32_t, int32_t> ints_;
    std::map<int32_t, float> floats_;
    std::map<int32_t, bool> bools_;
    std::map<int32_t, std::optional<std::string>> texts_;  // nullopt: a read leaves null
    int32_t obstacle_mode_ = 0;
    std::atomic<int32_t> work_mode_{0};
    std::shared_ptr<session> session_;
    bool was_opened_ = false;
};

class session : public std::enable_shared_from_this<session> {
  public:
    session(std::shared_ptr<camera> cam, bool strict);
    ~session();
    void start_threads();
    // Stops the stream and the threads; delivers the closing status event.
    void close();
    // Signals the threads to end and lets them go (process exit).
    void abandon();

    int32_t start_stream();
    int32_t stop_stream();
    int32_t get_new_frame();
    int32_t soft_trigger();
    int32_t get_ptr(int32_t id, void** value);
    int32_t save_xyz(const char* file_name);
    float measured_fps(bool rgb);

    int32_t register_frame_callback(TqFrameCallback fn, void* user);
    int32_t unregister_frame_callback();
    int32_t register_status_callback(TqCameraStatusCallback fn, void* user);
    int32_t unregister_status_callback();
    int32_t register_imu_callback(TqImuDataCallback fn, void* user);
    int32_t unregister_imu_callback();

    // Seconds since the camera was opened: the scene's clock.
    double scene_seconds() const;
    void settings_changed();

  private:
    enum class wait_result { ticket, stop, error };
    wait_result wait_for_ticket(std::unique_lock<std::mutex>& lock, bool for_callback,
                                frame_ticket& ticket, int32_t& error);
    bool take_ticket(frame_ticket& ticket);  // false: the script is used up ("none")
    void after_delivery(const frame_slot& slot);
    void push_status(int32_t status);  // with mutex_ held
    void finish_reconnect();           // with mutex_ held
    void produce(frame_slot& slot, const frame_ticket& ticket);
    float* xyz_of(frame_slot& slot);
    TqPointCloud* cloud_of(frame_slot& slot);
    void expire(frame_slot& slot);
    void free_slot(frame_slot& slot);
    frame_slot* slot_for_caller(std::unique_lock<std::mutex>& poll_lock);

    void frame_thread_main();
    void status_thread_main();
    void imu_thread_main();
    void recorded_imu_main();

    std::shared_ptr<camera> camera_;
    const camera_script& script_;
    page_pool pool_;
    const steady_clock::time_point opened_at_;
    const steady_clock::duration period_;
    const double scene_step_;
    std::unique_ptr<frame_source> source_;  // what the frames are made of

    std::mutex mutex_;  // stream state, frame source, status queue, reconnect
    std::condition_variable changed_;
    bool streaming_ = false;
    bool stopping_ = false;
    steady_clock::time_point stream_started_;
    steady_clock::time_point next_due_;
    int pending_triggers_ = 0;
    std::size_t script_pos_ = 0;
    int32_t frame_counter_ = 0;
    int64_t delivered_ = 0;
    std::size_t next_event_ = 0;
    bool reconnecting_ = false;
    steady_clock::time_point reconnect_end_;
    std::deque<TqCameraStatus> status_queue_;

    std::mutex meter_mutex_;
    std::deque<steady_clock::time_point> depth_times_, rgb_times_;

    std::mutex poll_mutex_;  // the polled frame
    frame_slot polled_;
    frame_slot from_callback_;  // touched only by the frame thread

    callback_slot<TqFrameCallback> frame_cb_;
    callback_slot<TqCameraStatusCallback> status_cb_;
    callback_slot<TqImuDataCallback> imu_cb_;

    std::thread frame_thread_, status_thread_, imu_thread_;
    std::atomic<std::thread::id> frame_thread_id_{};
};

}  // namespace vcam
