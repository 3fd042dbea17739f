// Eight virtual cameras at 30 frames/s (640x480 depth + RGB) into one display
// thread, headless, first with the program's display queue (one waiting image
// per window) and then, in the same run, with an unbounded FIFO as the
// baseline. Each phase runs in a process of its own: the window toolkit stays
// bound to the first thread that opened a window, so a second display thread
// in one process would hang, and each phase gets its own peak RSS. Prints per-second samples and a
// summary:
//   - peak RSS after the warm-up and at the end (target: within 10 %),
//   - images shown per window and second (target: every window >= 10/s),
//   - the unbounded queue's growth in items/s and MB/s,
//   - each worker's per-frame cost (fetch, view, copy, post; target < 3 ms).
// Usage: multi_camera_monitor_scale [--seconds 60] [--warmup 10]
//        [--unbounded-seconds 20] [--cameras 8] [--phase both|bounded|unbounded]
#include <TqCameraApi.h>

#include <sys/wait.h>
#include <unistd.h>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unordered_set>
#include <vector>

#include "bench_cameras.h"
#include "check_result.h"
#include "display_queue.h"
#include "worker_images.h"

namespace {

using clock_type = std::chrono::steady_clock;

struct options {
    int seconds = 60;
    int warmup = 10;
    int unbounded_seconds = 20;
    int cameras = 8;
    std::string phase = "both";
};

options parse_options(int argc, char** argv) {
    options o;
    for (int i = 1; i + 1 < argc; i += 2) {
        const int value = std::atoi(argv[i + 1]);
        if (std::strcmp(argv[i], "--seconds") == 0) {
            o.seconds = value;
        } else if (std::strcmp(argv[i], "--warmup") == 0) {
            o.warmup = value;
        } else if (std::strcmp(argv[i], "--unbounded-seconds") == 0) {
            o.unbounded_seconds = value;
        } else if (std::strcmp(argv[i], "--cameras") == 0) {
            o.cameras = value;
        } else if (std::strcmp(argv[i], "--phase") == 0) {
            o.phase = argv[i + 1];
        }
    }
    o.warmup = std::clamp(o.warmup, 1, std::max(1, o.seconds - 1));
    return o;
}

// "VmRSS" or "VmHWM" of this process in kB.
long status_kb(const char* field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    const std::string key = std::string(field) + ":";
    while (std::getline(status, line)) {
        if (line.rfind(key, 0) == 0) {
            return std::atol(line.c_str() + key.size());
        }
    }
    return -1;
}

struct queue_sample {
    size_t items = 0;
    double megabytes = 0;
};

// The program's behaviour before the mend: every image appended, none
// replaced. The display thread takes from it as from the program's queue.
class unbounded_fifo {
  public:
    void post(std::string window_name, cv::Mat image, int32_t width, int32_t height) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            items_.push_back(display_item{std::move(window_name), std::move(image), width, height});
        }
        changed_.notify_one();
    }
    std::optional<display_item> take() {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait_for(lock, std::chrono::milliseconds(10),
                          [this] { return !items_.empty() || stopped_.load(); });
        if (stopped_.load() || items_.empty()) {
            return std::nullopt;
        }
        display_item item = std::move(items_.front());
        items_.pop_front();
        return item;
    }
    void stop() {
        stopped_.store(true);
        changed_.notify_all();
    }
    queue_sample sample() {
        std::lock_guard<std::mutex> lock(mutex_);
        queue_sample s;
        s.items = items_.size();
        for (const display_item& item : items_) {
            s.megabytes += static_cast<double>(item.image.total() * item.image.elemSize()) / 1e6;
        }
        return s;
    }

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<display_item> items_;
    std::atomic<bool> stopped_{false};
};

// The program's queue holds one item per window: an 8-bit depth view or a
// 3-channel RGB copy of 640x480.
queue_sample sample(display_queue& queue) {
    queue_sample s;
    for (const std::string& window : queue.waiting_windows()) {
        ++s.items;
        s.megabytes += (window.rfind("depth", 0) == 0 ? 640 * 480 : 640 * 480 * 3) / 1e6;
    }
    return s;
}

queue_sample sample(unbounded_fifo& fifo) {
    return fifo.sample();
}

// A pass of the worker into the baseline FIFO: the program's images, posted
// without replacement.
void post_frame_images(uint64_t handle, const std::string& ip, const stream_setup& setup,
                       unbounded_fifo& fifo) {
    void* depth = nullptr;
    if (DcGetPtrValue(handle, TQ_PTR_DEPTH_DATA, &depth) == 0) {
        cv::Mat view = make_owned_depth_view(depth, setup);
        if (!view.empty()) {
            fifo.post("depth" + ip, std::move(view), 640, 480);
        }
    }
    void* rgb = nullptr;
    if (DcGetPtrValue(handle, TQ_PTR_RGB_DATA, &rgb) == 0) {
        cv::Mat copy = make_owned_rgb_copy(rgb, setup);
        if (!copy.empty()) {
            fifo.post("rgb" + ip, std::move(copy), 640, 480);
        }
    }
}

// Images shown per window, counted by the display thread.
std::mutex shown_mutex;
std::map<std::string, long> shown_per_window;

std::map<std::string, long> shown_snapshot() {
    std::lock_guard<std::mutex> lock(shown_mutex);
    return shown_per_window;
}

// The program's display thread, counting what it shows.
template <typename Queue>
void counting_display_loop(Queue& queue, const std::atomic<bool>& stop) {
    std::unordered_set<std::string> window_names;
    while (!stop.load()) {
        if (std::optional<display_item> item = queue.take()) {
            show_display_item(*item, window_names);
            std::lock_guard<std::mutex> lock(shown_mutex);
            ++shown_per_window[item->window_name];
        }
    }
}

struct worker_figures {
    long frames = 0;
    double pass_ms_total = 0;
    double pass_ms_max = 0;
    std::vector<double> pass_ms;  // every pass, for the percentiles
};

std::atomic<bool> workers_stop{false};

// Runs on one thread per camera: the monitor's frame loop with the pass timed.
template <typename Queue>
void bench_worker(int index, Queue* queue, worker_figures* figures) {
    const std::string ip = bench_camera_ip(index);
    uint64_t handle = 0;
    TqDeviceInfo info{};
    if (DcOpenDevice(TQ_OPEN_MODE_IP, ip.c_str(), &handle, &info) != 0 ||
        DcStartStream(handle) != 0) {
        std::fprintf(stderr, "camera %s did not start\n", ip.c_str());
        DcCloseDevice(handle);
        return;
    }
    const stream_setup setup = bench_stream_setup();
    while (!workers_stop.load()) {
        if (!frame_ready(DcSetCmd(handle, TQ_CMD_GET_NEW_FRAME))) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            continue;
        }
        const auto start = clock_type::now();
        post_frame_images(handle, ip, setup, *queue);
        const double ms =
            std::chrono::duration<double, std::milli>(clock_type::now() - start).count();
        ++figures->frames;
        figures->pass_ms_total += ms;
        figures->pass_ms_max = std::max(figures->pass_ms_max, ms);
        figures->pass_ms.push_back(ms);
    }
    DcStopStream(handle);
    DcCloseDevice(handle);
}

struct phase_result {
    long peak_rss_after_warmup_kb = 0;
    long peak_rss_end_kb = 0;
    double min_window_rate = 0;  // images shown per second, slowest window, after warm-up
    double max_window_rate = 0;
    size_t windows = 0;
    double queue_items_per_s = 0;  // growth after warm-up
    double queue_mb_per_s = 0;
    size_t queue_items_end = 0;
    double pass_ms_mean = 0;
    double pass_ms_p99 = 0;
    double pass_ms_max = 0;
    long frames = 0;
    int seconds_run = 0;
};

// One phase: display thread, workers, one sample per second, then the
// program's shutdown order (workers, then the display thread).
template <typename Queue>
phase_result run_phase(const char* name, int cameras, int seconds, int warmup,
                       double stop_at_queue_mb) {
    Queue queue;
    {
        std::lock_guard<std::mutex> lock(shown_mutex);
        shown_per_window.clear();
    }
    std::atomic<bool> display_stop{false};
    workers_stop.store(false);

    std::thread display([&] { counting_display_loop(queue, display_stop); });
    std::vector<worker_figures> figures(static_cast<size_t>(cameras));
    std::vector<std::thread> workers;
    for (int i = 0; i < cameras; ++i) {
        workers.emplace_back(bench_worker<Queue>, i, &queue, &figures[static_cast<size_t>(i)]);
    }

    phase_result result;
    std::map<std::string, long> shown_at_warmup;
    queue_sample queue_at_warmup;
    const auto start = clock_type::now();
    int second = 0;
    for (second = 1; second <= seconds; ++second) {
        std::this_thread::sleep_until(start + std::chrono::seconds(second));
        const queue_sample q = sample(queue);
        std::printf("%s t=%2ds rss=%6ld kB peak=%6ld kB queue=%5zu items %8.1f MB\n", name, second,
                    status_kb("VmRSS"), status_kb("VmHWM"), q.items, q.megabytes);
        std::fflush(stdout);
        if (second == warmup) {
            result.peak_rss_after_warmup_kb = status_kb("VmHWM");
            shown_at_warmup = shown_snapshot();
            queue_at_warmup = q;
        }
        if (q.megabytes > stop_at_queue_mb) {
            std::printf("%s: queue above %.0f MB, phase ended early\n", name, stop_at_queue_mb);
            break;
        }
    }
    result.seconds_run = std::min(second, seconds);
    const auto end_shown = shown_snapshot();
    const queue_sample end_queue = sample(queue);
    result.peak_rss_end_kb = status_kb("VmHWM");

    workers_stop.store(true);
    for (std::thread& worker : workers) {
        worker.join();
    }
    display_stop.store(true);
    queue.stop();
    display.join();

    const double measured_s = std::max(1, result.seconds_run - warmup);
    result.windows = end_shown.size();
    result.min_window_rate = 1e9;
    for (const auto& [window, count] : end_shown) {
        const auto before = shown_at_warmup.find(window);
        const long shown = count - (before == shown_at_warmup.end() ? 0 : before->second);
        const double rate = static_cast<double>(shown) / measured_s;
        result.min_window_rate = std::min(result.min_window_rate, rate);
        result.max_window_rate = std::max(result.max_window_rate, rate);
    }
    if (end_shown.size() < static_cast<size_t>(2 * cameras)) {
        result.min_window_rate = 0;  // a window never showed anything
    }
    result.queue_items_end = end_queue.items;
    result.queue_items_per_s =
        (static_cast<double>(end_queue.items) - static_cast<double>(queue_at_warmup.items)) /
        measured_s;
    result.queue_mb_per_s = (end_queue.megabytes - queue_at_warmup.megabytes) / measured_s;

    std::vector<double> all;
    double total = 0;
    for (const worker_figures& f : figures) {
        result.frames += f.frames;
        total += f.pass_ms_total;
        result.pass_ms_max = std::max(result.pass_ms_max, f.pass_ms_max);
        all.insert(all.end(), f.pass_ms.begin(), f.pass_ms.end());
    }
    if (!all.empty()) {
        std::sort(all.begin(), all.end());
        result.pass_ms_mean = total / static_cast<double>(all.size());
        result.pass_ms_p99 = all[std::min(all.size() - 1, all.size() * 99 / 100)];
    }

    return result;
}

void print_phase(const char* name, const phase_result& r, int cameras) {
    std::printf("\n== %s (%d cameras, %d s, figures after the warm-up) ==\n", name, cameras,
                r.seconds_run);
    std::printf("peak RSS after warm-up %ld kB, at end %ld kB (%+.1f %%)\n",
                r.peak_rss_after_warmup_kb, r.peak_rss_end_kb,
                r.peak_rss_after_warmup_kb > 0
                    ? 100.0 * static_cast<double>(r.peak_rss_end_kb - r.peak_rss_after_warmup_kb) /
                          static_cast<double>(r.peak_rss_after_warmup_kb)
                    : 0.0);
    std::printf("windows %zu, images shown per window and second: min %.1f, max %.1f\n", r.windows,
                r.min_window_rate, r.max_window_rate);
    std::printf("queue at end %zu items, growth %.1f items/s, %.1f MB/s\n", r.queue_items_end,
                r.queue_items_per_s, r.queue_mb_per_s);
    std::printf(
        "worker pass (fetch, view, copy, post): %ld frames, mean %.3f ms, p99 %.3f ms, "
        "max %.3f ms\n",
        r.frames, r.pass_ms_mean, r.pass_ms_p99, r.pass_ms_max);
}

// Runs this program again for one phase and waits for it; its exit status.
int run_phase_process(const options& o, const char* phase) {
    const std::vector<std::string> args = {"/proc/self/exe",
                                           "--phase",
                                           phase,
                                           "--seconds",
                                           std::to_string(o.seconds),
                                           "--warmup",
                                           std::to_string(o.warmup),
                                           "--unbounded-seconds",
                                           std::to_string(o.unbounded_seconds),
                                           "--cameras",
                                           std::to_string(o.cameras)};
    std::vector<char*> argv;
    for (const std::string& arg : args) {
        argv.push_back(const_cast<char*>(arg.c_str()));
    }
    argv.push_back(nullptr);
    std::fflush(stdout);
    const pid_t child = fork();
    if (child == 0) {
        execv(argv[0], argv.data());
        _exit(127);
    }
    int status = 0;
    if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status)) {
        return 1;
    }
    return WEXITSTATUS(status);
}

int run_bounded(const options& o) {
    const phase_result bounded =
        run_phase<display_queue>("one-per-window", o.cameras, o.seconds, o.warmup, 1e12);
    print_phase("display queue, one waiting image per window", bounded, o.cameras);
    const double rss_change =
        bounded.peak_rss_after_warmup_kb > 0
            ? static_cast<double>(bounded.peak_rss_end_kb - bounded.peak_rss_after_warmup_kb) /
                  static_cast<double>(bounded.peak_rss_after_warmup_kb)
            : 1.0;
    std::printf(
        "targets: memory flat (peak RSS within 10 %%): %s; every window >= 10 images/s: "
        "%s; mean worker pass < 3 ms: %s\n",
        rss_change <= 0.10 ? "met" : "MISSED", bounded.min_window_rate >= 10.0 ? "met" : "MISSED",
        bounded.pass_ms_mean < 3.0 ? "met" : "MISSED");
    // Only a run that showed nothing at all is a failure of the program.
    return bounded.windows > 0 ? 0 : 1;
}

int run_unbounded(const options& o) {
    const phase_result unbounded =
        run_phase<unbounded_fifo>("unbounded-fifo", o.cameras, o.unbounded_seconds,
                                  std::min(o.warmup, std::max(1, o.unbounded_seconds / 4)), 2000.0);
    print_phase("baseline: unbounded FIFO", unbounded, o.cameras);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const options o = parse_options(argc, argv);
    if (o.phase == "both") {
        const int bounded = run_phase_process(o, "bounded");
        const int unbounded = run_phase_process(o, "unbounded");
        return bounded != 0 ? bounded : unbounded;
    }
    // Headless: the window toolkit draws offscreen, every window call still runs.
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    const std::string scenario = use_bench_cameras(o.cameras, 30);
    if (scenario.empty()) {
        std::fprintf(stderr, "could not write the scenario\n");
        return 1;
    }
    const int status = o.phase == "unbounded" ? run_unbounded(o) : run_bounded(o);
    std::remove(scenario.c_str());
    return status;
}
