// The topics of a camera recording, both ways: the global "/device_list" and
// "/camera_<i>/<name>" for each recorded camera, where i is the camera's
// position in the library's device list. No thread state; any thread.
#pragma once

#include <string>
#include <string_view>

namespace recording {

// What a message of a camera recording is, by its topic.
enum class message_kind {
    device_list,  // "/device_list"
    device_info,  // the rest: "/camera_<i>/<name>", with these names
    settings,
    status,
    frame_info,
    algorithm_result,
    depth,
    amplitude,
    rgb,
    points,
    imu,
    unknown  // a topic this version does not know
};

inline constexpr std::string_view device_list_topic = "/device_list";

// The image kinds of a frame, in the order of its depth, amplitude and RGB
// streams.
inline constexpr message_kind image_kinds[3] = {message_kind::depth, message_kind::amplitude,
                                                message_kind::rgb};

// The <name> of a camera topic ("frame_info"); "device_list" and "unknown"
// for the other two kinds.
std::string_view kind_name(message_kind kind);

// "/camera_<list_index>/<name>".
std::string camera_topic(int list_index, std::string_view name);
// The topic of `kind` for camera `list_index` (the device list's for device_list).
std::string topic_of(message_kind kind, int list_index);

// The kind of a topic and, for a camera topic, the camera's list position in
// `camera` (-1 otherwise). unknown for topics this version does not know,
// among them "/camera_<i>/" topics with another name.
message_kind kind_of_topic(std::string_view topic, int& camera);

}  // namespace recording
