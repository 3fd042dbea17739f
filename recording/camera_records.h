// Owned copies of what the camera library hands out, as a recording holds
// them: one frame (its streams, ids, application result and point cloud) and
// one setting read. The writer fills them from the library
// (camera_recording.h, camera_settings.h); the reader gives frames back from
// a file (camera_messages.h, camera_reader.h). Plain values: whoever holds
// one owns it, and no thread state is shared.
#pragma once

#include <TqCameraApi.h>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace recording {

// One image stream of a frame, owned.
struct recorded_stream {
    TqStreamFrame descriptor{};  // as delivered; frame_data kept only as "present"
    bool present = false;        // frame_data was not null
    bool pixels_recorded = false;
    std::vector<uint8_t> pixels;  // rows packed, as delivered
};

// The application result a frame carries, owned.
struct recorded_app_result {
    int32_t kind = 0;
    bool present = false;  // app_result was not null
    // Which record the pointer addressed: decided by the kind (17, 19),
    // else by the algorithm mode (2, 4).
    enum class record_type { none, pallet, obstacle } type = record_type::none;
    TqPalletOutput pallet{};
    TqObstacleOutput obstacle{};  // pointers cleared
    bool points_null = true, boxes_null = true;
    std::vector<TqObstaclePoint> points;  // min(number_3d, limit) entries when state is 0
    std::vector<TqObstacleBox> boxes;     // min(number_box, limit)
};

// Everything a program reads from one frame, owned.
struct recorded_frame {
    int32_t frame_state = 0;
    uint64_t handle = 0;
    std::array<recorded_stream, 3> streams;  // depth, amplitude, rgb
    bool ext_info_present = false;
    int32_t frame_ids[3] = {0, 0, 0};  // depth, amplitude, rgb
    recorded_app_result app_result;
    // The point cloud, when asked for: the fetch's result, then the points.
    bool cloud_fetched = false;
    int32_t cloud_result = 0;
    bool cloud_present = false;
    uint32_t cloud_point_count = 0;
    std::vector<TqCloudPoint> cloud_points;
};

// One setting as read from the library.
struct setting_reading {
    enum class kind { integer, floating, boolean, text } type = kind::integer;
    int32_t id = 0;
    int32_t result = 0;
    std::array<uint8_t, 32> record{};  // TqIntValue / TqFloatValue bytes
    bool bool_value = false;
    std::optional<std::string> text;  // a text read; nullopt when the pointer stayed null
};

}  // namespace recording
