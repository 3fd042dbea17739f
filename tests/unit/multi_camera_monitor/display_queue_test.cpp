// The display queue and its thread, with a recording toolkit instead of
// windows: order across windows, replacement of a waiting image, windows made
// once, and a stop that leaves queued items unshown.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "display_queue.h"

namespace {

using namespace std::chrono_literals;

// Safety net for waits on conditions; never the thing a test measures.
constexpr auto generous_deadline = 20s;

// A one-pixel image whose value tells which post it came from.
cv::Mat marked_image(int mark) {
    return cv::Mat(1, 1, CV_8UC1, cv::Scalar(mark));
}

struct shown_image {
    std::string window;
    int mark;
    bool operator==(const shown_image&) const = default;
};

void PrintTo(const shown_image& s, std::ostream* os) {
    *os << s.window << "#" << s.mark;
}

// Records what the display thread does; the show step can be held at a gate.
class recording_toolkit {
  public:
    display_toolkit toolkit() {
        display_toolkit t;
        t.create_window = [this](const std::string& name, int32_t width, int32_t height) {
            std::lock_guard<std::mutex> lock(mutex_);
            created_.push_back(name + " " + std::to_string(width) + "x" + std::to_string(height));
        };
        t.show = [this](const std::string& name, const cv::Mat& image) {
            std::unique_lock<std::mutex> lock(mutex_);
            showing_ = true;
            changed_.notify_all();
            changed_.wait(lock, [this] { return !gate_closed_; });
            shown_.push_back({name, image.at<uint8_t>(0, 0)});
            changed_.notify_all();
        };
        t.pump_events = [this] {
            std::lock_guard<std::mutex> lock(mutex_);
            ++pumps_;
            changed_.notify_all();
        };
        return t;
    }

    void close_gate() {
        std::lock_guard<std::mutex> lock(mutex_);
        gate_closed_ = true;
    }
    void open_gate() {
        std::lock_guard<std::mutex> lock(mutex_);
        gate_closed_ = false;
        changed_.notify_all();
    }

    bool wait_for_shown(size_t count) {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, generous_deadline, [&] { return shown_.size() >= count; });
    }
    bool wait_until_showing() {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, generous_deadline, [&] { return showing_; });
    }
    bool wait_for_pumps(int count) {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, generous_deadline, [&] { return pumps_ >= count; });
    }

    std::vector<shown_image> shown() {
        std::lock_guard<std::mutex> lock(mutex_);
        return shown_;
    }
    std::vector<std::string> created() {
        std::lock_guard<std::mutex> lock(mutex_);
        return created_;
    }

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<shown_image> shown_;
    std::vector<std::string> created_;
    int pumps_ = 0;
    bool showing_ = false;
    bool gate_closed_ = false;
};

std::vector<std::string> queued_windows() {
    std::lock_guard<std::mutex> lock(display_mutex);
    std::vector<std::string> names;
    for (const display_item& item : display_queue) {
        names.push_back(item.window_name);
    }
    return names;
}

// The queue and the stop flag are process-wide: every test starts from an
// empty queue and a cleared flag, and stops its display thread at the end.
class DisplayQueue : public testing::Test {
  protected:
    void SetUp() override {
        std::lock_guard<std::mutex> lock(display_mutex);
        display_queue.clear();
        display_stop.store(false);
    }
    void TearDown() override {
        stop_display();
        std::lock_guard<std::mutex> lock(display_mutex);
        display_queue.clear();
    }
    void start_display() {
        display = std::thread([this] { run_display_loop(recorder.toolkit()); });
    }
    void stop_display() {
        display_stop.store(true);
        display_cv.notify_all();
        if (display.joinable()) {
            display.join();
        }
    }

    recording_toolkit recorder;
    std::thread display;
};

TEST_F(DisplayQueue, NewerImageReplacesTheWaitingOneInItsPlace) {
    post_display_item("depthA", marked_image(1), 640, 480);
    post_display_item("rgbA", marked_image(2), 640, 480);
    post_display_item("depthB", marked_image(3), 640, 480);
    post_display_item("depthA", marked_image(4), 640, 480);
    post_display_item("rgbA", marked_image(5), 640, 480);

    // One item per window, in the order each window first queued.
    EXPECT_EQ(queued_windows(), (std::vector<std::string>{"depthA", "rgbA", "depthB"}));

    start_display();
    ASSERT_TRUE(recorder.wait_for_shown(3));
    EXPECT_EQ(recorder.shown(),
              (std::vector<shown_image>{{"depthA", 4}, {"rgbA", 5}, {"depthB", 3}}));
}

TEST_F(DisplayQueue, ShownItemFreesItsWindowsPlace) {
    // Once an item has been taken, a new image for that window queues behind
    // the others instead of replacing anything.
    recorder.close_gate();
    start_display();
    post_display_item("depthA", marked_image(1), 640, 480);
    ASSERT_TRUE(recorder.wait_until_showing());
    post_display_item("depthB", marked_image(2), 640, 480);
    post_display_item("depthA", marked_image(3), 640, 480);
    EXPECT_EQ(queued_windows(), (std::vector<std::string>{"depthB", "depthA"}));

    recorder.open_gate();
    ASSERT_TRUE(recorder.wait_for_shown(3));
    EXPECT_EQ(recorder.shown(),
              (std::vector<shown_image>{{"depthA", 1}, {"depthB", 2}, {"depthA", 3}}));
}

TEST_F(DisplayQueue, EachWindowIsCreatedAndSizedOnceWithItsFirstItemsSize) {
    start_display();
    post_display_item("depth10.0.0.5", marked_image(1), 640, 480);
    ASSERT_TRUE(recorder.wait_for_shown(1));
    post_display_item("depth10.0.0.5", marked_image(2), 320, 240);
    post_display_item("rgb10.0.0.5", marked_image(3), 800, 600);
    ASSERT_TRUE(recorder.wait_for_shown(3));

    EXPECT_EQ(recorder.created(),
              (std::vector<std::string>{"depth10.0.0.5 640x480", "rgb10.0.0.5 800x600"}));
}

TEST_F(DisplayQueue, StopLeavesQueuedItemsUnshown) {
    recorder.close_gate();
    start_display();
    post_display_item("depthA", marked_image(1), 640, 480);
    ASSERT_TRUE(recorder.wait_until_showing());
    post_display_item("depthB", marked_image(2), 640, 480);
    post_display_item("rgbB", marked_image(3), 640, 480);

    // Stop while the first item is being shown; the thread ends after it.
    display_stop.store(true);
    display_cv.notify_all();
    recorder.open_gate();
    display.join();

    EXPECT_EQ(recorder.shown(), (std::vector<shown_image>{{"depthA", 1}}));
    EXPECT_EQ(queued_windows(), (std::vector<std::string>{"depthB", "rgbB"}));
}

TEST_F(DisplayQueue, IdleThreadPumpsWindowEventsAndStopsWhenWoken) {
    start_display();
    // With nothing queued every 10 ms wait ends in an event pump.
    ASSERT_TRUE(recorder.wait_for_pumps(3));
    stop_display();
    EXPECT_TRUE(recorder.shown().empty());
}

TEST_F(DisplayQueue, ManyPostsForFewWindowsNeverQueueMoreThanOneEach) {
    // Two producers far faster than anything shown: the queue stays at one
    // item per window and each window ends with its producer's newest image.
    recorder.close_gate();
    start_display();
    post_display_item("warmup", marked_image(0), 1, 1);
    ASSERT_TRUE(recorder.wait_until_showing());
    std::thread camera_a([] {
        for (int i = 1; i <= 200; ++i) {
            post_display_item("depthA", marked_image(i), 640, 480);
            post_display_item("rgbA", marked_image(i), 640, 480);
        }
    });
    std::thread camera_b([] {
        for (int i = 1; i <= 200; ++i) {
            post_display_item("depthB", marked_image(i), 640, 480);
        }
    });
    camera_a.join();
    camera_b.join();
    EXPECT_EQ(queued_windows().size(), 3u);

    recorder.open_gate();
    ASSERT_TRUE(recorder.wait_for_shown(4));
    for (const shown_image& s : recorder.shown()) {
        if (s.window != "warmup") {
            EXPECT_EQ(s.mark, 200) << s.window;
        }
    }
}

}  // namespace
