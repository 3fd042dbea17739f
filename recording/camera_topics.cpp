// The topic layout both ways (camera_topics.h). No state: any thread.
#include "camera_topics.h"

#include <utility>

namespace recording {

namespace {

// The camera topics' names, by kind.
constexpr std::pair<message_kind, std::string_view> camera_names[] = {
    {message_kind::device_info, "device_info"},
    {message_kind::settings, "settings"},
    {message_kind::status, "status"},
    {message_kind::frame_info, "frame_info"},
    {message_kind::algorithm_result, "algorithm_result"},
    {message_kind::depth, "depth"},
    {message_kind::amplitude, "amplitude"},
    {message_kind::rgb, "rgb"},
    {message_kind::points, "points"},
    {message_kind::imu, "imu"}};

}  // namespace

// The table holds only the names used below "/camera_<i>/", so device_list is answered apart from
// it.
std::string_view kind_name(message_kind kind) {
    for (const auto& [k, name] : camera_names) {
        if (k == kind) {
            return name;
        }
    }
    return kind == message_kind::device_list ? "device_list" : "unknown";
}

// Index 3 and "depth" give "/camera_3/depth". Neither part is checked here; kind_of_topic() reads
// back indexes 0 to 9999 only.
std::string camera_topic(int list_index, std::string_view name) {
    return "/camera_" + std::to_string(list_index) + "/" + std::string(name);
}

std::string topic_of(message_kind kind, int list_index) {
    return kind == message_kind::device_list ? std::string(device_list_topic)
                                             : camera_topic(list_index, kind_name(kind));
}

message_kind kind_of_topic(std::string_view topic, int& camera) {
    // Set before the first return, so each path that does not recognise a camera topic leaves -1
    // behind.
    camera = -1;
    if (topic == device_list_topic) {
        return message_kind::device_list;
    }
    constexpr std::string_view prefix = "/camera_";
    // substr() clamps to the topic's length, so a topic shorter than the prefix simply compares
    // unequal.
    if (topic.substr(0, prefix.size()) != prefix) {
        return message_kind::unknown;
    }
    topic.remove_prefix(prefix.size());
    // At most four digits: list positions are far below 10000.
    const std::size_t slash = topic.find('/');
    // A slash at 0 means there is no number at all. With four digits at most, `value` cannot
    // exceed 9999 and the sum below cannot overflow.
    if (slash == 0 || slash == std::string_view::npos || slash > 4) {
        return message_kind::unknown;
    }
    int value = 0;
    for (const char c : topic.substr(0, slash)) {
        if (c < '0' || c > '9') {
            return message_kind::unknown;
        }
        // For "12/imu" the value goes from 0 to 1 to 12. Leading zeros are accepted, so "007"
        // gives 7.
        value = value * 10 + (c - '0');
    }
    // The name is everything after the first slash: "depth/x" matches no entry and stays unknown.
    const std::string_view name = topic.substr(slash + 1);
    for (const auto& [kind, known] : camera_names) {
        if (known == name) {
            camera = value;
            return kind;
        }
    }
    return message_kind::unknown;
}

}  // namespace recording
