// Preloaded into camera_viewer by the browser test: records a hash of every
// image the camera library hands out, per frame, so the test can check that a
// snapshot the browser downloaded holds exactly the bytes the library
// delivered. It stands between the program and the library (dlsym RTLD_NEXT)
// and changes nothing.
#include <TqCameraApi.h>
#include <dlfcn.h>

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "frame_hash.h"

namespace {

using get_ptr_value_function = int32_t (*)(uint64_t, int32_t, void**);

std::mutex log_mutex;

std::size_t stream_bytes(const TqStreamFrame& stream) {
    const int depth = stream.frame_type & 7;
    const std::size_t element = depth <= 1 ? 1 : depth <= 3 ? 2 : depth <= 5 ? 4 : 8;
    if (stream.frame_data == nullptr || stream.width <= 0 || stream.height <= 0 ||
        stream.channels <= 0) {
        return 0;
    }
    return std::size_t(stream.width) * std::size_t(stream.height) * std::size_t(stream.channels) *
           element;
}

uint64_t stream_hash(const TqStreamFrame& stream) {
    return frame_hash(stream.frame_data, stream_bytes(stream));
}

// One line per frame: handle, depth frame id, and the three hashes.
void record(const TqFrameData& frame) {
    const char* path = std::getenv("FRAME_TAP_LOG");
    if (path == nullptr || frame.ext_info == nullptr) {
        return;
    }
    char line[160];
    const int length = std::snprintf(
        line, sizeof line, "%" PRIu64 " %d %016" PRIx64 " %016" PRIx64 " %016" PRIx64 "\n",
        frame.handle, frame.ext_info->depth_frame_id, stream_hash(frame.depth_data),
        stream_hash(frame.amp_data), stream_hash(frame.rgb_data));
    std::lock_guard<std::mutex> lock(log_mutex);
    if (std::FILE* log = std::fopen(path, "a")) {
        std::fwrite(line, 1, std::size_t(length), log);
        std::fclose(log);
    }
}

}  // namespace

extern "C" __attribute__((visibility("default"))) int32_t DcGetPtrValue(uint64_t handle, int32_t id,
                                                                        void** value) {
    static const auto next =
        reinterpret_cast<get_ptr_value_function>(dlsym(RTLD_NEXT, "DcGetPtrValue"));
    const int32_t result = next(handle, id, value);
    if (id == TQ_PTR_FRAME_DATA && result == 0 && value != nullptr && *value != nullptr) {
        record(*static_cast<const TqFrameData*>(*value));
    }
    return result;
}
