// The synthetic scene as a frame source: images drawn from the scene model,
// scripted fills and results applied, the XYZ image and point cloud of the
// frame, the on-camera algorithms' results for the algorithm mode, and the
// IMU samples of the scenario's IMU script. Threads as frame_source.h says.
#include "scene_source.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <optional>
#include <type_traits>
#include <vector>

namespace vcam {

namespace {

// Counts above this in scripted results are backed by at least 10 entries only.
constexpr uint32_t max_backed_count = 65536;
// The scene is drawn at most this often; faster frames share an image.
constexpr double max_scene_rate = 100.0;

// Identifies what a stream buffer holds, so an unchanged image is not drawn again.
struct render_key {
    // A default key has quantum -1 and filled false. A drawn image gets a quantum counted from
    // seconds_open and a filled one sets filled, so a fresh slot does not match a real key while
    // seconds_open is not negative.
    int64_t quantum = -1;
    stream_shape shape{};
    bool filled = false;
    double fill = 0.0;
    // Shapes are compared field by field and fill by plain double equality, so a NaN fill does not
    // even match itself and its image is written again each frame.
    bool operator==(const render_key& o) const {
        return quantum == o.quantum && shape.width == o.shape.width &&
               shape.height == o.shape.height && shape.type == o.shape.type &&
               shape.channels == o.shape.channels && filled == o.filled && fill == o.fill;
    }
};

// What the scene keeps with a slot: the scene time of its frame and what its
// stream buffers (and, in strict mode, its copies) already hold.
struct scene_slot_state final : source_slot_state {
    double scene_time = 0.0;
    // Indexed like the streams in produce: 0 depth, 1 amplitude, 2 colour. A key describes the
    // contents of slot.streams at the same index, so whoever writes to that buffer must update the
    // key too.
    render_key keys[3];
    std::vector<unsigned char> cache[3];  // strict mode: the last image drawn
    render_key cache_keys[3];
};

// Bytes of an image of this shape, 0 for a shape no camera could deliver.
std::size_t guarded_bytes(const stream_shape& shape) {
    // These limits are tested before image_bytes multiplies the sides, which keeps the product
    // bounded.
    if (shape.width <= 0 || shape.height <= 0 || shape.channels <= 0 || shape.width > 16384 ||
        shape.height > 16384 || shape.channels > 16) {
        return 0;
    }
    const std::size_t bytes = image_bytes(shape);
    // Exactly 1 GiB still passes; one byte more gives 0, and render_stream then drops the stream
    // from the frame.
    return bytes > (std::size_t{1} << 30) ? 0 : bytes;
}

template <typename T>
void fill_as(void* out, std::size_t count, double value) {
    T element;
    // Integer elements are rounded, halves away from zero, and then clamped before the cast,
    // because casting an out-of-range double is undefined. For uint8_t, 2.5 becomes 3, 300 becomes
    // 255 and -5 becomes 0. Floating types take the value as it is.
    if constexpr (std::is_integral_v<T>) {
        const double low = static_cast<double>(std::numeric_limits<T>::min());
        const double high = static_cast<double>(std::numeric_limits<T>::max());
        element = static_cast<T>(std::clamp(std::round(value), low, high));
    } else {
        element = static_cast<T>(value);
    }
    T* p = static_cast<T*>(out);
    std::fill(p, p + count, element);
}

// Every element of the image holds `value`, in the shape's element type.
void fill_image(void* out, std::size_t bytes, const stream_shape& shape, double value) {
    const std::size_t elements = static_cast<std::size_t>(shape.width) *
                                 static_cast<std::size_t>(shape.height) *
                                 static_cast<std::size_t>(shape.channels);
    // Used only by the default case below. With 640 x 480 x 1 elements in 614400 bytes it gives 2;
    // the test for zero elements avoids a division by zero.
    const std::size_t element_size = elements == 0 ? 1 : bytes / elements;
    // The low three bits of the type choose the element type. Each case divides the byte count by
    // the element size, so the count passed to fill_as already covers all channels.
    switch (shape.type & 7) {
        case 0:
            return fill_as<uint8_t>(out, bytes, value);
        case 1:
            return fill_as<int8_t>(out, bytes, value);
        case 2:
            return fill_as<uint16_t>(out, bytes / 2, value);
        case 3:
            return fill_as<int16_t>(out, bytes / 2, value);
        case 4:
            return fill_as<int32_t>(out, bytes / 4, value);
        case 5:
            return fill_as<float>(out, bytes / 4, value);
        case 6:
            return fill_as<double>(out, bytes / 8, value);
        default:
            if (element_size == 2) {
                return fill_as<uint16_t>(out, bytes / 2, value);
            }
            return fill_as<uint8_t>(out, bytes, value);
    }
}

// The numbering of `which` must stay in step with the shapes, fills and descriptors arrays in
// produce and with stream_bits.
void render(int which, double t, int index, const stream_shape& shape, void* out) {
    if (which == 0) {
        render_depth(t, index, shape, out);
    } else if (which == 1) {
        render_amplitude(t, index, shape, out);
    } else {
        render_rgb(t, index, shape, out);
    }
}

// Entries behind a scripted count: every counted entry exists, except that a
// huge count (a reader's stress test) gets only as many as listed, at least 10.
std::size_t backed_entries(uint32_t count, std::size_t listed) {
    // With count 5 and 2 listed, 5 entries exist; with count 4000000000 and 3 listed, only 10 do.
    // The count written to the record is not reduced, only the memory behind it. Listed entries
    // all fit in either case.
    if (count <= max_backed_count) {
        return std::max<std::size_t>(count, listed);
    }
    return std::max<std::size_t>(listed, 10);
}

// Stands in for a box that a scripted count promises but the script does not list. The values vary
// with the index so that neighbouring entries can be told apart: index 5 gives width 0.25, centre
// x -0.5, centre z 1550 and type 1.
TqObstacleBox generated_box(std::size_t i) {
    TqObstacleBox box{};
    const float f = static_cast<float>(i);
    box.width = 0.2f + 0.01f * f;
    box.height = 0.3f;
    box.depth = 0.25f;
    box.center[0] = -1.0f + 0.1f * f;
    box.center[1] = 0.0f;
    box.center[2] = 1500.0f + 10.0f * f;
    box.type_idx = static_cast<int32_t>(i % 4);
    box.prev_id = -1;
    box.box_2d_x_min = 10.0f * f;
    box.box_2d_y_min = 100.0f;
    box.box_2d_x_max = 10.0f * f + 40.0f;
    box.box_2d_y_max = 200.0f;
    std::strcpy(box.type_name, "generated");
    // Length of "generated" without the terminating zero that strcpy also writes.
    box.type_name_len = 9;
    return box;
}

// Counterpart of generated_box for points: only x depends on the index, so entry 7 lies at x 0.07.
TqObstaclePoint generated_point(std::size_t i) {
    TqObstaclePoint p{};
    p.x = 0.01f * static_cast<float>(i);
    p.y = 0.0f;
    p.z = 1000.0f;
    p.r = p.g = p.b = 128;
    return p;
}
class scene_source final : public frame_source {
  public:
    // The scene step is the frame period, but not shorter than 1 / max_scene_rate: 25 fps gives
    // 0.04 s, 200 fps gives 0.01 s, and an fps of zero or less also gives 0.01 s. The IMU period
    // is rounded to whole nanoseconds, so 200 Hz becomes 5000000 ns.
    scene_source(const camera_script& script, uint64_t handle, page_pool& pool,
                 steady_clock::time_point opened_at)
        : script_(script),
          handle_(handle),
          pool_(pool),
          opened_at_(opened_at),
          scene_step_(1.0 /
                      std::min(script.fps > 0.0 ? script.fps : max_scene_rate, max_scene_rate)),
          imu_period_(std::chrono::duration_cast<steady_clock::duration>(
              std::chrono::nanoseconds(std::llround(1e9 / script.imu.rate_hz)))) {}

    bool take(frame_ticket& /*ticket*/) override { return true; }
    void produce(frame_slot& slot) override;
    // Like cloud, it reads the scene time that produce left in the slot's state, so it has to
    // follow produce for the same frame.
    float* xyz(frame_slot& slot) override { return xyz_of(slot); }
    TqPointCloud* cloud(frame_slot& slot) override { return cloud_of(slot); }
    bool next_imu(steady_clock::time_point due, imu_tick& tick) override;

  private:
    void render_stream(frame_slot& slot, scene_slot_state& state, int which,
                       const stream_shape& shape, const std::optional<double>& fill,
                       int64_t quantum);
    void build_algorithm_output(frame_slot& slot, double t, TqFrameData& record);
    void* build_obstacle(frame_slot& slot, double t, const obstacle_script* script);
    float* xyz_of(frame_slot& slot);
    TqPointCloud* cloud_of(frame_slot& slot);

    // The script and the pool are held by reference, and frames also read the script's contents
    // through pointers, so both must outlive the source.
    const camera_script& script_;
    const uint64_t handle_;
    page_pool& pool_;
    const steady_clock::time_point opened_at_;
    const double scene_step_;
    const steady_clock::duration imu_period_;
    uint64_t imu_index_ = 0;  // the IMU thread's alone
};

// The slot's scene state, made at its first frame. Only the scene source
// makes a session's slot states.
scene_slot_state& state_of(frame_slot& slot) {
    // The state stays with the slot from frame to frame. That is what lets render_stream recognise
    // an image still lying in the slot's buffers.
    if (slot.source_state == nullptr) {
        slot.source_state = std::make_unique<scene_slot_state>();
    }
    return static_cast<scene_slot_state&>(*slot.source_state);
}

}  // namespace

void scene_source::produce(frame_slot& slot) {
    const frame_ticket& ticket = slot.ticket;
    const frame_script* fs = ticket.script;
    scene_slot_state& state = state_of(slot);
    // Time is cut into whole steps, and every image of the frame is drawn for the start of its
    // step. With a step of 0.04 s, a frame at 0.10 s gets quantum 2 and scene time 0.08, and a
    // frame at 0.11 s shares that image.
    const int64_t quantum = static_cast<int64_t>(std::floor(ticket.seconds_open / scene_step_));
    state.scene_time = static_cast<double>(quantum) * scene_step_;
    unsigned char* page = static_cast<unsigned char*>(slot.record_page.data());
    // A stream list in the frame's script replaces the enabled set from the settings. From here on
    // slot.present is what counts, and render_stream may still clear bits in it.
    slot.present = fs != nullptr && fs->streams ? *fs->streams : slot.settings.enabled;
    const stream_shape* shapes[3] = {&slot.settings.depth, &slot.settings.amp, &slot.settings.rgb};
    // Gives the fills array something valid to point at when the frame has no script; it must live
    // until the loop below is done.
    const std::optional<double> no_fill;
    const std::optional<double>* fills[3] = {&no_fill, &no_fill, &no_fill};
    if (fs != nullptr) {
        fills[0] = &fs->depth_fill;
        fills[1] = &fs->amp_fill;
        fills[2] = &fs->rgb_fill;
    }
    // The record sits at the start of the page, while the extra info, the pallet and obstacle
    // results and the point cloud header have their own fixed offsets in the same page.
    TqFrameData* record = reinterpret_cast<TqFrameData*>(page);
    TqStreamFrame* descriptors[3] = {&record->depth_data, &record->amp_data, &record->rgb_data};
    for (int s = 0; s < 3; ++s) {
        if (slot.present & stream_bits[s]) {
            render_stream(slot, state, s, *shapes[s], *fills[s], quantum);
        }
        TqStreamFrame& d = *descriptors[s];
        // The descriptor is filled in for an absent stream as well: it keeps its shape and
        // timestamp and only the data pointer is null.
        d.frame_type = shapes[s]->type;
        d.width = shapes[s]->width;
        d.height = shapes[s]->height;
        d.channels = shapes[s]->channels;
        // The bit is tested again after render_stream, which clears it when the image could not be
        // made, so a failed stream is delivered as null.
        d.frame_data = (slot.present & stream_bits[s]) ? slot.streams[s].data() : nullptr;
        d.sensor_timestamp = ticket.sensor_timestamp;
    }
    record->frame_state = fs != nullptr ? fs->state : 0;
    record->handle = handle_;
    TqFrameExtInfo* ext = reinterpret_cast<TqFrameExtInfo*>(page + ext_info_offset);
    ext->depth_frame_id = ext->amp_frame_id = ext->rgb_frame_id = ticket.frame_id;
    // The block in the page is written either way; a script that turns ext_info off only hides it
    // by leaving the pointer null.
    record->ext_info = fs != nullptr && !fs->ext_info ? nullptr : ext;
    build_algorithm_output(slot, state.scene_time, *record);
    slot.record = record;
}

void scene_source::render_stream(frame_slot& slot, scene_slot_state& state, int which,
                                 const stream_shape& shape, const std::optional<double>& fill,
                                 int64_t quantum) {
    const std::size_t bytes = guarded_bytes(shape);
    // A refused shape and a failed allocation end the same way: the stream is taken out of
    // slot.present and the rest of the frame carries on.
    void* out = bytes > 0 ? slot.streams[which].ensure(pool_, bytes) : nullptr;
    if (out == nullptr) {
        slot.present &= ~stream_bits[which];
        return;
    }
    render_key key;
    // A filled image does not depend on time, so a fixed quantum lets the same fill match from one
    // step to the next.
    key.quantum = fill ? -1 : quantum;
    key.shape = shape;
    key.filled = fill.has_value();
    key.fill = fill.value_or(0.0);
    // Both tests are needed. A matching key says what was drawn last, but the pixels are still
    // there only if the buffer kept its memory.
    if (slot.streams[which].reused() && state.keys[which] == key) {
        return;  // the buffer already holds this image
    }
    // Fills are written straight to the buffer in both modes and leave the strict-mode cache
    // alone, so the last drawn scene image survives a filled frame.
    if (fill) {
        fill_image(out, bytes, shape, *fill);
    } else if (!pool_.strict()) {
        render(which, state.scene_time, script_.index, shape, out);
    } else {
        // Strict mode hands out new pages every frame: draw once, copy after.
        std::vector<unsigned char>& cache = state.cache[which];
        // The cache has its own key because it outlives the pages: keys describes the stream
        // buffer, cache_keys the copy kept in the vector. Frames within one scene step therefore
        // cost a memcpy and not another drawing.
        if (!(state.cache_keys[which] == key) || cache.size() != bytes) {
            cache.resize(bytes);
            render(which, state.scene_time, script_.index, shape, cache.data());
            state.cache_keys[which] = key;
        }
        std::memcpy(out, cache.data(), bytes);
    }
    // Recorded only once the buffer has been written, so the key matches what the next frame finds
    // there.
    state.keys[which] = key;
}

void scene_source::build_algorithm_output(frame_slot& slot, double t, TqFrameData& record) {
    const frame_script* fs = slot.ticket.script;
    const app_result_script* app = fs != nullptr && fs->app_result ? &*fs->app_result : nullptr;
    const int32_t mode = slot.settings.algorithm_mode;
    const int32_t mode_kind = mode == TQ_ALGORITHM_MODE_PALLET     ? TQ_APP_RESULT_PALLET
                              : mode == TQ_ALGORITHM_MODE_OBSTACLE ? TQ_APP_RESULT_OBSTACLE
                                                                   : TQ_APP_RESULT_NONE;
    // A scripted kind wins over the kind that follows from the algorithm mode. It is reported in
    // the record even where the result pointer ends up null.
    const int32_t kind = app != nullptr && app->kind ? *app->kind : mode_kind;
    unsigned char* page = static_cast<unsigned char*>(slot.record_page.data());
    // The two lambdas put off the work, so only the result that is chosen gets computed or copied
    // into the page. A scripted pallet is copied as given; otherwise it is computed for the
    // frame's scene time.
    auto pallet = [&]() -> void* {
        TqPalletOutput* p = reinterpret_cast<TqPalletOutput*>(page + pallet_offset);
        *p = app != nullptr && app->pallet ? *app->pallet : compute_pallet(t, script_.index);
        return p;
    };
    auto obstacle = [&]() -> void* {
        return build_obstacle(slot, t, app != nullptr && app->obstacle ? &*app->obstacle : nullptr);
    };
    void* out = nullptr;
    // Tested first, so a scripted null result beats any record the script also gives, while the
    // kind stays as chosen above.
    if (app != nullptr && app->null) {
        out = nullptr;
    } else if (kind == TQ_APP_RESULT_PALLET) {
        out = pallet();
    } else if (kind == TQ_APP_RESULT_OBSTACLE) {
        out = obstacle();
    } else if (app != nullptr && app->kind) {
        // A kind no reader knows: the record the script gives, else the mode's.
        if (app->pallet) {
            out = pallet();
        } else if (app->obstacle) {
            out = obstacle();
        } else if (mode_kind == TQ_APP_RESULT_PALLET) {
            out = pallet();
        } else if (mode_kind == TQ_APP_RESULT_OBSTACLE) {
            out = obstacle();
        }
    }
    record.app_result_kind = kind;
    record.app_result = out;
    // The slot keeps the same pointer as the record, null included.
    slot.algorithm_output = out;
}

void* scene_source::build_obstacle(frame_slot& slot, double t, const obstacle_script* script) {
    unsigned char* page = static_cast<unsigned char*>(slot.record_page.data());
    TqObstacleOutput* out = reinterpret_cast<TqObstacleOutput*>(page + obstacle_offset);
    *out = TqObstacleOutput{};
    if (script == nullptr) {
        // Kept per thread so that the vectors hold on to their capacity between frames. They are
        // cleared first because the previous frame's entries are still in them.
        thread_local obstacle_result scene;
        scene.points.clear();
        scene.boxes.clear();
        compute_obstacles(t, script_.index, scene);
        *out = scene.output;
        // The pointers in scene.output serve only as a sign that there is data. The entries are
        // copied into the slot's own buffers, since the next frame computed on this thread reuses
        // the vectors while this slot may still be in use.
        out->cloud_data = nullptr;
        out->obstacle_data = nullptr;
        if (scene.output.cloud_data != nullptr) {
            void* p =
                slot.obstacle_points.ensure(pool_, scene.points.size() * sizeof(TqObstaclePoint));
            if (p != nullptr) {
                std::memcpy(p, scene.points.data(), scene.points.size() * sizeof(TqObstaclePoint));
            }
            out->cloud_data = static_cast<TqObstaclePoint*>(p);
        }
        if (scene.output.obstacle_data != nullptr) {
            void* b = slot.obstacle_boxes.ensure(pool_, scene.boxes.size() * sizeof(TqObstacleBox));
            if (b != nullptr) {
                std::memcpy(b, scene.boxes.data(), scene.boxes.size() * sizeof(TqObstacleBox));
            }
            out->obstacle_data = static_cast<TqObstacleBox*>(b);
        }
        return out;
    }
    out->state = script->state;
    out->groundPlane.a = script->ground_a;
    // A scripted count may differ from the number of listed entries; without one, the list's size
    // is used.
    out->number_3d = script->number_3d.value_or(static_cast<uint32_t>(script->points.size()));
    out->number_box = script->number_box.value_or(static_cast<uint32_t>(script->boxes.size()));
    // With points_null the pointer stays null from the reset above, though number_3d still holds
    // its count. Boxes are handled the same way.
    if (!script->points_null) {
        const std::size_t n = backed_entries(out->number_3d, script->points.size());
        auto* p = static_cast<TqObstaclePoint*>(
            slot.obstacle_points.ensure(pool_, n * sizeof(TqObstaclePoint)));
        if (p != nullptr) {
            for (std::size_t i = 0; i < n; ++i) {
                // Listed entries come first and generated ones fill the rest: with 2 listed and a
                // count of 5, entries 2 to 4 are generated.
                p[i] = i < script->points.size() ? script->points[i] : generated_point(i);
            }
        }
        out->cloud_data = p;
    }
    if (!script->boxes_null) {
        const std::size_t n = backed_entries(out->number_box, script->boxes.size());
        auto* b = static_cast<TqObstacleBox*>(
            slot.obstacle_boxes.ensure(pool_, n * sizeof(TqObstacleBox)));
        if (b != nullptr) {
            for (std::size_t i = 0; i < n; ++i) {
                b[i] = i < script->boxes.size() ? script->boxes[i] : generated_box(i);
            }
        }
        out->obstacle_data = b;
    }
    return out;
}

float* scene_source::xyz_of(frame_slot& slot) {
    const frame_script* fs = slot.ticket.script;
    if (fs != nullptr && fs->xyz_null) {
        return nullptr;
    }
    // The size comes from the depth settings whether or not the depth stream is present in this
    // frame.
    const stream_shape& d = slot.settings.depth;
    const std::size_t bytes =
        static_cast<std::size_t>(d.width) * static_cast<std::size_t>(d.height) * 3 * sizeof(float);
    float* out = static_cast<float*>(slot.xyz.ensure(pool_, bytes));
    if (out != nullptr) {
        // Uses the scene time stored by produce, so the coordinates belong to the same moment as
        // the frame's images. There is no key here: each call draws the whole image again.
        render_xyz(state_of(slot).scene_time, script_.index, d.width, d.height, out);
    }
    return out;
}

TqPointCloud* scene_source::cloud_of(frame_slot& slot) {
    const frame_script* fs = slot.ticket.script;
    const point_cloud_script* pc = fs != nullptr && fs->point_cloud ? &*fs->point_cloud : nullptr;
    if (pc != nullptr && pc->null) {
        return nullptr;
    }
    // Only a workspace: the points are copied to the slot's buffer below, because the next call on
    // this thread overwrites the vector.
    thread_local std::vector<TqCloudPoint> scene;
    const std::vector<TqCloudPoint>* points = &scene;
    // A script that gives only a count still replaces the scene's cloud: the list is then empty
    // and each counted point is zero.
    if (pc != nullptr && (pc->points || pc->point_count)) {
        static const std::vector<TqCloudPoint> none;
        points = pc->points ? &*pc->points : &none;
    } else {
        scene.clear();
        const stream_shape& d = slot.settings.depth;
        render_point_cloud(state_of(slot).scene_time, script_.index, d.width, d.height, scene);
    }
    const uint32_t count =
        pc != nullptr && pc->point_count ? *pc->point_count : static_cast<uint32_t>(points->size());
    // Every counted point exists, so a reader that trusts the count stays in bounds.
    const std::size_t entries = std::max<std::size_t>(count, points->size());
    // With 3 points and a scripted count of 5, five entries are allocated and the last two are
    // zeroed. With a count of 2, all three are copied but the header says 2. Unlike
    // backed_entries, this puts no cap on a huge count; if the buffer cannot be had, there is no
    // cloud.
    auto* data =
        static_cast<TqCloudPoint*>(slot.cloud_points.ensure(pool_, entries * sizeof(TqCloudPoint)));
    if (data == nullptr) {
        return nullptr;
    }
    // An empty vector's data() may be null, which memcpy does not accept even for zero bytes.
    if (!points->empty()) {
        std::memcpy(data, points->data(), points->size() * sizeof(TqCloudPoint));
    }
    std::memset(data + points->size(), 0, (entries - points->size()) * sizeof(TqCloudPoint));
    unsigned char* page = static_cast<unsigned char*>(slot.record_page.data());
    TqPointCloud* cloud = reinterpret_cast<TqPointCloud*>(page + cloud_offset);
    *cloud = TqPointCloud{};
    cloud->point_count = count;
    cloud->points = data;
    return cloud;
}

// The scripted timestamps first, then (unless the script ends there) the
// steady clock at the due time; the scripted null samples as null.
bool scene_source::next_imu(steady_clock::time_point due, imu_tick& tick) {
    const imu_script& imu = script_.imu;
    // Returns before the index moves on, so once the script has ended each later call gives false
    // as well. Three timestamps with nothing after them yield three samples.
    if (imu.then == then_mode::none && imu_index_ >= imu.timestamps.size()) {
        return false;
    }
    const uint64_t i = imu_index_++;
    const int64_t timestamp =
        i < imu.timestamps.size() ? imu.timestamps[i] : steady_microseconds(due);
    // Null samples are picked by their index since the source was made, counting scripted and
    // clock-timed samples alike. A null sample still uses up its index, and with it the timestamp
    // at that place.
    tick.null = imu.null_samples.count(i) != 0;
    tick.sample = TqImuData{};
    if (!tick.null) {
        // The motion follows the due time since opening, not the timestamp, so scripted timestamps
        // that jump or repeat do not disturb the measured values.
        const double t = std::chrono::duration<double>(due - opened_at_).count();
        tick.sample = imu_sample(t, script_.index, timestamp);
        tick.sample.timestamp = timestamp;
    }
    tick.until_next = imu_period_;
    return true;
}

// The class is local to this file, so callers get the source only through this function and the
// frame_source interface. The script and the pool passed in must outlive the returned object.
std::unique_ptr<frame_source> make_scene_source(const camera_script& script, uint64_t handle,
                                                page_pool& pool,
                                                steady_clock::time_point opened_at) {
    return std::make_unique<scene_source>(script, handle, pool, opened_at);
}

}  // namespace vcam
