// What the frame-throughput benchmarks share: fetching frames unpaced the way
// the polling programs fetch them (TQ_CMD_GET_NEW_FRAME, then
// TQ_PTR_FRAME_DATA) from whatever the library was started on, and the
// baseline of copying one frame's bytes with memcpy.
#pragma once

#include "library.h"

#include <TqCameraApi.h>
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <vector>

namespace bench {

// 640x480 16-bit depth and amplitude and 8-bit RGB.
constexpr std::size_t frame_bytes = 640 * 480 * 2 + 640 * 480 * 2 + 640 * 480 * 3;

// Fetches frames of the library's first camera for as long as the benchmark
// runs and counts frames_per_second; then restarts the library as it starts
// by default.
inline void fetch_frames(benchmark::State& state) {
    uint64_t handle = 0;
    TqDeviceInfo info{};
    if (DcOpenDevice(TQ_OPEN_MODE_INDEX, "0", &handle, &info) != 0 || DcStartStream(handle) != 0) {
        state.SkipWithError("camera did not open");
        return;
    }
    uint64_t checksum = 0;
    for (auto _ : state) {
        if (DcSetCmd(handle, TQ_CMD_GET_NEW_FRAME) != 0) {
            state.SkipWithError("frame request failed");
            break;
        }
        void* p = nullptr;
        DcGetPtrValue(handle, TQ_PTR_FRAME_DATA, &p);
        const auto* frame = static_cast<const TqFrameData*>(p);
        // Touch each stream so the frame is really there.
        checksum += *static_cast<const uint8_t*>(frame->depth_data.frame_data) +
                    *static_cast<const uint8_t*>(frame->amp_data.frame_data) +
                    *static_cast<const uint8_t*>(frame->rgb_data.frame_data);
        benchmark::DoNotOptimize(checksum);
    }
    state.counters["frames_per_second"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    DcCloseDevice(handle);
    vcam::restart(vcam::library_options{});
}

// Baseline: what copying one frame's bytes costs on this machine.
inline void memcpy_frame_baseline(benchmark::State& state) {
    std::vector<unsigned char> from(frame_bytes, 1), to(frame_bytes);
    for (auto _ : state) {
        std::memcpy(to.data(), from.data(), frame_bytes);
        benchmark::DoNotOptimize(to.data());
        benchmark::ClobberMemory();
    }
    state.counters["frames_per_second"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

}  // namespace bench
