// Unpaced replay (VCAM_REPLAY_RATE=0) of 640x480 depth + amplitude + RGB
// frames, decompression included, fetched the way the polling programs fetch
// them (TQ_CMD_GET_NEW_FRAME, then TQ_PTR_FRAME_DATA), against the live
// virtual camera's unpaced frames and a memcpy of the same bytes, in one run.
// The recordings (300 frames of the live camera: zstd level 1 as the recorder
// writes by default, lz4, and uncompressed) are made in temporary files first.
#include "camera_recording.h"
#include "frame_fetch.h"
#include "library.h"
#include "mcap_writer.h"

#include <TqCameraApi.h>
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

namespace {

constexpr int recorded_frames = 300;

void start_live() {
    vcam::library_options options;
    options.scenario_json = R"({"cameras": [ {"fps": 0} ]})";
    vcam::restart(options);
}

// Records the live camera's frames into `path`; false on failure.
bool make_recording(const std::string& path, recording::chunk_compression compression) {
    start_live();
    uint64_t handle = 0;
    TqDeviceInfo info{};
    if (DcOpenDevice(TQ_OPEN_MODE_INDEX, "0", &handle, &info) != 0 || DcStartStream(handle) != 0) {
        return false;
    }
    recording::mcap_writer writer;
    recording::writer_options writer_options;
    writer_options.compression = compression;
    if (!writer.open(path, true, writer_options)) {
        return false;
    }
    const auto schemas = recording::add_recording_schemas(writer);
    const uint16_t list_channel = recording::add_device_list_channel(writer, schemas);
    const auto streams = static_cast<recording::stream_set>(recording::stream::depth) |
                         static_cast<unsigned>(recording::stream::amplitude) |
                         static_cast<unsigned>(recording::stream::rgb);
    const auto channels = recording::add_camera_channels(writer, schemas, 0, streams);
    uint64_t log_time = 1'700'000'000'000'000'000ull;
    recording::write_device_list(writer, list_channel, log_time, "bench", 0, &info, 1, {0});
    recording::write_device_info(writer, channels, log_time, handle, info);
    recording::recorded_frame copy;
    std::vector<uint8_t> scratch;
    for (int i = 1; i <= recorded_frames; ++i) {
        void* p = nullptr;
        if (DcSetCmd(handle, TQ_CMD_GET_NEW_FRAME) != 0 ||
            DcGetPtrValue(handle, TQ_PTR_FRAME_DATA, &p) != 0 || p == nullptr) {
            return false;
        }
        recording::copy_frame(*static_cast<const TqFrameData*>(p), streams, 0, false, 0, nullptr,
                              copy);
        log_time += 33'333'333;
        recording::write_frame(writer, channels, copy, log_time, static_cast<uint32_t>(i), scratch);
    }
    DcCloseDevice(handle);
    return writer.finish();
}

// The recording in each compression (zstd at level 1, the recorder's
// default), made once and removed at the end.
std::string recording_paths[3];

const std::string& recording_path(recording::chunk_compression compression) {
    static constexpr const char* names[3] = {"plain", "zstd", "lz4"};
    const auto which = static_cast<std::size_t>(compression);
    std::string& path = recording_paths[which];
    if (path.empty()) {
        path = "/tmp/replay_bench_" + std::to_string(getpid()) + "_" + names[which] + ".mcap";
        if (!make_recording(path, compression)) {
            std::fprintf(stderr, "replay_bench: cannot make the recording %s\n", path.c_str());
            std::remove(path.c_str());
            path = "-";
        }
    }
    return path;
}

// The live camera when `from` is empty, else a replay of that compression.
void fetch(benchmark::State& state, std::optional<recording::chunk_compression> from) {
    vcam::library_options options;
    if (from) {
        const std::string& path = recording_path(*from);
        if (path == "-") {
            state.SkipWithError("no recording");
            return;
        }
        options.replay_path = path;
        options.replay_rate = 0.0;
    } else {
        options.scenario_json = R"({"cameras": [ {"fps": 0} ]})";
    }
    vcam::restart(options);
    bench::fetch_frames(state);
}

void BM_replay_unpaced(benchmark::State& state) {
    fetch(state, recording::chunk_compression::zstd);
}
void BM_replay_unpaced_lz4(benchmark::State& state) {
    fetch(state, recording::chunk_compression::lz4);
}
void BM_replay_unpaced_uncompressed(benchmark::State& state) {
    fetch(state, recording::chunk_compression::none);
}
void BM_live_unpaced(benchmark::State& state) {
    fetch(state, std::nullopt);
}
void BM_memcpy_frame_baseline(benchmark::State& state) {
    bench::memcpy_frame_baseline(state);
}

BENCHMARK(BM_memcpy_frame_baseline)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_live_unpaced)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_replay_unpaced)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_replay_unpaced_lz4)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_replay_unpaced_uncompressed)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    for (const std::string& path : recording_paths) {
        if (!path.empty() && path != "-") {
            std::remove(path.c_str());
        }
    }
    return 0;
}
