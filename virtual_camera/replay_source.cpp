#include "replay_source.h"

#include "call_log.h"
#include "camera_recording.h"
#include "content.h"
#include "mcap_reader.h"
#include "ros_messages.h"

#include <nlohmann/json.hpp>

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <span>
#include <string_view>
#include <unordered_map>

namespace vcam {

using json = nlohmann::json;

// A recorded message's bytes, kept where the reader read them (in their
// chunk, which `owner` keeps alive) or, from an unusually large chunk, copied.
struct kept_bytes {
    std::span<const uint8_t> bytes;
    std::shared_ptr<const recording::chunk_bytes> owner;
    std::vector<uint8_t> copy;
};

// A recorded frame read ahead of its delivery, with times and ids already
// continued past the loops before it. Shared with the tickets and slots that
// deliver it, so it never changes once read. The pixels stay in the chunks
// they were read from: each is copied once, into the frame the program gets.
struct source_frame {
    recording::recorded_frame frame;     // everything but the pixels
    kept_bytes pixels[3];                // depth, amplitude, rgb
    uint64_t log_time = 0;               // nanoseconds, continued across loops
    std::vector<int32_t> status_before;  // recorded status events just before it
};

namespace {

// Files up to this size are read through once when the library starts, so
// damage anywhere in them is reported before the first call.
constexpr uint64_t checked_file_bytes = 256ull << 20;
// Pixels of chunks up to this size are kept in place; a frame read ahead
// pins its chunk, so larger ones (other writers' files) are copied out rather
// than held several at a time.
constexpr std::size_t largest_kept_chunk = 32u << 20;
// A gap between recorded frames or samples longer than this is shortened to it.
constexpr std::chrono::seconds longest_pause{2};
constexpr int64_t fallback_interval_ns = 33'333'333;  // one frame at 30 frames/s

enum class topic_kind {
    depth,
    amplitude,
    rgb,
    points,
    frame_info,
    algorithm_result,
    status,
    imu,
    device_info,
    settings,
    unknown
};

topic_kind kind_of_name(std::string_view name) {
    static constexpr std::pair<std::string_view, topic_kind> names[] = {
        {"depth", topic_kind::depth},
        {"amplitude", topic_kind::amplitude},
        {"rgb", topic_kind::rgb},
        {"points", topic_kind::points},
        {"frame_info", topic_kind::frame_info},
        {"algorithm_result", topic_kind::algorithm_result},
        {"status", topic_kind::status},
        {"imu", topic_kind::imu},
        {"device_info", topic_kind::device_info},
        {"settings", topic_kind::settings}};
    for (const auto& [text, kind] : names) {
        if (text == name) {
            return kind;
        }
    }
    return topic_kind::unknown;
}

// "/camera_<i>/<name>": the index and the name's kind; false for other topics.
bool parse_camera_topic(std::string_view topic, int& index, topic_kind& kind) {
    constexpr std::string_view prefix = "/camera_";
    if (topic.substr(0, prefix.size()) != prefix) {
        return false;
    }
    topic.remove_prefix(prefix.size());
    const std::size_t slash = topic.find('/');
    if (slash == 0 || slash == std::string_view::npos || slash > 4) {
        return false;
    }
    int value = 0;
    for (const char c : topic.substr(0, slash)) {
        if (c < '0' || c > '9') {
            return false;
        }
        value = value * 10 + (c - '0');
    }
    index = value;
    kind = kind_of_name(topic.substr(slash + 1));
    return true;
}

json parse_json(std::span<const uint8_t> data) {
    return json::parse(data.begin(), data.end(), nullptr, false);
}

const json* member(const json& object, std::string_view key) {
    if (!object.is_object()) {
        return nullptr;
    }
    const auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

int64_t int_of(const json& object, std::string_view key, int64_t fallback) {
    const json* v = member(object, key);
    if (v == nullptr || !v->is_number_integer()) {
        return fallback;
    }
    return v->is_number_unsigned() ? static_cast<int64_t>(v->get<uint64_t>()) : v->get<int64_t>();
}

int32_t int32_of(const json& object, std::string_view key, int32_t fallback) {
    const int64_t v = int_of(object, key, fallback);
    return v < INT32_MIN || v > INT32_MAX ? fallback : static_cast<int32_t>(v);
}

bool bool_of(const json& object, std::string_view key, bool fallback) {
    const json* v = member(object, key);
    return v != nullptr && v->is_boolean() ? v->get<bool>() : fallback;
}

std::optional<std::string> text_of(const json& object, std::string_view key) {
    const json* v = member(object, key);
    if (v == nullptr || !v->is_string()) {
        return std::nullopt;
    }
    return v->get<std::string>();
}

// Standard base64 with padding; false for anything else.
bool decode_base64(std::string_view text, std::vector<uint8_t>& out) {
    out.clear();
    if (text.size() % 4 != 0) {
        return false;
    }
    auto value = [](char c) -> int {
        if (c >= 'A' && c <= 'Z')
            return c - 'A';
        if (c >= 'a' && c <= 'z')
            return c - 'a' + 26;
        if (c >= '0' && c <= '9')
            return c - '0' + 52;
        if (c == '+')
            return 62;
        if (c == '/')
            return 63;
        return -1;
    };
    out.reserve(text.size() / 4 * 3);
    for (std::size_t i = 0; i < text.size(); i += 4) {
        int v[4];
        int pad = 0;
        for (int k = 0; k < 4; ++k) {
            const char c = text[i + k];
            if (c == '=' && i + 4 == text.size() && k >= 2) {
                v[k] = 0;
                ++pad;
                continue;
            }
            if (pad > 0 || (v[k] = value(c)) < 0) {
                return false;
            }
        }
        const uint32_t bits = (uint32_t(v[0]) << 18) | (uint32_t(v[1]) << 12) |
                              (uint32_t(v[2]) << 6) | uint32_t(v[3]);
        out.push_back(uint8_t(bits >> 16));
        if (pad < 2)
            out.push_back(uint8_t(bits >> 8));
        if (pad < 1)
            out.push_back(uint8_t(bits));
    }
    return true;
}

// The record of `key` decoded into `record` when it has exactly its size.
template <typename T>
bool record_of(const json& object, std::string_view key, T& record) {
    const std::optional<std::string> text = text_of(object, key);
    std::vector<uint8_t> bytes;
    if (!text || !decode_base64(*text, bytes) || bytes.size() != sizeof(T)) {
        return false;
    }
    std::memcpy(&record, bytes.data(), sizeof(T));
    return true;
}

template <typename T>
void records_of(const json& object, std::string_view key, std::vector<T>& records) {
    records.clear();
    const std::optional<std::string> text = text_of(object, key);
    std::vector<uint8_t> bytes;
    if (!text || !decode_base64(*text, bytes)) {
        return;
    }
    records.resize(bytes.size() / sizeof(T));
    std::memcpy(records.data(), bytes.data(), records.size() * sizeof(T));
}

std::size_t descriptor_bytes(const TqStreamFrame& d) {
    if (d.width <= 0 || d.height <= 0 || d.channels <= 0 || d.width > 16384 || d.height > 16384 ||
        d.channels > 512) {
        return 0;
    }
    return std::size_t(d.width) * std::size_t(d.height) * std::size_t(d.channels) *
           std::size_t(recording::element_size(d.frame_type));
}

steady_clock::duration scaled(int64_t nanoseconds, double rate) {
    if (rate <= 0.0 || nanoseconds <= 0) {
        return steady_clock::duration::zero();
    }
    const double ns = std::min(static_cast<double>(nanoseconds) / rate,
                               std::chrono::duration<double, std::nano>(longest_pause).count());
    return std::chrono::duration_cast<steady_clock::duration>(
        std::chrono::duration<double, std::nano>(ns));
}

// Chunks decompressed for one recording file, shared by every reader of it
// in this process (the cameras' frames and IMU samples): the recorder puts
// all cameras' messages into the same chunks, so each chunk is decompressed
// and checked once however many cameras are open. Bounded: a reader that
// falls behind the held chunks decompresses again on its own.
constexpr std::size_t shared_chunk_bytes = 64u << 20;

std::shared_ptr<recording::chunk_cache> chunk_cache_of(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        return nullptr;
    }
    // The same path replaced by another file gets a cache of its own.
    const std::string key = path + '\n' + std::to_string(st.st_dev) + ':' +
                            std::to_string(st.st_ino) + ':' + std::to_string(st.st_size) + ':' +
                            std::to_string(st.st_mtim.tv_sec) + '.' +
                            std::to_string(st.st_mtim.tv_nsec);
    static std::mutex mutex;
    static std::map<std::string, std::weak_ptr<recording::chunk_cache>> caches;
    std::lock_guard lock(mutex);
    std::erase_if(caches, [](const auto& entry) { return entry.second.expired(); });
    std::shared_ptr<recording::chunk_cache> cache = caches[key].lock();
    if (cache == nullptr) {
        cache = std::make_shared<recording::chunk_cache>(shared_chunk_bytes);
        caches[key] = cache;
    }
    return cache;
}

// One message, from the reader or held back from it; `owner` keeps `data`.
struct pulled {
    topic_kind kind = topic_kind::unknown;
    uint32_t sequence = 0;
    uint64_t log_time = 0;
    std::span<const uint8_t> data;
    std::shared_ptr<const recording::chunk_bytes> owner;
};

void keep(std::span<const uint8_t> bytes, const pulled& from, kept_bytes& out) {
    if (from.owner != nullptr && from.owner->bytes.size() <= largest_kept_chunk) {
        out.copy.clear();
        out.bytes = bytes;
        out.owner = from.owner;
        return;
    }
    out.owner = nullptr;
    out.copy.assign(bytes.begin(), bytes.end());
    out.bytes = out.copy;
}

// 16-bit pixels where they can be read as such: in place when aligned, else
// copied into `scratch` (a message's bytes may start at any byte of a chunk).
const uint16_t* aligned_u16(std::span<const uint8_t> bytes, std::vector<uint16_t>& scratch) {
    if (reinterpret_cast<std::uintptr_t>(bytes.data()) % alignof(uint16_t) == 0) {
        return reinterpret_cast<const uint16_t*>(bytes.data());
    }
    scratch.resize(bytes.size() / sizeof(uint16_t));
    std::memcpy(scratch.data(), bytes.data(), scratch.size() * sizeof(uint16_t));
    return scratch.data();
}

// The messages of one camera's topics: the reader, the topic kinds of its
// channels, and one message held back when it belongs to the next frame.
class track_reader {
  public:
    track_reader(const replay_track& track, std::set<std::string_view> names)
        : track_(track), names_(std::move(names)) {}

    bool open() {
        if (!reader_.open(track_.options.path)) {
            fail();
            return false;
        }
        reader_.set_chunk_cache(chunk_cache_of(track_.options.path));
        std::set<std::string> topics;
        for (const std::string_view name : names_) {
            topics.insert(recording::camera_topic(track_.list_index, name));
        }
        reader_.select_topics(std::move(topics));
        return true;
    }
    // The next message; false at the end or after damage (failed() tells).
    bool pull(pulled& out) {
        if (held_valid_) {
            held_valid_ = false;
            out = std::move(held_);
            return true;
        }
        recording::message_view m;
        while (reader_.next(m)) {
            out.kind = kind_of(*m.channel);
            if (out.kind == topic_kind::unknown) {
                continue;
            }
            out.sequence = m.sequence;
            out.log_time = m.log_time;
            out.data = m.data;
            out.owner = std::move(m.owner);
            return true;
        }
        if (!reader_.error().empty()) {
            fail();
        }
        return false;
    }
    void hold(pulled message) {
        held_ = std::move(message);
        held_valid_ = true;
    }
    bool rewind() {
        held_valid_ = false;
        if (!reader_.rewind()) {
            fail();
            return false;
        }
        return true;
    }
    bool failed() const { return failed_; }

  private:
    topic_kind kind_of(const recording::channel_info& channel) {
        const auto it = kinds_.find(channel.id);
        if (it != kinds_.end()) {
            return it->second;
        }
        int index = -1;
        topic_kind kind = topic_kind::unknown;
        if (!parse_camera_topic(channel.topic, index, kind) || index != track_.list_index) {
            kind = topic_kind::unknown;
        }
        kinds_[channel.id] = kind;
        return kind;
    }
    void fail() {
        if (!failed_) {
            failed_ = true;
            const std::string& reason = reader_.error();
            report("cannot replay \"" + track_.options.path + "\" any further: " +
                   (reason.empty() ? std::string("the file cannot be read") : reason) +
                   "; the camera delivers no more frames");
        }
    }

    const replay_track& track_;
    const std::set<std::string_view> names_;
    recording::mcap_reader reader_;
    std::unordered_map<uint16_t, topic_kind> kinds_;
    bool failed_ = false;
    pulled held_;
    bool held_valid_ = false;
};

// ---------------------------------------------------------------------------

class replay_source final : public frame_source {
  public:
    replay_source(const camera_script& script, uint64_t handle, page_pool& pool)
        : track_(*script.replay),
          handle_(handle),
          pool_(pool),
          frames_(track_, {"depth", "amplitude", "rgb", "points", "frame_info", "algorithm_result",
                           "status"}),
          imu_(track_, {"imu"}) {
        if (frames_.open()) {
            next_ = read_ahead();
        }
    }

    bool take(frame_ticket& ticket) override;
    void prefetch() override;
    bool ended() const override { return next_ == nullptr; }
    steady_clock::duration interval(steady_clock::duration /*period*/) const override {
        return interval_;
    }
    std::vector<int32_t> take_status() override { return std::exchange(status_, {}); }
    void produce(frame_slot& slot) override;
    float* xyz(frame_slot& slot) override;
    TqPointCloud* cloud(frame_slot& slot) override;
    bool recorded_imu() const override { return true; }
    bool next_imu(TqImuData& sample, steady_clock::duration& after) override;

  private:
    // Pass bookkeeping: raw (recorded) values of the first and last frame read.
    struct pass_marks {
        bool any = false;
        int64_t first_id = 0, last_id = 0;
        int64_t first_ts = 0, last_ts = 0;
        uint64_t first_log = 0, last_log = 0;
        uint64_t count = 0;
    };

    std::shared_ptr<source_frame> read_ahead();
    bool read_frame(source_frame& out);
    void decode_frame_info(const json& info, source_frame& out);
    void decode_result(const json& message, recording::recorded_app_result& result);
    void start_next_pass();

    const replay_track& track_;
    const uint64_t handle_;
    page_pool& pool_;
    track_reader frames_;
    std::mutex read_mutex_;  // the reader and the frames read ahead (prefetch runs unlocked)
    std::shared_ptr<source_frame> current_, next_, after_next_;
    std::vector<std::shared_ptr<source_frame>> spares_;
    steady_clock::duration interval_{};
    std::vector<int32_t> status_;

    pass_marks first_pass_, this_pass_;
    bool first_pass_done_ = false;
    int64_t id_offset_ = 0, ts_offset_ = 0;
    uint64_t log_offset_ = 0;
    uint32_t pending_sequence_ = 0;
    std::array<bool, 4> pending_pixels_{};  // depth, amplitude, rgb, points of pending_sequence_

    track_reader imu_;
    bool imu_open_ = false;
    bool imu_any_ = false;
    uint64_t imu_prev_log_ = 0;
    int64_t imu_first_ts_ = 0, imu_last_ts_ = 0, imu_ts_offset_ = 0;
    uint64_t imu_first_log_ = 0, imu_last_log_ = 0, imu_log_offset_ = 0, imu_count_ = 0;
};

std::shared_ptr<source_frame> replay_source::read_ahead() {
    std::shared_ptr<source_frame> frame;
    for (auto& spare : spares_) {
        if (spare != nullptr && spare.use_count() == 1) {
            frame = std::move(spare);
            spare = nullptr;
            break;
        }
    }
    if (frame == nullptr) {
        frame = std::make_shared<source_frame>();
    }
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (read_frame(*frame)) {
            return frame;
        }
        // The end (or damage): start again when looping and the pass had frames.
        if (frames_.failed() || !track_.options.loop || this_pass_.count == 0) {
            return nullptr;
        }
        start_next_pass();
        if (!frames_.rewind()) {
            return nullptr;
        }
    }
    return nullptr;
}

void replay_source::start_next_pass() {
    if (!first_pass_done_) {
        first_pass_ = this_pass_;
        first_pass_done_ = true;
    }
    const pass_marks& p = first_pass_;
    const uint64_t gaps = p.count > 1 ? p.count - 1 : 1;
    const int64_t log_step = p.count > 1 ? static_cast<int64_t>((p.last_log - p.first_log) / gaps)
                                         : fallback_interval_ns;
    const int64_t ts_step =
        p.count > 1 ? (p.last_ts - p.first_ts) / static_cast<int64_t>(gaps) : log_step / 1000;
    // The next pass follows the last frame by one mean interval, its ids go on.
    id_offset_ += p.last_id - p.first_id + 1;
    ts_offset_ += p.last_ts - p.first_ts + ts_step;
    log_offset_ += p.last_log - p.first_log + static_cast<uint64_t>(log_step);
    this_pass_ = pass_marks{};
}

bool replay_source::read_frame(source_frame& out) {
    out.status_before.clear();
    for (kept_bytes& p : out.pixels) {
        p.bytes = {};
        p.owner = nullptr;  // a reused frame lets go of its old chunk
    }
    pulled m;
    while (frames_.pull(m)) {
        switch (m.kind) {
            case topic_kind::depth:
            case topic_kind::amplitude:
            case topic_kind::rgb: {
                const int s = static_cast<int>(m.kind);
                if (m.sequence != pending_sequence_) {
                    pending_pixels_ = {};
                    pending_sequence_ = m.sequence;
                }
                recording::image_fields image;
                if (recording::decode_image(m.data, image)) {
                    keep(image.data, m, out.pixels[s]);
                    pending_pixels_[s] = true;
                }
                break;
            }
            case topic_kind::points: {
                if (m.sequence != pending_sequence_) {
                    pending_pixels_ = {};
                    pending_sequence_ = m.sequence;
                }
                recording::point_cloud_fields cloud;
                out.frame.cloud_points.clear();
                if (recording::decode_point_cloud(m.data, cloud) &&
                    cloud.point_step == sizeof(TqCloudPoint) &&
                    cloud.data.size() % sizeof(TqCloudPoint) == 0) {
                    out.frame.cloud_points.resize(cloud.data.size() / sizeof(TqCloudPoint));
                    std::memcpy(out.frame.cloud_points.data(), cloud.data.data(),
                                cloud.data.size());
                    pending_pixels_[3] = true;
                }
                break;
            }
            case topic_kind::status: {
                const json status = parse_json(m.data);
                const int32_t code = int32_of(status, "status", -1);
                // Lifecycle events (open, start, stop, close) come from the
                // program's own calls; the recorded connection events are replayed.
                if (code == TQ_CAMERA_STATUS_RECONNECTING || code == TQ_CAMERA_STATUS_RECONNECTED) {
                    out.status_before.push_back(code);
                }
                break;
            }
            case topic_kind::frame_info: {
                const json info = parse_json(m.data);
                if (!info.is_object()) {
                    break;  // not a frame this version can read
                }
                if (m.sequence != pending_sequence_) {
                    pending_pixels_ = {};
                }
                out.log_time = m.log_time;
                decode_frame_info(info, out);
                recording::recorded_app_result& result = out.frame.app_result;
                if (result.present || result.kind != 0) {
                    pulled r;
                    if (frames_.pull(r)) {
                        if (r.kind == topic_kind::algorithm_result && r.sequence == m.sequence) {
                            decode_result(parse_json(r.data), result);
                        } else {
                            frames_.hold(std::move(r));
                        }
                    }
                }
                pending_pixels_ = {};
                pending_sequence_ = 0;
                // Raw marks of this pass, then the continuation of earlier passes.
                recording::recorded_frame& f = out.frame;
                const int64_t id = f.frame_ids[0];
                const int64_t ts = f.streams[0].descriptor.sensor_timestamp;
                if (!this_pass_.any) {
                    this_pass_.any = true;
                    this_pass_.first_id = id;
                    this_pass_.first_ts = ts;
                    this_pass_.first_log = out.log_time;
                }
                this_pass_.last_id = id;
                this_pass_.last_ts = ts;
                this_pass_.last_log = out.log_time;
                ++this_pass_.count;
                for (int32_t& i : f.frame_ids) {
                    i = static_cast<int32_t>(static_cast<int64_t>(i) + id_offset_);
                }
                for (recording::recorded_stream& s : f.streams) {
                    s.descriptor.sensor_timestamp += ts_offset_;
                }
                out.log_time += log_offset_;
                return true;
            }
            default:
                break;  // a result without its frame info: skipped
        }
    }
    return false;
}

void replay_source::decode_frame_info(const json& info, source_frame& out) {
    recording::recorded_frame& f = out.frame;
    f.frame_state = int32_of(info, "frame_state", 0);
    f.handle = static_cast<uint64_t>(int_of(info, "handle", static_cast<int64_t>(handle_)));
    static constexpr const char* names[3] = {"depth", "amplitude", "rgb"};
    const json* streams = member(info, "streams");
    for (int s = 0; s < 3; ++s) {
        recording::recorded_stream& rs = f.streams[s];
        const json empty = json::object();
        const json& d = streams != nullptr && member(*streams, names[s]) != nullptr
                            ? *member(*streams, names[s])
                            : empty;
        rs.present = bool_of(d, "present", false);
        rs.descriptor = TqStreamFrame{};
        rs.descriptor.frame_type = int32_of(d, "frame_type", 0);
        rs.descriptor.width = int32_of(d, "width", 0);
        rs.descriptor.height = int32_of(d, "height", 0);
        rs.descriptor.channels = int32_of(d, "channels", 0);
        rs.descriptor.sensor_timestamp = int_of(d, "sensor_timestamp", 0);
        // Pixels count only when they came with this frame and fill the descriptor.
        const std::size_t bytes = descriptor_bytes(rs.descriptor);
        rs.pixels_recorded =
            rs.present && pending_pixels_[s] && bytes != 0 && out.pixels[s].bytes.size() == bytes;
    }
    const json* ext = member(info, "ext_info");
    f.ext_info_present = ext != nullptr && ext->is_object();
    f.frame_ids[0] = f.ext_info_present ? int32_of(*ext, "depth_frame_id", 0) : 0;
    f.frame_ids[1] = f.ext_info_present ? int32_of(*ext, "amp_frame_id", 0) : 0;
    f.frame_ids[2] = f.ext_info_present ? int32_of(*ext, "rgb_frame_id", 0) : 0;
    f.app_result = recording::recorded_app_result{};
    f.app_result.kind = int32_of(info, "app_result_kind", 0);
    f.app_result.present = bool_of(info, "app_result_present", false);
    const json* cloud = member(info, "point_cloud");
    f.cloud_fetched = cloud != nullptr && cloud->is_object();
    f.cloud_result = f.cloud_fetched ? int32_of(*cloud, "result", 0) : 0;
    f.cloud_present = f.cloud_fetched && bool_of(*cloud, "present", false);
    const int64_t count = f.cloud_fetched ? int_of(*cloud, "point_count", 0) : 0;
    f.cloud_point_count = count < 0 || count > UINT32_MAX ? 0 : static_cast<uint32_t>(count);
    if (!(f.cloud_fetched && pending_pixels_[3] && bool_of(*cloud, "points_recorded", false) &&
          f.cloud_points.size() == f.cloud_point_count)) {
        f.cloud_points.clear();
        if (f.cloud_present) {
            f.cloud_fetched = false;  // points not recorded: computed from the depth
        }
    }
}

void replay_source::decode_result(const json& message, recording::recorded_app_result& result) {
    const std::optional<std::string> record = text_of(message, "record");
    if (record == "pallet" && record_of(message, "record_base64", result.pallet)) {
        result.type = recording::recorded_app_result::record_type::pallet;
    } else if (record == "obstacle" && record_of(message, "record_base64", result.obstacle)) {
        result.type = recording::recorded_app_result::record_type::obstacle;
        const json* o = member(message, "obstacle");
        const json empty = json::object();
        const json& obstacle = o != nullptr ? *o : empty;
        result.points_null = bool_of(obstacle, "cloud_data_null", true);
        result.boxes_null = bool_of(obstacle, "obstacle_data_null", true);
        records_of(obstacle, "points_base64", result.points);
        records_of(obstacle, "boxes_base64", result.boxes);
        result.obstacle.cloud_data = nullptr;
        result.obstacle.obstacle_data = nullptr;
    }
}

void replay_source::prefetch() {
    std::lock_guard lock(read_mutex_);
    if (next_ != nullptr && after_next_ == nullptr) {
        after_next_ = read_ahead();
    }
}

bool replay_source::take(frame_ticket& ticket) {
    std::lock_guard lock(read_mutex_);
    if (next_ == nullptr) {
        return false;
    }
    if (current_ != nullptr) {
        spares_.push_back(std::move(current_));
        if (spares_.size() > 4) {
            spares_.erase(spares_.begin());
        }
    }
    current_ = std::move(next_);
    // Read after the last delivery (prefetch) where it could, so that reading
    // and decompressing do not delay this frame past its time.
    next_ = after_next_ != nullptr ? std::move(after_next_) : read_ahead();
    after_next_ = nullptr;
    const recording::recorded_frame& f = current_->frame;
    if (f.ext_info_present) {
        ticket.frame_id = f.frame_ids[0];
    }
    ticket.sensor_timestamp = f.streams[0].descriptor.sensor_timestamp;
    ticket.recorded = current_;
    status_.insert(status_.end(), current_->status_before.begin(), current_->status_before.end());
    // The camera's own spacing (sensor timestamps, microseconds) where it is
    // usable, else the recorder's (log times): the recorder's receiving adds
    // its own jitter.
    interval_ = steady_clock::duration::zero();
    if (next_ != nullptr) {
        const int64_t sensor_us = next_->frame.streams[0].descriptor.sensor_timestamp -
                                  current_->frame.streams[0].descriptor.sensor_timestamp;
        if (sensor_us > 0 && sensor_us < 2'000'000) {
            interval_ = scaled(sensor_us * 1000, track_.options.rate);
        } else if (next_->log_time > current_->log_time) {
            interval_ = scaled(static_cast<int64_t>(next_->log_time - current_->log_time),
                               track_.options.rate);
        }
    }
    return true;
}

void replay_source::produce(frame_slot& slot) {
    const frame_ticket& ticket = slot.ticket;
    const frame_script* fs = ticket.script;
    const source_frame& rec = *ticket.recorded;
    const recording::recorded_frame& f = rec.frame;
    unsigned char* page = static_cast<unsigned char*>(slot.record_page.data());
    unsigned recorded = 0;
    for (int s = 0; s < 3; ++s) {
        if (f.streams[s].present) {
            recorded |= stream_bits[s];
        }
    }
    slot.present = (fs != nullptr && fs->streams ? *fs->streams : slot.settings.enabled) & recorded;
    TqFrameData* record = reinterpret_cast<TqFrameData*>(page);
    TqStreamFrame* descriptors[3] = {&record->depth_data, &record->amp_data, &record->rgb_data};
    for (int s = 0; s < 3; ++s) {
        const recording::recorded_stream& rs = f.streams[s];
        const std::span<const uint8_t> pixels = rec.pixels[s].bytes;
        TqStreamFrame& d = *descriptors[s];
        d = rs.descriptor;
        d.frame_data = nullptr;
        if (fs != nullptr && fs->sensor_timestamp) {
            d.sensor_timestamp = ticket.sensor_timestamp;
        }
        if (!(slot.present & stream_bits[s])) {
            continue;
        }
        void* out = rs.pixels_recorded ? slot.streams[s].ensure(pool_, pixels.size()) : nullptr;
        if (out != nullptr) {
            std::memcpy(out, pixels.data(), pixels.size());
        }
        // A stream recorded without its pixels is delivered as present with no data.
        d.frame_data = out;
    }
    record->frame_state = fs != nullptr && fs->state != 0 ? fs->state : f.frame_state;
    record->handle = handle_;
    TqFrameExtInfo* ext = reinterpret_cast<TqFrameExtInfo*>(page + ext_info_offset);
    if (fs != nullptr && fs->frame_id) {
        ext->depth_frame_id = ext->amp_frame_id = ext->rgb_frame_id = ticket.frame_id;
    } else {
        ext->depth_frame_id = f.frame_ids[0];
        ext->amp_frame_id = f.frame_ids[1];
        ext->rgb_frame_id = f.frame_ids[2];
    }
    record->ext_info = f.ext_info_present && (fs == nullptr || fs->ext_info) ? ext : nullptr;

    // The recorded result, in the recorded algorithm mode only.
    const recording::recorded_app_result& r = f.app_result;
    void* out = nullptr;
    int32_t kind = TQ_APP_RESULT_NONE;
    if (slot.settings.algorithm_mode == track_.recorded_algorithm_mode) {
        kind = r.kind;
        using type = recording::recorded_app_result::record_type;
        if (r.present && r.type == type::pallet) {
            auto* p = reinterpret_cast<TqPalletOutput*>(page + pallet_offset);
            *p = r.pallet;
            out = p;
        } else if (r.present && r.type == type::obstacle) {
            auto* o = reinterpret_cast<TqObstacleOutput*>(page + obstacle_offset);
            *o = r.obstacle;
            o->cloud_data = nullptr;
            o->obstacle_data = nullptr;
            // Every counted entry exists (zeros past the recorded ones), up to the
            // recorder's limits, so a reader that trusts a count stays in bounds.
            if (!r.points_null) {
                const std::size_t n =
                    std::max<std::size_t>(r.points.size(), std::min<uint32_t>(o->number_3d, 65536));
                auto* p = static_cast<TqObstaclePoint*>(slot.obstacle_points.ensure(
                    pool_, std::max<std::size_t>(n, 1) * sizeof(TqObstaclePoint)));
                if (p != nullptr) {
                    std::memset(p, 0, n * sizeof(TqObstaclePoint));
                    std::memcpy(p, r.points.data(), r.points.size() * sizeof(TqObstaclePoint));
                }
                o->cloud_data = p;
            }
            if (!r.boxes_null) {
                const std::size_t n =
                    std::max<std::size_t>(r.boxes.size(), std::min<uint32_t>(o->number_box, 1024));
                auto* b = static_cast<TqObstacleBox*>(slot.obstacle_boxes.ensure(
                    pool_, std::max<std::size_t>(n, 1) * sizeof(TqObstacleBox)));
                if (b != nullptr) {
                    std::memset(b, 0, n * sizeof(TqObstacleBox));
                    std::memcpy(b, r.boxes.data(), r.boxes.size() * sizeof(TqObstacleBox));
                }
                o->obstacle_data = b;
            }
            out = o;
        }
    }
    record->app_result_kind = kind;
    record->app_result = out;
    slot.algorithm_output = out;
    slot.record = record;
}

// The slot's recorded depth as 16-bit millimetres, or null when it has none.
// Valid until the next call on the same thread.
const uint16_t* depth_of(const frame_slot& slot, const recording::recorded_stream*& stream) {
    const source_frame& rec = *slot.ticket.recorded;
    stream = &rec.frame.streams[0];
    if (!stream->pixels_recorded || (stream->descriptor.frame_type & 7) != 2 ||
        stream->descriptor.channels != 1) {
        return nullptr;
    }
    thread_local std::vector<uint16_t> scratch;
    return aligned_u16(rec.pixels[0].bytes, scratch);
}

float* replay_source::xyz(frame_slot& slot) {
    const frame_script* fs = slot.ticket.script;
    const recording::recorded_stream* stream = nullptr;
    const uint16_t* depth = depth_of(slot, stream);
    if (depth == nullptr || (fs != nullptr && fs->xyz_null)) {
        return nullptr;
    }
    const int32_t w = stream->descriptor.width, h = stream->descriptor.height;
    float* out = static_cast<float*>(
        slot.xyz.ensure(pool_, std::size_t(w) * std::size_t(h) * 3 * sizeof(float)));
    if (out != nullptr) {
        xyz_from_depth(depth, w, h, out);
    }
    return out;
}

TqPointCloud* replay_source::cloud(frame_slot& slot) {
    const frame_script* fs = slot.ticket.script;
    if (fs != nullptr && fs->point_cloud && fs->point_cloud->null) {
        return nullptr;
    }
    const source_frame& rec = *slot.ticket.recorded;
    const recording::recorded_frame& f = rec.frame;
    thread_local std::vector<TqCloudPoint> computed;
    const std::vector<TqCloudPoint>* points = &computed;
    if (f.cloud_fetched) {
        if (!f.cloud_present) {
            return nullptr;  // the camera gave no cloud for this frame
        }
        points = &f.cloud_points;
    } else {
        const recording::recorded_stream* stream = nullptr;
        const uint16_t* depth = depth_of(slot, stream);
        if (depth == nullptr) {
            return nullptr;
        }
        const recording::recorded_stream& amp = f.streams[1];
        const bool amp_usable = amp.pixels_recorded && (amp.descriptor.frame_type & 7) == 2 &&
                                amp.descriptor.channels == 1 &&
                                amp.descriptor.width == stream->descriptor.width &&
                                amp.descriptor.height == stream->descriptor.height;
        thread_local std::vector<uint16_t> amp_scratch;
        point_cloud_from_depth(
            depth, amp_usable ? aligned_u16(rec.pixels[1].bytes, amp_scratch) : nullptr,
            stream->descriptor.width, stream->descriptor.height, track_.list_index, computed);
    }
    auto* data = static_cast<TqCloudPoint*>(slot.cloud_points.ensure(
        pool_, std::max<std::size_t>(points->size(), 1) * sizeof(TqCloudPoint)));
    if (data == nullptr) {
        return nullptr;
    }
    if (!points->empty()) {
        std::memcpy(data, points->data(), points->size() * sizeof(TqCloudPoint));
    }
    unsigned char* page = static_cast<unsigned char*>(slot.record_page.data());
    TqPointCloud* cloud = reinterpret_cast<TqPointCloud*>(page + cloud_offset);
    *cloud = TqPointCloud{};
    cloud->point_count = static_cast<uint32_t>(points->size());
    cloud->points = data;
    return cloud;
}

bool replay_source::next_imu(TqImuData& sample, steady_clock::duration& after) {
    if (!imu_open_) {
        imu_open_ = true;
        if (!imu_.open()) {
            return false;
        }
    }
    pulled m;
    for (int attempt = 0; attempt < 2; ++attempt) {
        while (imu_.pull(m)) {
            recording::imu_fields fields;
            if (m.kind != topic_kind::imu || !recording::decode_imu(m.data, fields)) {
                continue;
            }
            const int64_t ts = recording::microseconds_from_ros_time(fields.stamp);
            if (imu_count_++ == 0) {
                imu_first_ts_ = ts;
                imu_first_log_ = m.log_time;
            }
            imu_last_ts_ = ts;
            imu_last_log_ = m.log_time;
            const uint64_t log = m.log_time + imu_log_offset_;
            after = imu_any_ && log > imu_prev_log_
                        ? scaled(static_cast<int64_t>(log - imu_prev_log_),
                                 track_.options.rate > 0.0 ? track_.options.rate : 1.0)
                        : steady_clock::duration::zero();
            imu_any_ = true;
            imu_prev_log_ = log;
            sample = TqImuData{};
            sample.accel_x = static_cast<float>(fields.linear_acceleration[0]);
            sample.accel_y = static_cast<float>(fields.linear_acceleration[1]);
            sample.accel_z = static_cast<float>(fields.linear_acceleration[2]);
            sample.gyro_x = static_cast<float>(fields.angular_velocity[0]);
            sample.gyro_y = static_cast<float>(fields.angular_velocity[1]);
            sample.gyro_z = static_cast<float>(fields.angular_velocity[2]);
            sample.timestamp = ts + imu_ts_offset_;
            return true;
        }
        if (imu_.failed() || !track_.options.loop || imu_count_ == 0) {
            return false;
        }
        // Start again: timestamps go on one mean spacing after the last sample.
        const uint64_t gaps = imu_count_ > 1 ? imu_count_ - 1 : 1;
        const int64_t ts_step = (imu_last_ts_ - imu_first_ts_) / static_cast<int64_t>(gaps);
        const uint64_t log_step = (imu_last_log_ - imu_first_log_) / gaps;
        imu_ts_offset_ += imu_last_ts_ - imu_first_ts_ + std::max<int64_t>(ts_step, 1);
        imu_log_offset_ += imu_last_log_ - imu_first_log_ + std::max<uint64_t>(log_step, 1);
        imu_count_ = 0;
        if (!imu_.rewind()) {
            return false;
        }
    }
    return false;
}

uint64_t file_size(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? static_cast<uint64_t>(st.st_size) : 0;
}

setting_value setting_of(const json& entry, bool& usable) {
    setting_value v;
    usable = false;
    const std::optional<std::string> kind = text_of(entry, "kind");
    const json* value = member(entry, "value");
    if (!kind || value == nullptr || int_of(entry, "result", -1) != 0) {
        return v;
    }
    if (*kind == "int" && value->is_number_integer()) {
        v.type = setting_value::kind::integer;
        v.integer = int32_of(entry, "value", 0);
        usable = true;
    } else if (*kind == "float" && value->is_number()) {
        v.type = setting_value::kind::real;
        v.real = value->get<float>();
        usable = true;
    } else if (*kind == "bool" && value->is_boolean()) {
        v.type = setting_value::kind::boolean;
        v.boolean = value->get<bool>();
        usable = true;
    } else if (*kind == "text" && value->is_string()) {
        v.type = setting_value::kind::text;
        v.text = value->get<std::string>();
        usable = true;
    } else if (*kind == "text" && value->is_null()) {
        v.type = setting_value::kind::null;
        usable = true;
    }
    return v;
}

}  // namespace

bool load_replay(const replay_options& options, std::vector<camera_script>& cameras,
                 std::string& error) {
    const std::string where = "cannot replay \"" + options.path + "\": ";
    recording::mcap_reader reader;
    if (!reader.open(options.path)) {
        error = where + reader.error();
        return false;
    }
    const bool whole = file_size(options.path) <= checked_file_bytes;
    json list;
    std::map<int, json> infos, settings;
    std::map<int, uint64_t> frames;
    recording::message_view m;
    while (reader.next(m)) {
        const std::string& topic = m.channel->topic;
        int index = -1;
        topic_kind kind = topic_kind::unknown;
        if (topic == recording::device_list_topic) {
            if (list.is_null()) {
                list = parse_json(m.data);
            }
        } else if (parse_camera_topic(topic, index, kind)) {
            if (kind == topic_kind::device_info && !infos.count(index)) {
                infos[index] = parse_json(m.data);
            } else if (kind == topic_kind::settings && !settings.count(index)) {
                settings[index] = parse_json(m.data);
            } else if (kind == topic_kind::frame_info) {
                ++frames[index];
            }
        }
        // Large files: what the start needs comes before the first frames.
        if (!whole && list.is_object() && !frames.empty()) {
            break;
        }
    }
    if (!reader.error().empty()) {
        error = where + reader.error();
        return false;
    }
    const json* recorded = member(list, "recorded");
    if (!list.is_object() || recorded == nullptr || !recorded->is_array()) {
        error = where + "not a camera recording: it has no readable /device_list message";
        return false;
    }
    std::vector<int> indexes;
    for (const json& i : *recorded) {
        if (i.is_number_integer() && i.get<int64_t>() >= 0 && i.get<int64_t>() < 1000 &&
            std::find(indexes.begin(), indexes.end(), i.get<int>()) == indexes.end()) {
            indexes.push_back(i.get<int>());
        }
    }
    if (indexes.empty()) {
        error = where + "the recording holds no camera";
        return false;
    }
    if (frames.empty()) {
        error = where + "the recording holds no frames";
        return false;
    }
    const json* devices = member(list, "devices");
    std::vector<camera_script> out;
    std::set<uint64_t> handles;
    for (const int index : indexes) {
        camera_script script = default_camera(static_cast<int>(out.size()));
        script.index = index;
        const json* device = infos.count(index) && infos[index].is_object() ? &infos[index]
                             : devices != nullptr && devices->is_array() &&
                                     static_cast<std::size_t>(index) < devices->size()
                                 ? &(*devices)[static_cast<std::size_t>(index)]
                                 : nullptr;
        if (device != nullptr) {
            script.id = text_of(*device, "id").value_or(script.id);
            script.ip = text_of(*device, "ip").value_or(script.ip);
            script.sn = text_of(*device, "sn").value_or(script.sn);
            script.firmware_ver = text_of(*device, "firmware_ver").value_or(script.firmware_ver);
            script.img_algor_ver = text_of(*device, "img_algor_ver").value_or(script.img_algor_ver);
            script.name = text_of(*device, "name").value_or(script.name);
            const int64_t handle = int_of(*device, "handle", 0);
            if (handle != 0) {
                script.handle = static_cast<uint64_t>(handle);
            }
        }
        if (!handles.insert(script.handle).second) {
            script.handle = 4097 + static_cast<uint64_t>(index) + 0x10000;  // keep handles unique
            handles.insert(script.handle);
        }
        auto track = std::make_shared<replay_track>();
        track->options = options;
        track->list_index = index;
        const json* entries = settings.count(index) ? member(settings[index], "settings") : nullptr;
        if (entries != nullptr && entries->is_array()) {
            for (const json& entry : *entries) {
                const int32_t id = int32_of(entry, "id", 0);
                bool usable = false;
                const setting_value value = setting_of(entry, usable);
                // The delivery rates are measured while replaying, as live.
                if (!usable || id == TQ_FLOAT_DEPTH_FPS || id == TQ_FLOAT_RGB_FPS) {
                    continue;
                }
                script.settings[id] = value;
                if (id == TQ_INT_ALGORITHM_MODE && value.type == setting_value::kind::integer) {
                    track->recorded_algorithm_mode = value.integer;
                }
            }
        }
        auto shape_of = [&](int32_t w, int32_t h, int32_t type, stream_shape& shape) {
            auto get = [&](int32_t id, int32_t& into) {
                const auto it = script.settings.find(id);
                if (it != script.settings.end() &&
                    it->second.type == setting_value::kind::integer) {
                    into = it->second.integer;
                }
            };
            get(w, shape.width);
            get(h, shape.height);
            get(type, shape.type);
        };
        shape_of(TQ_INT_DEPTH_WIDTH, TQ_INT_DEPTH_HEIGHT, TQ_INT_DEPTH_DATA_TYPE, script.depth);
        shape_of(TQ_INT_RGB_WIDTH, TQ_INT_RGB_HEIGHT, TQ_INT_RGB_DATA_TYPE, script.rgb);
        // The frame period only bounds waits (timeouts, reconnects): frames
        // follow the recorded intervals.
        script.fps = options.rate > 0.0 ? 30.0 * options.rate : 0.0;
        script.replay = std::move(track);
        out.push_back(std::move(script));
    }
    // Channels this version does not know: skipped, said once.
    std::set<std::string> unknown;
    for (const auto& [id, channel] : reader.channels()) {
        int index = -1;
        topic_kind kind = topic_kind::unknown;
        if (channel.topic != recording::device_list_topic &&
            (!parse_camera_topic(channel.topic, index, kind) || kind == topic_kind::unknown)) {
            unknown.insert(channel.topic);
        }
    }
    if (!unknown.empty()) {
        std::string names;
        for (const std::string& topic : unknown) {
            names += (names.empty() ? "" : ", ") + topic;
        }
        report("replay \"" + options.path + "\": " + std::to_string(unknown.size()) +
               " channel(s) this version does not know are skipped: " + names);
    }
    if (!reader.notes().empty()) {
        report("replay \"" + options.path + "\": " + reader.notes().front());
    }
    cameras = std::move(out);
    return true;
}

std::unique_ptr<frame_source> make_replay_source(const camera_script& script, uint64_t handle,
                                                 page_pool& pool) {
    return std::make_unique<replay_source>(script, handle, pool);
}

replay_options replay_environment() {
    replay_options options;
    if (const char* rate = std::getenv("VCAM_REPLAY_RATE")) {
        char* end = nullptr;
        errno = 0;
        const double value = std::strtod(rate, &end);
        if (*rate == '\0' || *end != '\0' || errno != 0 || !std::isfinite(value) || value < 0.0) {
            report("VCAM_REPLAY_RATE \"" + std::string(rate) +
                   "\" is not a rate (0, or a positive number); replaying in real time");
        } else {
            options.rate = value;
        }
    }
    if (const char* loop = std::getenv("VCAM_REPLAY_LOOP")) {
        if (std::strcmp(loop, "0") == 0) {
            options.loop = false;
        } else if (std::strcmp(loop, "1") != 0) {
            report("VCAM_REPLAY_LOOP \"" + std::string(loop) + "\" is not 0 or 1; looping");
        }
    }
    return options;
}

}  // namespace vcam
