// Exporting a 640x480 point cloud to a PCD file: the program's writer against
// the straightforward writer (std::ofstream with std::fixed, setprecision(3)
// and setw in the classic locale), measured in the same run; and the program's
// hand-written number formatting against std::to_chars doing the same job.
// Before measuring, both writers write the whole cloud and a cloud of tricky
// values, and both formatters format them, and the bytes must be identical;
// the program exits with 1 otherwise.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cfloat>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iomanip>
#include <iostream>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "pcd_export.h"
#include "pcd_format.h"

namespace {

// The "min" statistic of repeated runs.
double fastest(const std::vector<double>& times) {
    return *std::min_element(times.begin(), times.end());
}

namespace fs = std::filesystem;

constexpr uint32_t frame_points = 640 * 480;

// The baseline: one formatted insertion after another into a buffered stream.
bool write_with_stream(const TqPointCloud& cloud, const char* file_name) {
    std::ofstream out(file_name);
    if (!out) {
        return false;
    }
    out.imbue(std::locale::classic());
    out << "# .PCD v0.7 - Point Cloud Data file format\n"
        << "VERSION 0.7\n"
        << "FIELDS x y z intensity time index row col\n"
        << "SIZE 4 4 4 4 4 2 2 2\n"
        << "TYPE F F F U I U U U\n"
        << "COUNT 1 1 1 1 1 1 1 1\n"
        << "WIDTH " << cloud.point_count << "\n"
        << "HEIGHT 1\n"
        << "VIEWPOINT 0 0 0 1 0 0 0\n"
        << "POINTS " << cloud.point_count << "\n"
        << "DATA ascii\n";
    for (uint32_t i = 0; i < cloud.point_count; ++i) {
        const TqCloudPoint& p = cloud.points[i];
        out << std::fixed << std::setprecision(3) << std::setw(8) << p.x << " " << p.y << " " << p.z
            << " " << std::setw(4) << p.intensity << " " << std::setw(6) << p.time << " "
            << std::setw(4) << static_cast<unsigned>(p.index) << " " << p.row << " " << p.col
            << "\n";
    }
    out.close();
    return !out.fail();
}

// One point line formatted with std::to_chars (locale-free and exact, like
// printf's "%.3f" and "%u" in the C locale): what format_pcd_point would be
// without its own number formatting.
char* pad_to_width(char* out, const char* text, std::size_t length, unsigned width) {
    if (length < width) {
        std::memset(out, ' ', width - length);
        out += width - length;
    }
    std::memcpy(out, text, length);
    return out + length;
}

char* fixed3_to_chars(char* out, float value, unsigned width) {
    char text[64];
    const char* end = std::to_chars(text, text + sizeof text, static_cast<double>(value),
                                    std::chars_format::fixed, 3)
                          .ptr;
    return pad_to_width(out, text, static_cast<std::size_t>(end - text), width);
}

template <typename Integer>
char* integer_to_chars(char* out, Integer value, unsigned width) {
    char text[16];
    const char* end = std::to_chars(text, text + sizeof text, value).ptr;
    return pad_to_width(out, text, static_cast<std::size_t>(end - text), width);
}

char* format_point_to_chars(char* out, const TqCloudPoint& p) {
    out = fixed3_to_chars(out, p.x, 8);
    *out++ = ' ';
    out = fixed3_to_chars(out, p.y, 0);
    *out++ = ' ';
    out = fixed3_to_chars(out, p.z, 0);
    *out++ = ' ';
    out = integer_to_chars(out, p.intensity, 4);
    *out++ = ' ';
    out = integer_to_chars(out, p.time, 6);
    *out++ = ' ';
    out = integer_to_chars(out, static_cast<unsigned>(p.index), 4);
    *out++ = ' ';
    out = integer_to_chars(out, p.row, 0);
    *out++ = ' ';
    out = integer_to_chars(out, p.col, 0);
    *out++ = '\n';
    return out;
}

// A scene-like cloud in millimetres: a floor and a wall seen by a 640x480
// pinhole camera, with fixed-seed noise.
std::vector<TqCloudPoint> frame_cloud() {
    std::vector<TqCloudPoint> points(frame_points);
    std::mt19937 random(7);
    std::uniform_real_distribution<float> noise(-2.0f, 2.0f);
    for (uint32_t i = 0; i < frame_points; ++i) {
        const uint16_t row = static_cast<uint16_t>(i / 640);
        const uint16_t col = static_cast<uint16_t>(i % 640);
        const float z = row > 300 ? 1200.0f * 480.0f / static_cast<float>(row + 1) : 4000.0f;
        TqCloudPoint& p = points[i];
        p.x = (static_cast<float>(col) - 319.5f) * z / 525.0f + noise(random);
        p.y = (static_cast<float>(row) - 239.5f) * z / 525.0f + noise(random);
        p.z = z + noise(random);
        p.intensity = static_cast<uint32_t>(random() % 4096);
        p.time = static_cast<int32_t>(random() % 200000) - 100000;
        p.index = static_cast<uint8_t>(random());
        p.row = row;
        p.col = col;
    }
    return points;
}

// Values where a formatter most easily goes wrong.
std::vector<TqCloudPoint> tricky_cloud() {
    const float values[] = {0.0f,           -0.0f,     0.0005f,  1.0005f,      -0.0005f,
                            0.0625f,        0.1875f,   -2.0625f, 0.0004999f,   9.9995f,
                            99999.9995f,    1234.5f,   -1234.5f, 12345678.0f,  4294967296.0f,
                            -4294967040.0f, 1e30f,     -3.4e38f, FLT_MAX,      -FLT_MAX,
                            1e-30f,         -1e-30f,   FLT_MIN,  FLT_TRUE_MIN, -FLT_TRUE_MIN,
                            INFINITY,       -INFINITY, NAN,      -NAN};
    std::vector<TqCloudPoint> points;
    for (const float x : values) {
        for (const float y : values) {
            TqCloudPoint p{};
            p.x = x;
            p.y = y;
            p.z = -x;
            p.intensity = points.size() % 2 == 0 ? 4294967295u : 7u;
            p.time = points.size() % 3 == 0 ? INT32_MIN : -42;
            p.index = static_cast<uint8_t>(points.size() * 37);
            p.row = 65535;
            p.col = static_cast<uint16_t>(points.size());
            points.push_back(p);
        }
    }
    return points;
}

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

struct bench_files {
    fs::path dir;
    std::vector<TqCloudPoint> frame = frame_cloud();
    TqPointCloud cloud{};

    bench_files() {
        char pattern[] = "/tmp/pcd_export_bench_XXXXXX";
        if (mkdtemp(pattern) != nullptr) {
            dir = pattern;
        }
        cloud.point_count = frame_points;
        cloud.points = frame.data();
    }
    ~bench_files() {
        std::error_code ignored;
        fs::remove_all(dir, ignored);
    }
};

bench_files& files() {
    static bench_files instance;
    return instance;
}

bool identical_output(const char* what, std::vector<TqCloudPoint>& points) {
    TqPointCloud cloud{};
    cloud.point_count = static_cast<uint32_t>(points.size());
    cloud.points = points.data();
    const fs::path fast = files().dir / "fast.pcd";
    const fs::path baseline = files().dir / "baseline.pcd";
    if (!SavePointCloudToPCD(&cloud, fast.c_str()) || !write_with_stream(cloud, baseline.c_str())) {
        std::cerr << what << ": a writer failed\n";
        return false;
    }
    const std::string fast_bytes = read_file(fast);
    const std::string baseline_bytes = read_file(baseline);
    if (fast_bytes != baseline_bytes) {
        std::cerr << what << ": the files differ\n";
        return false;
    }
    std::cerr << what << ": " << points.size() << " points, " << fast_bytes.size()
              << " bytes, byte-identical\n";
    return true;
}

// The program's formatter and the to_chars one give the same bytes.
bool identical_lines(const char* what, const std::vector<TqCloudPoint>& points) {
    std::vector<char> fast(max_pcd_point_line), plain(max_pcd_point_line);
    for (const TqCloudPoint& p : points) {
        const char* fast_end = format_pcd_point(fast.data(), p);
        const char* plain_end = format_point_to_chars(plain.data(), p);
        if (std::string_view(fast.data(), static_cast<std::size_t>(fast_end - fast.data())) !=
            std::string_view(plain.data(), static_cast<std::size_t>(plain_end - plain.data()))) {
            std::cerr << what << ": the formatters differ\n";
            return false;
        }
    }
    return true;
}

// Every export makes a new file (its name carries the time in seconds), so
// each timed write starts without the file; removing the previous one is not
// timed.
void remove_outside_timing(benchmark::State& state, const fs::path& path) {
    state.PauseTiming();
    std::error_code ignored;
    fs::remove(path, ignored);
    state.ResumeTiming();
}

void straightforward_writer(benchmark::State& state) {
    const fs::path path = files().dir / "baseline.pcd";
    for (auto _ : state) {
        remove_outside_timing(state, path);
        benchmark::DoNotOptimize(write_with_stream(files().cloud, path.c_str()));
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * fs::file_size(path)));
}
BENCHMARK(straightforward_writer)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->ComputeStatistics("min", fastest);

void export_writer(benchmark::State& state) {
    const fs::path path = files().dir / "fast.pcd";
    for (auto _ : state) {
        remove_outside_timing(state, path);
        benchmark::DoNotOptimize(SavePointCloudToPCD(&files().cloud, path.c_str()));
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * fs::file_size(path)));
}
BENCHMARK(export_writer)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->ComputeStatistics("min", fastest);

// A frame's points formatted into memory by `Format`, one line after another.
template <char* (*Format)(char*, const TqCloudPoint&)>
void format_frame(benchmark::State& state) {
    std::vector<char> buffer(static_cast<size_t>(frame_points) * max_pcd_point_line);
    for (auto _ : state) {
        char* out = buffer.data();
        for (uint32_t i = 0; i < frame_points; ++i) {
            out = Format(out, files().frame[i]);
        }
        benchmark::DoNotOptimize(out);
    }
}

// The formatting alone, into memory: what the writer costs beyond the I/O.
void format_only(benchmark::State& state) {
    format_frame<format_pcd_point>(state);
}
BENCHMARK(format_only)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->ComputeStatistics("min", fastest);

// The same formatting with std::to_chars.
void format_to_chars(benchmark::State& state) {
    format_frame<format_point_to_chars>(state);
}
BENCHMARK(format_to_chars)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->ComputeStatistics("min", fastest);

// Remembers each benchmark's time so the ratio can be printed at the end.
class ratio_reporter : public benchmark::ConsoleReporter {
  public:
    void ReportRuns(const std::vector<Run>& runs) override {
        // With --benchmark_repetitions the fastest repetition stands for the
        // benchmark: on a shared machine it is the one least disturbed.
        for (const Run& run : runs) {
            if (run.run_type == Run::RT_Iteration &&
                minimum.count(run.run_name.function_name) == 0) {
                times[run.run_name.function_name] = run.GetAdjustedRealTime();
                cpu_times[run.run_name.function_name] = run.GetAdjustedCPUTime();
            } else if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "min") {
                minimum.insert(run.run_name.function_name);
                times[run.run_name.function_name] = run.GetAdjustedRealTime();
                cpu_times[run.run_name.function_name] = run.GetAdjustedCPUTime();
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, double> times;
    std::map<std::string, double> cpu_times;
    std::set<std::string> minimum;
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (files().dir.empty()) {
        std::cerr << "cannot make a temporary directory\n";
        return 1;
    }
    // The writer prints a line per file; keep it out of the report.
    std::fflush(stdout);
    const int null_fd = ::open("/dev/null", O_WRONLY);
    const int stdout_copy = ::dup(STDOUT_FILENO);
    ::dup2(null_fd, STDOUT_FILENO);
    ::close(null_fd);

    std::vector<TqCloudPoint> tricky = tricky_cloud();
    const bool identical = identical_output("640x480 cloud", files().frame) &&
                           identical_output("tricky values", tricky) &&
                           identical_lines("640x480 cloud", files().frame) &&
                           identical_lines("tricky values", tricky);
    if (!identical) {
        return 1;
    }

    ratio_reporter reporter;
    reporter.SetOutputStream(&std::cerr);
    reporter.SetErrorStream(&std::cerr);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    std::fflush(stdout);
    ::dup2(stdout_copy, STDOUT_FILENO);
    ::close(stdout_copy);

    const auto baseline = reporter.times.find("straightforward_writer");
    const auto fast = reporter.times.find("export_writer");
    if (baseline != reporter.times.end() && fast != reporter.times.end() && fast->second > 0) {
        const double baseline_cpu = reporter.cpu_times["straightforward_writer"];
        const double fast_cpu = reporter.cpu_times["export_writer"];
        std::printf(
            "export is %.1fx faster than the straightforward writer in real time (%.1f ms "
            "vs %.1f ms), %.1fx in CPU time (%.1f ms vs %.1f ms)\n",
            baseline->second / fast->second, fast->second, baseline->second,
            baseline_cpu / fast_cpu, fast_cpu, baseline_cpu);
    }
    const auto own = reporter.times.find("format_only");
    const auto to_chars = reporter.times.find("format_to_chars");
    if (own != reporter.times.end() && to_chars != reporter.times.end() && own->second > 0) {
        std::printf(
            "formatting a frame's points: %.1fx faster than std::to_chars in real time (%.1f ms "
            "vs %.1f ms)\n",
            to_chars->second / own->second, own->second, to_chars->second);
    }
    return 0;
}
