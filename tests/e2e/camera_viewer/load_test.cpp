// Twenty clients at once on 127.0.0.1, some reading slowly and one not at all:
// the cameras keep the rate they had with one client, and the viewer's memory
// stays flat.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "viewer_client.h"
#include "wire_format.h"

namespace {

using namespace viewer_test;
using clock_type = std::chrono::steady_clock;

constexpr int client_count = 20;
constexpr int slow_clients = 5;     // read one message every 200 ms
constexpr int stalled_clients = 1;  // never read after the handshake

// The cameras' rate as one fast client sees it: the advance of the depth
// frame ids (the camera numbers every frame it delivers) over a window.
class rate_probe {
  public:
    void note(int camera, int frame_id) {
        std::lock_guard<std::mutex> lock(mutex_);
        const auto now = clock_type::now();
        window& w = windows_[camera];
        if (!measuring_) {
            return;
        }
        if (w.first_id < 0) {
            w.first_id = frame_id;
            w.first_time = now;
        }
        w.last_id = std::max(w.last_id, frame_id);
        w.last_time = now;
    }
    void start() {
        std::lock_guard<std::mutex> lock(mutex_);
        windows_[0] = windows_[1] = {};
        measuring_ = true;
    }
    // Frames per second of each camera since start(); 0 when unseen.
    double rate(int camera) {
        std::lock_guard<std::mutex> lock(mutex_);
        const window& w = windows_[camera];
        const double seconds = std::chrono::duration<double>(w.last_time - w.first_time).count();
        return w.first_id < 0 || seconds <= 0 ? 0.0 : (w.last_id - w.first_id) / seconds;
    }

  private:
    struct window {
        int first_id = -1;
        int last_id = -1;
        clock_type::time_point first_time;
        clock_type::time_point last_time;
    };
    std::mutex mutex_;
    window windows_[2];
    bool measuring_ = false;
};

TEST(viewer_load, twenty_clients_keep_the_cameras_at_their_rate_and_memory_flat) {
    // Not strict: the strict library copies every frame into fresh pages, a
    // cost of the test library, not of the viewer under load.
    e2e::run_options options;
    options.strict = false;
    running_viewer viewer = start_viewer({"--listen", "127.0.0.1:0"}, "", options);
    ASSERT_TRUE(viewer.session);
    const int pid = viewer.session->pid();

    std::vector<std::unique_ptr<stream_client>> clients;
    const auto connect = [&](int receive_buffer) {
        clients.push_back(std::make_unique<stream_client>());
        return clients.back()->connect(viewer.host, viewer.port, {}, receive_buffer);
    };
    rate_probe probe;
    std::atomic<bool> stop{false};
    std::vector<std::thread> readers;
    // Runs on a reader thread per client; shares `probe` (locked) and `stop`.
    const auto read_client = [&](stream_client* client, bool slow, bool measures) {
        std::string message;
        bool binary = false;
        while (!stop.load() && client->read(message, binary, 5s)) {
            frame_header header;
            if (slow) {
                std::this_thread::sleep_for(std::chrono::milliseconds(200));
            } else if (measures && binary && read_frame_header(message, header) &&
                       header.stream == channel::depth && header.camera < 2) {
                probe.note(header.camera, header.frame_id);
            }
        }
    };

    // One client alone: the cameras' rate on this machine, now.
    ASSERT_TRUE(connect(0));
    readers.emplace_back(read_client, clients.back().get(), false, true);
    std::this_thread::sleep_for(1s);
    probe.start();
    std::this_thread::sleep_for(3s);
    const double alone[2] = {probe.rate(0), probe.rate(1)};

    // Nineteen more: five slow readers with small receive buffers, one that
    // never reads, the rest fast.
    for (int i = 1; i < client_count; ++i) {
        const bool stalled = i <= stalled_clients;
        const bool slow = !stalled && i <= stalled_clients + slow_clients;
        ASSERT_TRUE(connect(stalled || slow ? 16 * 1024 : 0)) << i;
        if (!stalled) {
            readers.emplace_back(read_client, clients.back().get(), slow, false);
        }
    }
    std::this_thread::sleep_for(2s);
    const long rss_before = resident_kb(pid);
    long rss_peak = rss_before;
    probe.start();
    const auto end = clock_type::now() + 8s;  // bounded: the run stops by itself
    while (clock_type::now() < end) {
        std::this_thread::sleep_for(std::chrono::milliseconds(250));
        rss_peak = std::max(rss_peak, resident_kb(pid));
    }
    const double crowded[2] = {probe.rate(0), probe.rate(1)};
    stop.store(true);
    for (std::thread& reader : readers) {
        reader.join();
    }

    for (int camera = 0; camera < 2; ++camera) {
        // The virtual camera runs at 30 frames/s; a loaded test machine may
        // give it less, but twenty clients must not take anything from it.
        EXPECT_GT(alone[camera], 20.0) << "camera " << camera;
        EXPECT_GT(crowded[camera], 0.9 * alone[camera])
            << "camera " << camera << ": " << alone[camera] << " frames/s with one client, "
            << crowded[camera] << " with twenty";
    }
    // Each client holds at most one message per camera and channel and two
    // frames per channel on their way: a few MB in all, whatever the slow and
    // stalled clients do.
    EXPECT_LT(rss_peak - rss_before, 16 * 1024)
        << rss_before << " kB before, peak " << rss_peak << " kB";

    // And a new client is still served at once.
    stream_client late;
    ASSERT_TRUE(late.connect(viewer.host, viewer.port));
    std::string message;
    bool binary = false;
    EXPECT_TRUE(late.read(message, binary, 10s));
    EXPECT_EQ(viewer.session->finish().exit_code, 0);
}

}  // namespace
