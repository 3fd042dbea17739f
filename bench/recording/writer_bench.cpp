// The MCAP writer on its own: frames of the virtual rig (640x480 depth,
// amplitude and RGB, with their frame info) written with write_frame() at
// zstd levels 1 and 3 and uncompressed, against one plain write() of the same
// pixel bytes per frame, all into the same scratch file in the same run. At
// the end, each writer's throughput as a ratio of the plain write().
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <TqCameraApi.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "camera_recording.h"
#include "mcap_writer.h"

namespace {

namespace fs = std::filesystem;

const fs::path& scratch_dir() {
    static const fs::path dir = [] {
        std::string pattern = (fs::temp_directory_path() / "recording_bench_XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) {
            std::perror("mkdtemp");
            std::exit(1);
        }
        return fs::path(pattern);
    }();
    return dir;
}

// 30 consecutive frames of the default rig's first camera (one second of
// scene), copied as the recorder copies them.
const std::vector<recording::recorded_frame>& rig_frames() {
    static const std::vector<recording::recorded_frame> frames = [] {
        std::vector<recording::recorded_frame> kept(30);
        uint64_t handle = 0;
        TqDeviceInfo info{};
        if (DcOpenDevice(TQ_OPEN_MODE_INDEX, "0", &handle, &info) != 0 ||
            DcStartStream(handle) != 0) {
            std::fprintf(stderr, "cannot open the virtual camera\n");
            std::exit(1);
        }
        for (auto& frame : kept) {
            void* record = nullptr;
            if (DcSetCmd(handle, TQ_CMD_GET_NEW_FRAME) != 0 ||
                DcGetPtrValue(handle, TQ_PTR_FRAME_DATA, &record) != 0 || record == nullptr) {
                std::fprintf(stderr, "no frame from the virtual camera\n");
                std::exit(1);
            }
            recording::copy_frame(*static_cast<TqFrameData*>(record), recording::all_streams, 0,
                                  false, 0, nullptr, frame);
        }
        DcStopStream(handle);
        DcCloseDevice(handle);
        return kept;
    }();
    return frames;
}

std::size_t pixel_bytes(const recording::recorded_frame& frame) {
    std::size_t bytes = 0;
    for (const auto& s : frame.streams) {
        bytes += s.pixels.size();
    }
    return bytes;
}

// Seconds per frame of each benchmark, for the ratios printed at the end.
std::map<std::string, double> seconds_per_frame;

void plain_write(benchmark::State& state) {
    const auto& frames = rig_frames();
    const std::string path = (scratch_dir() / "plain.bin").string();
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    std::size_t next = 0;
    uint64_t written = 0;
    for (auto _ : state) {
        const auto& frame = frames[next++ % frames.size()];
        for (const auto& s : frame.streams) {
            if (::write(fd, s.pixels.data(), s.pixels.size()) !=
                static_cast<ssize_t>(s.pixels.size())) {
                state.SkipWithError("write failed");
                break;
            }
            written += s.pixels.size();
        }
        // Keep the scratch file small: start over every 512 MB.
        if (written > (512u << 20)) {
            state.PauseTiming();
            [[maybe_unused]] const int cut = ::ftruncate(fd, 0);
            ::lseek(fd, 0, SEEK_SET);
            written = 0;
            state.ResumeTiming();
        }
    }
    ::close(fd);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * pixel_bytes(frames[0])));
}

// One long-lived writer, as in the recorder; the file starts over (outside
// the measured time) every 512 MB, as the plain write's does.
void mcap_writer_frames(benchmark::State& state, recording::chunk_compression compression,
                        int zstd_level) {
    const auto& frames = rig_frames();
    const std::string path = (scratch_dir() / "writer.mcap").string();
    recording::writer_options options;
    options.compression = compression;
    options.zstd_level = zstd_level;
    auto writer = std::make_unique<recording::mcap_writer>();
    recording::camera_channels channels;
    auto start_file = [&] {
        fs::remove(path);
        writer = std::make_unique<recording::mcap_writer>();
        if (!writer->open(path, false, options)) {
            return false;
        }
        const auto schemas = recording::add_recording_schemas(*writer);
        channels = recording::add_camera_channels(*writer, schemas, 0, recording::all_streams);
        return true;
    };
    if (!start_file()) {
        state.SkipWithError(writer->error().c_str());
        return;
    }
    std::vector<uint8_t> scratch;
    uint64_t raw = 0, file = 0, sequence = 0;
    for (auto _ : state) {
        const auto& frame = frames[sequence % frames.size()];
        ++sequence;
        const uint64_t log_time = 1'000'000'000ull + sequence * 33'333'333ull;
        if (!recording::write_frame(*writer, channels, frame, log_time,
                                    static_cast<uint32_t>(sequence), scratch)) {
            state.SkipWithError(writer->error().c_str());
            break;
        }
        if (writer->figures().file_bytes > (512u << 20)) {
            state.PauseTiming();
            writer->finish();
            raw += writer->figures().message_bytes;
            file += writer->figures().file_bytes;
            start_file();
            state.ResumeTiming();
        }
    }
    // The last chunk is written inside the measured time.
    writer->finish();
    raw += writer->figures().message_bytes;
    file += writer->figures().file_bytes;
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * pixel_bytes(frames[0])));
    state.counters["ratio"] = file > 0 ? static_cast<double>(raw) / static_cast<double>(file) : 0;
}

BENCHMARK(plain_write)->Name("plain_write")->UseRealTime()->Unit(benchmark::kMillisecond);
using recording::chunk_compression;
BENCHMARK_CAPTURE(mcap_writer_frames, none, chunk_compression::none, 0)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(mcap_writer_frames, zstd_1, chunk_compression::zstd, 1)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(mcap_writer_frames, zstd_3, chunk_compression::zstd, 3)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(mcap_writer_frames, lz4, chunk_compression::lz4, 0)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

// Prints the usual table and keeps each benchmark's time per frame.
class ratio_reporter : public benchmark::ConsoleReporter {
  public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        // Single runs, or the median of repetitions when there are some.
        for (const Run& run : runs) {
            if ((run.run_type == Run::RT_Iteration && run.iterations > 0) ||
                (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median")) {
                seconds_per_frame[run.run_name.str()] =
                    run.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier(run.time_unit);
            }
        }
    }
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    rig_frames();
    ratio_reporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    const auto plain = seconds_per_frame.find("plain_write/real_time");
    if (plain != seconds_per_frame.end()) {
        const double frame_mb = static_cast<double>(pixel_bytes(rig_frames()[0])) / 1e6;
        std::printf("\nper frame of %.2f MB (depth + amplitude + RGB, 640x480):\n", frame_mb);
        for (const auto& [name, seconds] : seconds_per_frame) {
            std::printf("  %-40s %7.2f ms  %7.0f MB/s  %5.2fx the plain write() time\n",
                        name.c_str(), seconds * 1e3, frame_mb / seconds, seconds / plain->second);
        }
    }
    std::error_code ignored;
    fs::remove_all(scratch_dir(), ignored);
    return 0;
}
