// The seam between an open camera's session and where its frames and IMU
// samples come from. The session (session.h) keeps the stream state, the
// pacing, the scripted faults, the status events and the callback threads; a
// frame source only says what the next frame is, fills a frame slot with it,
// and gives the IMU samples. Two sources exist: the synthetic scene
// (scene_source.h) and a recording (replay_source.h). Each keeps what only it
// needs behind this seam: per frame in the ticket's `content`, per slot in the
// slot's `source_state`.
//
// Threads: take() runs under the session's lock on whichever thread asks for
// a frame; produce(), xyz() and cloud() on the thread that holds the slot
// (the program's, for the polled frame; the session's frame thread, for the
// callback's), each slot on one thread at a time; prefetch() after a
// delivery, outside the session's locks; next_imu() on the session's IMU
// thread only.
#pragma once

#include "scenario.h"
#include "strict.h"

#include <TqCameraApi.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace vcam {

using steady_clock = std::chrono::steady_clock;

// A sensor timestamp: microseconds of the steady clock, the time base of
// every frame and IMU sample the virtual camera stamps itself.
inline int64_t steady_microseconds(steady_clock::time_point t) {
    return std::chrono::duration_cast<std::chrono::microseconds>(t.time_since_epoch()).count();
}

// Offsets of the records inside a frame's record page.
inline constexpr std::size_t ext_info_offset = 256;
inline constexpr std::size_t cloud_offset = 512;
inline constexpr std::size_t pallet_offset = 768;
inline constexpr std::size_t obstacle_offset = 1024;
inline constexpr std::size_t record_page_bytes = 2048;

inline constexpr unsigned stream_bits[3] = {depth_bit, amp_bit, rgb_bit};

// The settings that shape one frame, read once per frame.
struct frame_settings {
    stream_shape depth, amp, rgb;
    unsigned enabled = 0;  // stream bits
    int32_t algorithm_mode = 0;
};

// A source's own account of one frame (a replay's frame read from the file);
// opaque to the session.
struct source_frame;

// What the frame source hands out for one frame request.
struct frame_ticket {
    bool deliver = true;
    int32_t command_result = 0;
    const frame_script* script = nullptr;
    int32_t frame_id = 0;
    int64_t sensor_timestamp = 0;
    double seconds_open = 0.0;  // since the camera was opened, when the frame was taken
    // Connection events (TqCameraStatusCode) the source reports just before
    // this frame: a replay's recorded reconnections. Delivered as status events.
    std::vector<int32_t> status_events;
    std::shared_ptr<const source_frame> content;  // the source's own, if it keeps any
};

// What a source keeps with a slot from one frame to the next (the scene: what
// its buffers already hold); made by the source, opaque to the session.
struct source_slot_state {
    virtual ~source_slot_state() = default;
};

// The frame a program currently holds, with everything it may ask for.
struct frame_slot {
    bool valid = false;
    bool null_frame = false;
    frame_ticket ticket;
    frame_settings settings;
    unsigned present = 0;
    frame_buffer record_page;  // frame record, ext info, cloud record, result records
    frame_buffer streams[3];   // depth, amp, rgb
    frame_buffer xyz, cloud_points, obstacle_points, obstacle_boxes;
    bool xyz_done = false, cloud_done = false;
    float* xyz_data = nullptr;
    TqPointCloud* cloud = nullptr;
    TqFrameData* record = nullptr;
    void* algorithm_output = nullptr;
    std::unique_ptr<source_slot_state> source_state;
};

// One IMU sample the session is to deliver, and when the next one is due.
struct imu_tick {
    TqImuData sample{};
    bool null = false;  // deliver a null sample pointer instead
    steady_clock::duration until_next{};
};

class frame_source {
  public:
    virtual ~frame_source() = default;

    // Completes a ticket the session has numbered (frame id from its count,
    // sensor time stamp from the clock) with what the source knows better. The
    // session applies the script's own frame id and time stamp afterwards.
    // False when the source has no frame to give (a replay that has ended).
    virtual bool take(frame_ticket& ticket) = 0;
    // Called after a frame was delivered (outside the session's locks): time
    // to read ahead, away from the next frame's due time.
    virtual void prefetch() {}
    // Whether no frame will come any more (a replay that stops at its end).
    virtual bool ended() const { return false; }
    // The time from the frame just taken to the next; `period` is the camera's
    // frame period, which the scene keeps.
    virtual steady_clock::duration interval(steady_clock::duration period) const { return period; }

    // Fills `slot` with the frame: the record page, the pixels and the
    // application result. The session has set the ticket and the settings,
    // and zeroed the record page; null frames never get here.
    virtual void produce(frame_slot& slot) = 0;
    // The XYZ image and point cloud of the slot's frame. The session asks once
    // per frame, and only for a frame that has depth.
    virtual float* xyz(frame_slot& slot) = 0;
    virtual TqPointCloud* cloud(frame_slot& slot) = 0;

    // The IMU sample due at `due` (the session's schedule: the first at
    // once, each next one `until_next` after the one before). False when no
    // sample will come any more.
    virtual bool next_imu(steady_clock::time_point due, imu_tick& tick) = 0;
};

}  // namespace vcam
