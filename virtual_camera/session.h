// session: one opening of a camera, from DcOpenDevice to DcCloseDevice. It
// reads the camera's script and settings (shared with the camera) and owns
// the camera's frame source (frame_source.h), the stream state and its
// pacing, the scripted faults (reconnections), the frames a program holds
// (the polled one and the callback's), the status events queued for
// delivery, the frame-rate meter, the three registered callbacks
// (callback_slot.h) and the three library threads that call them.
//
// Threads: program threads call the public functions; the session's frame
// thread calls the frame callback, its status thread the status callback,
// its IMU thread the IMU callback. Each lock below says what it guards; the
// callback slots lock themselves.
#pragma once

#include "callback_slot.h"
#include "frame_source.h"
#include "scenario.h"
#include "settings_store.h"
#include "strict.h"

#include <TqCameraApi.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>

namespace vcam {

class session : public std::enable_shared_from_this<session> {
  public:
    // An opening of the camera of `script`, whose settings are `settings`.
    session(std::shared_ptr<const camera_script> script, std::shared_ptr<settings_store> settings,
            bool strict);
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
    frame_slot* slot_for_caller(std::unique_lock<std::mutex>& poll_lock);

    void frame_thread_main();
    void status_thread_main();
    void imu_thread_main();

    const std::shared_ptr<const camera_script> script_owner_;
    const camera_script& script_;
    const std::shared_ptr<settings_store> settings_;  // the camera's, read each frame
    page_pool pool_;
    const steady_clock::time_point opened_at_;
    const steady_clock::duration period_;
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
