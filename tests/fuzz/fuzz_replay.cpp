// Fuzzes the virtual camera's replay of a recording with whole files: the
// library starts on the file (VCAM_REPLAY, unpaced, not looping), and every
// camera it lists is opened and read to the end of its frames the way the
// programs read them: the frame record, each stream's pixels as far as its
// descriptor says, the XYZ image, the point cloud and the application result.
// Whatever the file holds, the library must refuse it with a message or
// deliver frames whose buffers are as large as their descriptors.
#include <TqCameraApi.h>
#include <unistd.h>

#include <cstdint>
#include <string>

#include "fuzz_support.h"
#include "library.h"

namespace {

fuzz::memory_file& input_file() {
    static fuzz::memory_file file("fuzz-replay");
    return file;
}

std::size_t element_bytes(int32_t type) {
    const int depth = type & 7;
    return depth <= 1 ? 1 : depth <= 3 ? 2 : depth <= 5 ? 4 : 8;
}

volatile unsigned sink;

void touch(const void* data, std::size_t bytes) {
    const auto* p = static_cast<const unsigned char*>(data);
    unsigned sum = 0;
    for (std::size_t i = 0; i < bytes; i += 61) {
        sum += p[i];
    }
    if (bytes > 0) {
        sum += p[bytes - 1];
    }
    sink = sum;
}

void read_frame(uint64_t handle) {
    void* p = nullptr;
    if (DcGetPtrValue(handle, TQ_PTR_FRAME_DATA, &p) != 0 || p == nullptr) {
        return;
    }
    const auto* frame = static_cast<const TqFrameData*>(p);
    for (const TqStreamFrame* s : {&frame->depth_data, &frame->amp_data, &frame->rgb_data}) {
        if (s->frame_data != nullptr) {
            FUZZ_CHECK(s->width > 0 && s->height > 0 && s->channels > 0);
            touch(s->frame_data, std::size_t(s->width) * std::size_t(s->height) *
                                     std::size_t(s->channels) * element_bytes(s->frame_type));
        }
    }
    if (frame->ext_info != nullptr) {
        touch(frame->ext_info, sizeof(TqFrameExtInfo));
    }
    void* xyz = nullptr;
    if (DcGetPtrValue(handle, TQ_PTR_XYZ_IMAGE, &xyz) == 0 && xyz != nullptr) {
        touch(xyz, std::size_t(frame->depth_data.width) * std::size_t(frame->depth_data.height) *
                       3 * sizeof(float));
    }
    void* cloud = nullptr;
    if (DcGetPtrValue(handle, TQ_PTR_XYZ_DATA, &cloud) == 0 && cloud != nullptr) {
        const auto* c = static_cast<const TqPointCloud*>(cloud);
        touch(c->points, std::size_t(c->point_count) * sizeof(TqCloudPoint));
    }
    void* result = nullptr;
    if (DcGetPtrValue(handle, TQ_PTR_ALGORITHM_OUTPUT, &result) == 0 && result != nullptr) {
        if (frame->app_result_kind == TQ_APP_RESULT_PALLET) {
            touch(result, sizeof(TqPalletOutput));
        } else if (frame->app_result_kind == TQ_APP_RESULT_OBSTACLE) {
            const auto* o = static_cast<const TqObstacleOutput*>(result);
            if (o->state == 0 && o->cloud_data != nullptr && o->number_3d <= 65536) {
                touch(o->cloud_data, std::size_t(o->number_3d) * sizeof(TqObstaclePoint));
            }
            if (o->state == 0 && o->obstacle_data != nullptr && o->number_box <= 1024) {
                touch(o->obstacle_data, std::size_t(o->number_box) * sizeof(TqObstacleBox));
            }
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    input_file().put(data, size);

    vcam::library_options options;
    options.replay_path = input_file().path();
    options.replay_rate = 0.0;
    options.replay_loop = false;
    vcam::restart(options);
    TqDeviceInfo* list = nullptr;
    int32_t count = 0;
    if (DcGetDeviceList(&list, &count, 0) != 0) {
        return 0;  // refused, with its message
    }
    for (int32_t i = 0; i < count && i < 4; ++i) {
        uint64_t handle = 0;
        TqDeviceInfo info{};
        const std::string index = std::to_string(i);
        if (DcOpenDevice(TQ_OPEN_MODE_INDEX, index.c_str(), &handle, &info) != 0) {
            continue;
        }
        if (DcStartStream(handle) == 0) {
            // Not looping: the frames end; bounded anyway.
            for (int f = 0; f < 2000 && DcSetCmd(handle, TQ_CMD_GET_NEW_FRAME) == 0; ++f) {
                read_frame(handle);
            }
        }
        DcCloseDevice(handle);
    }
    vcam::restart(vcam::library_options{});
    return 0;
}
