// frame_copy: reads a TqFrameData and what hangs off it, with every size and
// count checked before memory is touched, and copies it out.
#include "frame_copy.h"

#include <algorithm>
#include <cstring>
#include <string_view>

namespace tqcamera {

namespace {

// Bytes per element of each element depth code (8U, 8S, 16U, 16S, 32S, 32F, 64F, 16F).
constexpr int element_bytes[8] = {1, 1, 2, 2, 4, 4, 8, 2};
// A stream larger than this is taken as a broken descriptor, not copied.
constexpr uint64_t max_image_bytes = uint64_t{1} << 30;
// 2^24 is 16,777,216 points; at the 28 bytes of a TqCloudPoint that caps a cloud's copy at
// 469,762,048 bytes.
constexpr uint32_t max_cloud_points = uint32_t{1} << 24;

std::string describe(std::string_view what, int32_t code) {
    return std::string(what) + " (" + std::to_string(code) + ")";
}

// Copies one stream's pixels; false when the descriptor's shape is unusable.
bool copy_image(const void* pixels, int element_type, int height, int width, int channels,
                std::optional<image_copy>& out) {
    // Signs are tested before the casts below, because a negative int cast to uint64_t would
    // become a huge size.
    if (pixels == nullptr || height <= 0 || width <= 0 || channels <= 0 || channels > 512) {
        return false;
    }
    // The mask keeps the index inside the eight-entry table whatever other bits element_type
    // carries. For example, 480 rows by 640 columns, one channel, code 2 (two bytes) gives 614,400
    // bytes.
    const uint64_t bytes = uint64_t(height) * uint64_t(width) * uint64_t(channels) *
                           uint64_t(element_bytes[element_type & 7]);
    if (bytes > max_image_bytes) {
        return false;
    }
    // Filled only once every check has passed, so a refused descriptor leaves `out` empty. If
    // memory runs out on the buffer, `out` is already engaged without its pixels; the fetcher's
    // bad_alloc handler therefore discards the whole owned_frame.
    image_copy& image = out.emplace();
    image.element_type = element_type & 7;
    image.height = height;
    image.width = width;
    image.channels = channels;
    image.pixels = byte_buffer(static_cast<std::size_t>(bytes));
    std::memcpy(image.pixels.data(), pixels, static_cast<std::size_t>(bytes));
    return true;
}

// One routine serves the three streams: the member pointer picks which id field of the shared
// ext_info belongs to this one. A null frame_data means the stream is absent, which leaves `out`
// at its defaults and is not a problem to report.
void copy_stream(const TqStreamFrame& stream, const TqFrameExtInfo* ext_info,
                 int32_t TqFrameExtInfo::*frame_id, const char* name, stream_copy& out,
                 std::vector<std::string>& problems) {
    if (stream.frame_data == nullptr) {
        return;
    }
    // Set before the image is tried, so present with no image tells a refused shape apart from a
    // stream that was not there.
    out.present = true;
    out.sensor_timestamp = stream.sensor_timestamp;
    if (ext_info != nullptr) {
        out.frame_id = ext_info->*frame_id;
    }
    if (!copy_image(stream.frame_data, stream.frame_type, stream.height, stream.width,
                    stream.channels, out.image)) {
        problems.push_back(std::string(name) +
                           " stream has an unusable shape: " + std::to_string(stream.height) +
                           " rows, " + std::to_string(stream.width) + " columns, " +
                           std::to_string(stream.channels) + " channels");
    }
}

// A text field read up to its NUL or its end, whichever comes first.
std::string bounded_text(const char* field, std::size_t width) {
    // The search stops after `width` bytes, so a field filled to its end without a NUL is returned
    // whole instead of being read past.
    const auto* end = static_cast<const char*>(std::memchr(field, '\0', width));
    return std::string(field, end == nullptr ? width : static_cast<std::size_t>(end - field));
}

obstacle_copy copy_obstacle(const TqObstacleOutput& result) {
    obstacle_copy out;
    out.state = result.state;
    if (result.state != 0) {
        return out;  // nothing else of the record is valid
    }
    out.ground_plane = result.groundPlane;
    // The count is kept as reported while the copy is clamped: a number_3d of 25 stays 25 but
    // yields 10 points. Code that walks the points must use the vector's size, not this count.
    out.number_3d = result.number_3d;
    out.has_points = result.cloud_data != nullptr;
    if (out.has_points) {
        const uint32_t n = std::min(result.number_3d, max_obstacle_entries);
        out.points.assign(result.cloud_data, result.cloud_data + n);
    }
    out.number_box = result.number_box;
    // Kept apart from the vector, since a null array and a non-null one with a count of 0 both
    // leave boxes empty.
    out.has_boxes = result.obstacle_data != nullptr;
    if (out.has_boxes) {
        const uint32_t n = std::min(result.number_box, max_obstacle_entries);
        for (uint32_t i = 0; i < n; ++i) {
            const TqObstacleBox& box = result.obstacle_data[i];
            obstacle_box_copy& copy = out.boxes.emplace_back();
            copy.width = box.width;
            copy.height = box.height;
            copy.depth = box.depth;
            std::copy(std::begin(box.center), std::end(box.center), copy.center);
            copy.type_idx = box.type_idx;
            copy.prev_id = box.prev_id;
            copy.box_2d[0] = box.box_2d_x_min;
            copy.box_2d[1] = box.box_2d_y_min;
            copy.box_2d[2] = box.box_2d_x_max;
            copy.box_2d[3] = box.box_2d_y_max;
            // Carried over as a plain value; the name below is bounded by its array's size, so a
            // wrong length here cannot cause an overread.
            copy.type_name_len = box.type_name_len;
            copy.type_name = bounded_text(box.type_name, sizeof box.type_name);
        }
    }
    return out;
}

// Each early return leaves out.cloud empty. Failures add a problem, while a null record is a
// normal absence and adds none. A positive result is not reported and the read goes on.
void copy_cloud(uint64_t handle, owned_frame& out) {
    void* p = nullptr;
    const int32_t result = DcGetPtrValue(handle, TQ_PTR_XYZ_DATA, &p);
    if (result < 0) {
        out.problems.push_back(describe("the point cloud could not be read", result));
        return;
    }
    if (p == nullptr) {
        return;  // the frame carries no cloud
    }
    const auto* cloud = static_cast<const TqPointCloud*>(p);
    const uint32_t count = cloud->point_count;
    if (count > 0 && cloud->points == nullptr) {
        out.problems.push_back("the point cloud counts " + std::to_string(count) +
                               " points but has none");
        return;
    }
    if (count > max_cloud_points) {
        out.problems.push_back("the point cloud counts " + std::to_string(count) +
                               " points, more than can be a frame's");
        return;
    }
    // A count of 0 still engages the cloud, so an empty cloud differs from none. The memcpy is
    // skipped then, because the check above lets points be null when nothing is counted.
    cloud_copy& copy = out.cloud.emplace();
    copy.count = count;
    copy.points = byte_buffer(std::size_t{count} * sizeof(TqCloudPoint));
    if (count > 0) {
        std::memcpy(copy.points.data(), cloud->points, std::size_t{count} * sizeof(TqCloudPoint));
    }
}

// The library returns a bare pointer here, so the size comes from the depth stream's descriptor:
// 480 by 640 means 480 * 640 * 3 * 4 = 3,686,400 bytes.
void copy_xyz(uint64_t handle, const TqStreamFrame& depth, owned_frame& out) {
    void* p = nullptr;
    const int32_t result = DcGetPtrValue(handle, TQ_PTR_XYZ_IMAGE, &p);
    if (result < 0) {
        out.problems.push_back(describe("the XYZ image could not be read", result));
        return;
    }
    // Three 32-bit floats per depth pixel, depth width by depth height.
    if (p != nullptr && !copy_image(p, TQ_ELEMENT_32F, depth.height, depth.width, 3, out.xyz)) {
        out.problems.push_back("the XYZ image has the depth stream's unusable shape");
    }
}

}  // namespace

// The two nonzero states match the result codes that frame_fetcher::fetch lets through as still
// bringing a frame.
bool usable_frame_state(int32_t state) {
    return state == 0 || state == TQ_E_FRAME_ID_NOT_MATCH || state == TQ_E_MULTI_MACHINE_SIGNAL;
}

void copy_frame(const TqFrameData& frame, uint64_t handle, const copy_options& options,
                owned_frame& out) {
    // The state is recorded, not judged: copying goes ahead whatever it is, and a caller that
    // cares asks usable_frame_state.
    out.state = frame.frame_state;
    out.handle = frame.handle;
    const TqFrameExtInfo* ext = frame.ext_info;
    copy_stream(frame.depth_data, ext, &TqFrameExtInfo::depth_frame_id, "depth", out.depth,
                out.problems);
    copy_stream(frame.amp_data, ext, &TqFrameExtInfo::amp_frame_id, "amplitude", out.amplitude,
                out.problems);
    copy_stream(frame.rgb_data, ext, &TqFrameExtInfo::rgb_frame_id, "rgb", out.rgb, out.problems);

    // Which record app_result points to is told by the kind alone.
    out.app_result_kind = frame.app_result_kind;
    // A kind other than these two leaves both records empty, though app_result_kind still shows
    // what the frame reported.
    if (frame.app_result != nullptr) {
        if (frame.app_result_kind == TQ_APP_RESULT_PALLET) {
            out.pallet = *static_cast<const TqPalletOutput*>(frame.app_result);
        } else if (frame.app_result_kind == TQ_APP_RESULT_OBSTACLE) {
            out.obstacle = copy_obstacle(*static_cast<const TqObstacleOutput*>(frame.app_result));
        }
    }
    // The cloud and the XYZ image are made from the depth stream.
    if (frame.depth_data.frame_data != nullptr) {
        // These reads name the camera, not the frame, so they must finish before anything requests
        // its next frame; otherwise the cloud could belong to a different frame than the images
        // above.
        if (options.points) {
            copy_cloud(handle, out);
        }
        if (options.xyz) {
            copy_xyz(handle, frame.depth_data, out);
        }
    }
}

}  // namespace tqcamera
