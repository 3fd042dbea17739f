// The replay frame source: a camera's recorded messages (read and decoded by
// recording::camera_reader) turned into the frames, IMU samples and
// connection events the library hands out. A frame's messages are gathered
// into one recorded frame and read one or two frames ahead of their
// delivery; ids, sensor times and log times go on across loops; the
// recorded intervals pace delivery. Threads as frame_source.h says; the
// frames' reader is shared by take() and prefetch() under read_mutex_, the
// IMU reader is the IMU thread's alone.
#include "replay_source.h"

#include "call_log.h"
#include "camera_reader.h"
#include "content.h"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <map>
#include <mutex>
#include <span>
#include <string>
#include <utility>

namespace vcam {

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
    std::vector<int32_t> status_before;  // recorded connection events just before it
};

namespace {

using recording::camera_message;
using recording::message_kind;

// Pixels of chunks up to this size are kept in place; a frame read ahead
// pins its chunk, so larger ones (other writers' files) are copied out rather
// than held several at a time.
constexpr std::size_t largest_kept_chunk = 32u << 20;
// A gap between recorded frames or samples longer than this is shortened to it.
constexpr std::chrono::seconds longest_pause{2};
constexpr int64_t fallback_interval_ns = 33'333'333;  // one frame at 30 frames/s
// Chunks decompressed for one recording file, shared by every reader of it
// in this process (the cameras' frames and IMU samples): the recorder puts
// all cameras' messages into the same chunks, so each chunk is decompressed
// and checked once however many cameras are open. Bounded: a reader that
// falls behind the held chunks decompresses again on its own.
constexpr std::size_t shared_chunk_bytes = 64u << 20;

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

void keep(std::span<const uint8_t> bytes, const camera_message& from, kept_bytes& out) {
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

// The messages of some kinds of one recorded camera, with one message held
// back when it belongs to the next frame; reports once when the file cannot
// be read any further.
class track_reader {
  public:
    track_reader(const replay_track& track, std::set<message_kind> kinds)
        : track_(track), kinds_(std::move(kinds)) {}

    bool open() {
        if (!reader_.open(track_.options.path)) {
            fail();
            return false;
        }
        reader_.set_chunk_cache(chunk_cache_of(track_.options.path));
        reader_.select({track_.list_index}, kinds_);
        return true;
    }
    // The next message; false at the end or after damage (failed() tells).
    bool pull(camera_message& out) {
        if (held_valid_) {
            held_valid_ = false;
            std::swap(out, held_);
            return true;
        }
        if (reader_.next(out)) {
            return true;
        }
        if (!reader_.error().empty()) {
            fail();
        }
        return false;
    }
    void hold(camera_message& message) {
        std::swap(held_, message);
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
    const std::set<message_kind> kinds_;
    recording::camera_reader reader_;
    bool failed_ = false;
    camera_message held_;
    bool held_valid_ = false;
};

// ---------------------------------------------------------------------------

class replay_source final : public frame_source {
  public:
    replay_source(const camera_script& script, uint64_t handle, page_pool& pool)
        : track_(*script.replay),
          handle_(handle),
          pool_(pool),
          frames_(track_, {message_kind::depth, message_kind::amplitude, message_kind::rgb,
                           message_kind::points, message_kind::frame_info,
                           message_kind::algorithm_result, message_kind::status}),
          imu_(track_, {message_kind::imu}) {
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
    void produce(frame_slot& slot) override;
    float* xyz(frame_slot& slot) override;
    TqPointCloud* cloud(frame_slot& slot) override;
    bool next_imu(steady_clock::time_point due, imu_tick& tick) override;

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
    void complete_frame(recording::frame_info_message& info, const camera_message& message,
                        source_frame& out);
    void start_next_pass();
    bool read_imu(TqImuData& sample, steady_clock::duration& after);

    const replay_track& track_;
    const uint64_t handle_;
    page_pool& pool_;
    track_reader frames_;
    std::mutex read_mutex_;  // the reader and the frames read ahead (prefetch runs unlocked)
    std::shared_ptr<source_frame> current_, next_, after_next_;
    std::vector<std::shared_ptr<source_frame>> spares_;
    steady_clock::duration interval_{};
    camera_message message_;         // the frames' reader's current message...
    camera_message result_message_;  // ...and the one after a frame info

    pass_marks first_pass_, this_pass_;
    bool first_pass_done_ = false;
    int64_t id_offset_ = 0, ts_offset_ = 0;
    uint64_t log_offset_ = 0;
    uint32_t pending_sequence_ = 0;
    std::array<bool, 4> pending_pixels_{};  // depth, amplitude, rgb, points of pending_sequence_

    // The IMU thread's alone.
    track_reader imu_;
    bool imu_open_ = false;
    bool imu_any_ = false;
    uint64_t imu_prev_log_ = 0;
    int64_t imu_first_ts_ = 0, imu_last_ts_ = 0, imu_ts_offset_ = 0;
    uint64_t imu_first_log_ = 0, imu_last_log_ = 0, imu_log_offset_ = 0, imu_count_ = 0;
    camera_message imu_message_;
    bool imu_ahead_valid_ = false;
    TqImuData imu_ahead_{};  // the sample after the one last delivered
    steady_clock::duration imu_ahead_after_{};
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

// A frame's messages come with one log time and sequence: its images and
// points, then its frame info, then (when it carried one) its algorithm
// result. Connection events between frames go with the frame after them.
bool replay_source::read_frame(source_frame& out) {
    out.status_before.clear();
    for (kept_bytes& p : out.pixels) {
        p.bytes = {};
        p.owner = nullptr;  // a reused frame lets go of its old chunk
    }
    camera_message& m = message_;
    while (frames_.pull(m)) {
        switch (m.kind) {
            case message_kind::depth:
            case message_kind::amplitude:
            case message_kind::rgb: {
                const int s = m.kind == message_kind::depth       ? 0
                              : m.kind == message_kind::amplitude ? 1
                                                                  : 2;
                if (m.sequence != pending_sequence_) {
                    pending_pixels_ = {};
                    pending_sequence_ = m.sequence;
                }
                if (const auto* image = std::get_if<recording::image_fields>(&m.content)) {
                    keep(image->data, m, out.pixels[s]);
                    pending_pixels_[s] = true;
                }
                break;
            }
            case message_kind::points: {
                if (m.sequence != pending_sequence_) {
                    pending_pixels_ = {};
                    pending_sequence_ = m.sequence;
                }
                out.frame.cloud_points.clear();
                if (const auto* points = std::get_if<recording::recorded_points>(&m.content)) {
                    recording::copy_points(*points, out.frame.cloud_points);
                    pending_pixels_[3] = true;
                }
                break;
            }
            case message_kind::status: {
                // Lifecycle events (open, start, stop, close) come from the
                // program's own calls; the recorded connection events are replayed.
                const auto* status = std::get_if<recording::status_message>(&m.content);
                if (status != nullptr && (status->status == TQ_CAMERA_STATUS_RECONNECTING ||
                                          status->status == TQ_CAMERA_STATUS_RECONNECTED)) {
                    out.status_before.push_back(status->status);
                }
                break;
            }
            case message_kind::frame_info: {
                auto* info = std::get_if<recording::frame_info_message>(&m.content);
                if (info == nullptr) {
                    break;  // not a frame this version can read
                }
                complete_frame(*info, m, out);
                return true;
            }
            default:
                break;  // a result without its frame info: skipped
        }
    }
    return false;
}

// The frame as its frame info describes it, with what of its pixels and
// points came, its algorithm result, and its ids and times continued.
void replay_source::complete_frame(recording::frame_info_message& info, const camera_message& m,
                                   source_frame& out) {
    if (m.sequence != pending_sequence_) {
        pending_pixels_ = {};
    }
    out.log_time = m.log_time;
    std::vector<TqCloudPoint> points = std::move(out.frame.cloud_points);
    out.frame = std::move(info.frame);
    out.frame.cloud_points = std::move(points);
    recording::recorded_frame& f = out.frame;
    // Pixels count only when they came with this frame and fill the descriptor.
    for (int s = 0; s < 3; ++s) {
        recording::recorded_stream& rs = f.streams[s];
        const std::size_t bytes = descriptor_bytes(rs.descriptor);
        rs.pixels_recorded =
            rs.present && pending_pixels_[s] && bytes != 0 && out.pixels[s].bytes.size() == bytes;
    }
    if (!(f.cloud_fetched && pending_pixels_[3] && info.points_recorded &&
          f.cloud_points.size() == f.cloud_point_count)) {
        f.cloud_points.clear();
        if (f.cloud_present) {
            f.cloud_fetched = false;  // points not recorded: computed from the depth
        }
    }
    const uint32_t sequence = m.sequence;
    recording::recorded_app_result& result = f.app_result;
    if (recording::has_algorithm_result(result)) {
        camera_message& r = result_message_;
        if (frames_.pull(r)) {
            auto* recorded = std::get_if<recording::recorded_app_result>(&r.content);
            if (r.kind == message_kind::algorithm_result && r.sequence == sequence) {
                if (recorded != nullptr) {
                    // The frame info's kind and presence stand; the record is the result's.
                    const int32_t kind = result.kind;
                    const bool present = result.present;
                    result = std::move(*recorded);
                    result.kind = kind;
                    result.present = present;
                }
            } else {
                frames_.hold(r);
            }
        }
    }
    pending_pixels_ = {};
    pending_sequence_ = 0;
    // Raw marks of this pass, then the continuation of earlier passes.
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
    ticket.content = current_;
    ticket.status_events = current_->status_before;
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
    const source_frame& rec = *ticket.content;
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
    const source_frame& rec = *slot.ticket.content;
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
    const source_frame& rec = *slot.ticket.content;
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

// The recorded samples in order, each with its recorded spacing after the
// one before (in real time whatever the frames' rate: unpaced frames would
// only burst them); at the end, when looping, again with the timestamps
// going on one mean spacing after the last.
bool replay_source::read_imu(TqImuData& sample, steady_clock::duration& after) {
    if (!imu_open_) {
        imu_open_ = true;
        if (!imu_.open()) {
            return false;
        }
    }
    camera_message& m = imu_message_;
    for (int attempt = 0; attempt < 2; ++attempt) {
        while (imu_.pull(m)) {
            const auto* recorded = std::get_if<TqImuData>(&m.content);
            if (recorded == nullptr) {
                continue;
            }
            const int64_t ts = recorded->timestamp;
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
            sample = *recorded;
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

// The sample read ahead is the one due now; the one after it is read at once
// to know its spacing.
bool replay_source::next_imu(steady_clock::time_point /*due*/, imu_tick& tick) {
    if (!imu_ahead_valid_) {
        steady_clock::duration first_after{};
        if (!read_imu(imu_ahead_, first_after)) {
            return false;
        }
    }
    tick.sample = imu_ahead_;
    tick.null = false;
    imu_ahead_valid_ = read_imu(imu_ahead_, imu_ahead_after_);
    tick.until_next = imu_ahead_valid_ ? imu_ahead_after_ : steady_clock::duration::zero();
    return true;
}

}  // namespace

std::unique_ptr<frame_source> make_replay_source(const camera_script& script, uint64_t handle,
                                                 page_pool& pool) {
    return std::make_unique<replay_source>(script, handle, pool);
}

}  // namespace vcam
