// The camera reader (camera_reader.h): each channel's topic sorted into kind
// and camera once, each selected message decoded. One thread per reader.
#include "camera_reader.h"

namespace recording {

namespace {

// Decodes into the content's alternative T (made anew), or monostate.
template <typename T, typename Decode>
void decode_into(camera_content& content, std::span<const uint8_t> data, Decode decode) {
    // The decoder fills the value in place inside `content`, so nothing is copied afterwards. If
    // it fails, the half-filled value is destroyed by the switch to monostate, which also ends the
    // life of `value`.
    T& value = content.emplace<T>();
    if (!decode(data, value)) {
        content.emplace<std::monostate>();
    }
}

}  // namespace

void decode_camera_message(message_kind kind, std::span<const uint8_t> data,
                           camera_content& content) {
    switch (kind) {
        case message_kind::device_list:
            return decode_into<device_list_message>(content, data, decode_device_list);
        case message_kind::device_info:
            return decode_into<device_info_message>(content, data, decode_device_info);
        case message_kind::settings:
            return decode_into<settings_message>(content, data, decode_settings);
        case message_kind::status:
            return decode_into<status_message>(content, data, decode_status);
        case message_kind::frame_info:
            return decode_into<frame_info_message>(content, data, decode_frame_info);
        case message_kind::algorithm_result:
            return decode_into<recorded_app_result>(content, data, decode_algorithm_result);
        // The three image kinds share one alternative, so `content` alone cannot tell depth from
        // rgb: a caller needs the message's kind for that.
        case message_kind::depth:
        case message_kind::amplitude:
        case message_kind::rgb:
            return decode_into<image_fields>(content, data, decode_image);
        case message_kind::points:
            return decode_into<recorded_points>(content, data, decode_points);
        case message_kind::imu:
            return decode_into<TqImuData>(content, data, decode_imu_sample);
        case message_kind::unknown:
            break;
    }
    // Reached for an unknown kind only. It drops what a reused `content` still holds from an
    // earlier message.
    content.emplace<std::monostate>();
}

bool camera_reader::open(const std::string& path) {
    // Channel ids have meaning within one file only; a kind kept from the previous file could sort
    // this file's messages wrongly. The selection in cameras_ and kinds_ is kept.
    channels_.clear();
    return file_.open(path);
}

void camera_reader::select(std::set<int> cameras, std::set<message_kind> kinds) {
    cameras_ = std::move(cameras);
    kinds_ = std::move(kinds);
    // Topics can be named only when both sets are: otherwise every message is
    // read and next() filters.
    std::set<std::string> topics;
    // For example, cameras {0, 2} with kinds {device_list, depth} give three topics: the device
    // list once, and depth for each of the two cameras.
    if (!cameras_.empty() && !kinds_.empty()) {
        for (const message_kind kind : kinds_) {
            if (kind == message_kind::device_list) {
                topics.insert(std::string(device_list_topic));
                continue;
            }
            for (const int camera : cameras_) {
                topics.insert(topic_of(kind, camera));
            }
        }
    }
    file_.select_topics(std::move(topics));
}

bool camera_reader::next(camera_message& message) {
    message_view m;
    while (file_.next(m)) {
        const channel_kind c = kind_of(*m.channel);
        // Unknown kinds are dropped here even when no selection is set, since selected() lets them
        // through if both sets are empty.
        if (c.kind == message_kind::unknown || !selected(c)) {
            continue;
        }
        message.kind = c.kind;
        message.camera = c.camera;
        message.sequence = m.sequence;
        message.log_time = m.log_time;
        message.publish_time = m.publish_time;
        message.data = m.data;
        // The owner is stored before decoding because the decoded views point into the bytes it
        // keeps alive. Reusing `message` releases its previous owner here, so a caller still using
        // older pixels needs its own copy of that owner.
        message.owner = std::move(m.owner);
        decode_camera_message(c.kind, message.data, message.content);
        // A message that failed to decode is still delivered, with monostate as content; it does
        // not end the reading.
        return true;
    }
    return false;
}

bool camera_reader::rewind() {
    return file_.rewind();
}

void camera_reader::set_chunk_cache(std::shared_ptr<chunk_cache> cache) {
    file_.set_chunk_cache(std::move(cache));
}

std::set<std::string> camera_reader::unknown_topics() const {
    std::set<std::string> unknown;
    for (const auto& [id, channel] : file_.channels()) {
        int camera = -1;
        // Asks kind_of_topic directly, as this const method cannot fill the cache that kind_of()
        // keeps. The camera is a required output and is ignored.
        if (kind_of_topic(channel.topic, camera) == message_kind::unknown) {
            unknown.insert(channel.topic);
        }
    }
    return unknown;
}

// Parses a channel's topic on its first message and answers later ones from channels_, so the cost
// per message is a map lookup.
camera_reader::channel_kind camera_reader::kind_of(const channel_info& channel) {
    const auto it = channels_.find(channel.id);
    if (it != channels_.end()) {
        return it->second;
    }
    channel_kind c;
    c.kind = kind_of_topic(channel.topic, c.camera);
    channels_[channel.id] = c;
    return c;
}

bool camera_reader::selected(const channel_kind& c) const {
    if (!kinds_.empty() && kinds_.count(c.kind) == 0) {
        return false;
    }
    // With cameras {1} and no kinds, the device list passes, camera 1 passes and camera 0 does
    // not.
    return cameras_.empty() || c.kind == message_kind::device_list || cameras_.count(c.camera) != 0;
}

}  // namespace recording
