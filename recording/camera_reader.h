// Reads a camera recording as typed camera messages: the reader every
// program of this project reads recordings with (the virtual camera's
// replay, tests, bindings). It sorts the file's messages by topic into their
// kind and camera, decodes each with camera_messages.h, and gives them one
// at a time in log-time order, with the guarantees of mcap_reader.h
// (streaming in bounded memory, files without summary, damage reported as an
// error, never a crash).
//
//   recording::camera_reader reader;
//   if (!reader.open("rig.mcap")) { /* reader.error() */ }
//   reader.select({0}, {recording::message_kind::frame_info, recording::message_kind::depth});
//   recording::camera_message m;
//   while (reader.next(m)) {
//       if (const auto* info = std::get_if<recording::frame_info_message>(&m.content)) {
//           // info->frame.streams[0].descriptor.width, ...
//       } else if (const auto* image = std::get_if<recording::image_fields>(&m.content)) {
//           // image->data: the pixels, valid while a copy of m.owner is kept
//       }
//   }
//   if (!reader.error().empty()) { /* damaged file */ }
//
// One reader is used by one thread at a time; readers of the same file on
// different threads may share decompressed chunks (set_chunk_cache).
#pragma once

#include <TqCameraApi.h>

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <span>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "camera_messages.h"
#include "camera_topics.h"
#include "mcap_reader.h"
#include "ros_messages.h"

namespace recording {

// What one message says, by its kind: device_list_message,
// device_info_message, settings_message, status_message, frame_info_message,
// recorded_app_result (algorithm_result), image_fields (depth, amplitude,
// rgb), recorded_points (points), TqImuData (imu). std::monostate for a
// message of its kind that did not decode (damaged, or from a writer that
// wrote something else under the topic).
using camera_content = std::variant<std::monostate, device_list_message, device_info_message,
                                    settings_message, status_message, frame_info_message,
                                    recorded_app_result, image_fields, recorded_points, TqImuData>;

// One message of a camera recording, decoded.
struct camera_message {
    message_kind kind = message_kind::unknown;
    int camera = -1;  // the <i> of "/camera_<i>/"; -1 for the device list
    uint32_t sequence = 0;
    uint64_t log_time = 0;  // nanoseconds
    uint64_t publish_time = 0;
    camera_content content;
    // The message's bytes as recorded, and what keeps them valid: the views
    // in `content` (pixels, points) point into `data`, valid for as long as
    // a copy of `owner` is kept, also after the reader moved on.
    std::span<const uint8_t> data;
    std::shared_ptr<const chunk_bytes> owner;
};

class camera_reader {
  public:
    // Opens the file (see mcap_reader::open). False with error() set.
    bool open(const std::string& path);

    // Restricts next() to the messages of these cameras (list positions) and
    // kinds; an empty set does not restrict. The device list belongs to no
    // camera: it comes whenever its kind is selected. Takes effect from the
    // start or the next rewind(). With a summary, chunks holding none of the
    // selected messages are not even decompressed.
    void select(std::set<int> cameras, std::set<message_kind> kinds);

    // The next selected message of a known kind, in log-time order (equal
    // times in file order: a frame's images, then its points, frame info and
    // algorithm result). Messages of topics this version does not know are
    // passed over (unknown_topics() names them). False at the end of the
    // messages or after damage (error() set).
    bool next(camera_message& message);

    // Starts again from the first message, keeping the selection. False when
    // the file cannot be read any more.
    bool rewind();

    // Shares decompressed chunks with the other readers of the same file.
    void set_chunk_cache(std::shared_ptr<chunk_cache> cache);

    // Empty while nothing went wrong; a clean end leaves it empty.
    const std::string& error() const { return file_.error(); }
    // What the file reader passed over or tolerated (mcap_reader::notes).
    const std::vector<std::string>& notes() const { return file_.notes(); }
    // Topics of the channels known so far that this version does not know.
    std::set<std::string> unknown_topics() const;
    // The MCAP file beneath: schemas, channels, statistics.
    const mcap_reader& file() const { return file_; }

  private:
    struct channel_kind {
        message_kind kind = message_kind::unknown;
        int camera = -1;
    };
    channel_kind kind_of(const channel_info& channel);
    bool selected(const channel_kind& c) const;

    mcap_reader file_;
    std::set<int> cameras_;
    std::set<message_kind> kinds_;
    std::map<uint16_t, channel_kind> channels_;  // by channel id, as met
};

// Decodes `data`, a message of `kind`, into `content` (std::monostate when
// it does not decode). The reader's own step, for a caller with a message
// read otherwise.
void decode_camera_message(message_kind kind, std::span<const uint8_t> data,
                           camera_content& content);

}  // namespace recording
