// What camera_viewer spends on each frame it sends, and what it sends, on a
// 640x480 frame of the virtual camera's scene, with the alternatives measured
// in the same run:
//   depth      zlib level 1 (sent: lossless, fast) against level 6;
//   amplitude  the samples' view (an eighth, JET) as JPEG (sent) against the
//              16-bit values deflated losslessly;
//   rgb        JPEG quality 85 (sent);
//   baseline   a memcpy of the frame's 2.1 MB (what any copy costs).
// The bytes per frame are reported as the counter "bytes".
#include <benchmark/benchmark.h>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include <zlib.h>

#include <cstring>
#include <vector>

#include "content.h"
#include "views.h"
#include "wire_format.h"

namespace {

constexpr int width = 640;
constexpr int height = 480;
constexpr double scene_time = 2.0;

struct scene_frame {
    std::vector<uint16_t> depth = std::vector<uint16_t>(width * height);
    std::vector<uint16_t> amp = std::vector<uint16_t>(width * height);
    std::vector<uint8_t> rgb = std::vector<uint8_t>(width * height * 3);
    scene_frame() {
        vcam::stream_shape shape;
        vcam::render_depth(scene_time, 0, shape, depth.data());
        vcam::render_amplitude(scene_time, 0, shape, amp.data());
        shape.type = 0;
        shape.channels = 3;
        vcam::render_rgb(scene_time, 0, shape, rgb.data());
    }
};

const scene_frame& frame() {
    static const scene_frame f;
    return f;
}

void deflate_values(benchmark::State& state, const std::vector<uint16_t>& values, int level) {
    std::string out;
    frame_header header;
    for (auto _ : state) {
        if (level == 1) {
            encode_deflated(header, values.data(), values.size() * 2, out);
        } else {
            // The same zlib call at another level, for comparison.
            uLongf size = compressBound(values.size() * 2);
            out.resize(size);
            compress2(reinterpret_cast<Bytef*>(out.data()), &size,
                      reinterpret_cast<const Bytef*>(values.data()), values.size() * 2, level);
            out.resize(size);
        }
        benchmark::DoNotOptimize(out.data());
    }
    state.counters["bytes"] = double(out.size());
}

void depth_deflate_level1_sent(benchmark::State& state) {
    deflate_values(state, frame().depth, 1);
    // Lossless: what the page inflates is every value.
    std::string out;
    std::string inflated;
    encode_deflated({}, frame().depth.data(), frame().depth.size() * 2, out);
    if (!inflate_bytes(std::string_view(out).substr(frame_header_bytes), frame().depth.size() * 2,
                       inflated) ||
        std::memcmp(inflated.data(), frame().depth.data(), inflated.size()) != 0) {
        state.SkipWithError("depth did not come back exactly");
    }
}
void depth_deflate_level6(benchmark::State& state) {
    deflate_values(state, frame().depth, 6);
}
void amp_deflate_lossless(benchmark::State& state) {
    deflate_values(state, frame().amp, 1);
}

void amp_view_jpeg_sent(benchmark::State& state) {
    const cv::Mat amp(height, width, CV_16UC1, const_cast<uint16_t*>(frame().amp.data()));
    view_buffers buffers;
    std::vector<uchar> jpeg;
    for (auto _ : state) {
        cv::imencode(".jpg", make_coloured_amp_view(amp, buffers), jpeg,
                     {cv::IMWRITE_JPEG_QUALITY, 85});
        benchmark::DoNotOptimize(jpeg.data());
    }
    state.counters["bytes"] = double(jpeg.size());
}

void rgb_jpeg_sent(benchmark::State& state) {
    const cv::Mat rgb(height, width, CV_8UC3, const_cast<uint8_t*>(frame().rgb.data()));
    std::vector<uchar> jpeg;
    for (auto _ : state) {
        cv::imencode(".jpg", rgb, jpeg, {cv::IMWRITE_JPEG_QUALITY, 85});
        benchmark::DoNotOptimize(jpeg.data());
    }
    state.counters["bytes"] = double(jpeg.size());
}

void baseline_copy_of_the_frame(benchmark::State& state) {
    std::vector<uint8_t> copy(frame().depth.size() * 4 + frame().rgb.size());
    for (auto _ : state) {
        std::memcpy(copy.data(), frame().depth.data(), frame().depth.size() * 2);
        std::memcpy(copy.data() + frame().depth.size() * 2, frame().amp.data(),
                    frame().amp.size() * 2);
        std::memcpy(copy.data() + frame().depth.size() * 4, frame().rgb.data(), frame().rgb.size());
        benchmark::DoNotOptimize(copy.data());
        benchmark::ClobberMemory();
    }
    state.counters["bytes"] = double(copy.size());
}

}  // namespace

BENCHMARK(baseline_copy_of_the_frame)->Unit(benchmark::kMillisecond);
BENCHMARK(depth_deflate_level1_sent)->Unit(benchmark::kMillisecond);
BENCHMARK(depth_deflate_level6)->Unit(benchmark::kMillisecond);
BENCHMARK(amp_view_jpeg_sent)->Unit(benchmark::kMillisecond);
BENCHMARK(amp_deflate_lossless)->Unit(benchmark::kMillisecond);
BENCHMARK(rgb_jpeg_sent)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
