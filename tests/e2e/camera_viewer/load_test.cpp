// Twenty clients at once on 127.0.0.1, some reading slowly and one not at all:
// the cameras keep their rate and the viewer's memory stays flat.
#include <gtest/gtest.h>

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

constexpr int client_count = 20;
constexpr int slow_clients = 5;     // read one message every 200 ms
constexpr int stalled_clients = 1;  // never read after the handshake
constexpr auto run_time = std::chrono::seconds(12);
constexpr auto warm_up = std::chrono::seconds(4);

struct depth_ids {
    std::mutex mutex;
    // Per camera: first and last depth frame id seen by any fast client, and when.
    int first_id[2] = {-1, -1};
    int last_id[2] = {-1, -1};
    std::chrono::steady_clock::time_point first_time[2];
    std::chrono::steady_clock::time_point last_time[2];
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
    for (int i = 0; i < client_count; ++i) {
        clients.push_back(std::make_unique<stream_client>());
        const bool slow = i < slow_clients + stalled_clients;
        ASSERT_TRUE(clients.back()->connect(viewer.host, viewer.port, {}, slow ? 16 * 1024 : 0))
            << i;
    }

    depth_ids ids;
    std::atomic<bool> stop{false};
    std::atomic<long> fast_frames{0};
    std::vector<std::thread> readers;
    const auto start = std::chrono::steady_clock::now();
    for (int i = stalled_clients; i < client_count; ++i) {
        readers.emplace_back([&, i] {
            // Runs on a reader thread per client; shares `ids` under its mutex.
            const bool slow = i < slow_clients + stalled_clients;
            std::string message;
            bool binary = false;
            while (!stop.load() && clients[i]->read(message, binary, 5s)) {
                frame_header header;
                if (slow) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(200));
                    continue;
                }
                if (!binary || !read_frame_header(message, header) ||
                    header.stream != channel::depth || header.camera > 1) {
                    continue;
                }
                fast_frames.fetch_add(1);
                const auto now = std::chrono::steady_clock::now();
                if (now - start < warm_up) {
                    continue;
                }
                std::lock_guard<std::mutex> lock(ids.mutex);
                const int camera = header.camera;
                if (ids.first_id[camera] < 0) {
                    ids.first_id[camera] = header.frame_id;
                    ids.first_time[camera] = now;
                }
                if (header.frame_id > ids.last_id[camera]) {
                    ids.last_id[camera] = header.frame_id;
                    ids.last_time[camera] = now;
                }
            }
        });
    }

    // Memory after the warm-up and at the end (the bounded run stops itself).
    std::this_thread::sleep_until(start + warm_up);
    const long rss_after_warm_up = resident_kb(pid);
    long rss_peak = rss_after_warm_up;
    while (std::chrono::steady_clock::now() < start + run_time) {
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        rss_peak = std::max(rss_peak, resident_kb(pid));
    }
    stop.store(true);
    for (std::thread& reader : readers) {
        reader.join();
    }

    for (int camera = 0; camera < 2; ++camera) {
        ASSERT_GE(ids.first_id[camera], 0) << camera;
        const double seconds =
            std::chrono::duration<double>(ids.last_time[camera] - ids.first_time[camera]).count();
        const double rate = (ids.last_id[camera] - ids.first_id[camera]) / seconds;
        // The camera delivers 30 frames/s; its frame ids count what it delivered.
        EXPECT_GT(rate, 27.0) << "camera " << camera;
    }
    EXPECT_GT(fast_frames.load(), 0);
    RecordProperty("rss_after_warm_up_kb", int(rss_after_warm_up));
    RecordProperty("rss_peak_kb", int(rss_peak));
    // Each client holds at most one message per camera and channel: a few MB
    // in all, whatever the slow and stalled clients do.
    EXPECT_LT(rss_peak - rss_after_warm_up, 24 * 1024)
        << rss_after_warm_up << " kB after the warm-up, peak " << rss_peak << " kB";

    // And a new client is still served at once.
    stream_client late;
    ASSERT_TRUE(late.connect(viewer.host, viewer.port));
    std::string message;
    bool binary = false;
    EXPECT_TRUE(late.read(message, binary, 10s));
    EXPECT_EQ(viewer.session->finish().exit_code, 0);
}

}  // namespace
