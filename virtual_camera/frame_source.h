// Where an open camera's frames, IMU samples and recorded status events come
// from. The session (camera.h) keeps the stream state, the pacing, the
// scripted faults and the callback threads; a frame source only says what the
// next frame is and fills a frame slot with it. Two sources exist: the
// synthetic scene (scene_source.cpp) and a recording (replay_source.cpp).
#pragma once

#include "scenario.h"
#include "strict.h"

#include <TqCameraApi.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace vcam {

using steady_clock = std::chrono::steady_clock;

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

// Identifies what a stream buffer holds, so an unchanged image is not drawn again.
struct render_key {
    int64_t quantum = -1;
    stream_shape shape{};
    bool filled = false;
    double fill = 0.0;
    bool operator==(const render_key& o) const {
        return quantum == o.quantum && shape.width == o.shape.width &&
               shape.height == o.shape.height && shape.type == o.shape.type &&
               shape.channels == o.shape.channels && filled == o.filled && fill == o.fill;
    }
};

// A frame a source has read ahead (a replay's recorded frame); opaque to the session.
struct source_frame;

// What the frame source hands out for one frame request.
struct frame_ticket {
    bool deliver = true;
    int32_t command_result = 0;
    const frame_script* script = nullptr;
    int32_t frame_id = 0;
    int64_t sensor_timestamp = 0;
    double scene_time = 0.0;
    std::shared_ptr<const source_frame> recorded;  // replays: the frame's recorded content
};

// The frame a program currently holds, with everything it may ask for.
struct frame_slot {
    bool valid = false;
    bool null_frame = false;
    frame_ticket ticket;
    frame_settings settings;
    unsigned present = 0;
    double scene_time = 0.0;
    frame_buffer record_page;  // frame record, ext info, cloud record, result records
    frame_buffer streams[3];   // depth, amp, rgb
    render_key keys[3];
    std::vector<unsigned char> cache[3];  // strict mode: the last image drawn
    render_key cache_keys[3];
    frame_buffer xyz, cloud_points, obstacle_points, obstacle_boxes;
    bool xyz_done = false, cloud_done = false;
    float* xyz_data = nullptr;
    TqPointCloud* cloud = nullptr;
    TqFrameData* record = nullptr;
    void* algorithm_output = nullptr;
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
    // Recorded status events passed since the last call, oldest first.
    virtual std::vector<int32_t> take_status() { return {}; }

    // Fills `slot` with the frame: the record page, the pixels and the
    // application result. The session has set the ticket, the settings and the
    // scene time, and zeroed the record page; null frames never get here.
    virtual void produce(frame_slot& slot) = 0;
    // The XYZ image and point cloud of the slot's frame. The session asks once
    // per frame, and only for a frame that has depth.
    virtual float* xyz(frame_slot& slot) = 0;
    virtual TqPointCloud* cloud(frame_slot& slot) = 0;

    // Whether IMU samples come from the source (next_imu) instead of being
    // generated at the camera's IMU rate.
    virtual bool recorded_imu() const { return false; }
    // The next recorded IMU sample and how long after the previous one it is
    // due. False when there are none any more.
    virtual bool next_imu(TqImuData& /*sample*/, steady_clock::duration& /*after*/) {
        return false;
    }
};

// The synthetic scene of camera `script.index`, into pages of `pool`.
std::unique_ptr<frame_source> make_scene_source(const camera_script& script, uint64_t handle,
                                                page_pool& pool, double scene_step);

}  // namespace vcam
