// The display queue: order across windows, replacement of a waiting image, a
// taken item freeing its window's place, the bound under fast producers, and a
// stop that leaves queued items unshown. The tests take items themselves where
// the display thread would; the thread's own loop runs headless.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "display.h"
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

// Takes `count` items as the display thread would, in order.
std::vector<shown_image> take_items(display_queue& queue, size_t count) {
    std::vector<shown_image> taken;
    const auto deadline = std::chrono::steady_clock::now() + generous_deadline;
    while (taken.size() < count && std::chrono::steady_clock::now() < deadline) {
        if (std::optional<display_item> item = queue.take()) {
            taken.push_back({item->window_name, item->image.at<uint8_t>(0, 0)});
        }
    }
    return taken;
}

TEST(display_queue, newer_image_replaces_the_waiting_one_in_its_place) {
    display_queue queue;
    queue.post("depthA", marked_image(1), 640, 480);
    queue.post("rgbA", marked_image(2), 640, 480);
    queue.post("depthB", marked_image(3), 640, 480);
    queue.post("depthA", marked_image(4), 640, 480);
    queue.post("rgbA", marked_image(5), 640, 480);

    // One item per window, in the order each window first queued.
    EXPECT_EQ(queue.waiting_windows(), (std::vector<std::string>{"depthA", "rgbA", "depthB"}));
    EXPECT_EQ(take_items(queue, 3),
              (std::vector<shown_image>{{"depthA", 4}, {"rgbA", 5}, {"depthB", 3}}));
}

TEST(display_queue, taken_item_frees_its_windows_place) {
    // Once an item has been taken, a new image for that window queues behind
    // the others instead of replacing anything.
    display_queue queue;
    queue.post("depthA", marked_image(1), 640, 480);
    EXPECT_EQ(take_items(queue, 1), (std::vector<shown_image>{{"depthA", 1}}));
    queue.post("depthB", marked_image(2), 640, 480);
    queue.post("depthA", marked_image(3), 640, 480);
    EXPECT_EQ(queue.waiting_windows(), (std::vector<std::string>{"depthB", "depthA"}));
    EXPECT_EQ(take_items(queue, 2), (std::vector<shown_image>{{"depthB", 2}, {"depthA", 3}}));
}

TEST(display_queue, item_keeps_the_window_size_it_was_posted_with) {
    display_queue queue;
    queue.post("rgb10.0.0.5", marked_image(1), 800, 600);
    const std::optional<display_item> item = queue.take();
    ASSERT_TRUE(item.has_value());
    EXPECT_EQ(item->width, 800);
    EXPECT_EQ(item->height, 600);
}

TEST(display_queue, idle_take_gives_nothing_and_comes_back) {
    display_queue queue;
    EXPECT_FALSE(queue.take().has_value());
}

TEST(display_queue, stop_leaves_queued_items_unshown) {
    display_queue queue;
    queue.post("depthB", marked_image(2), 640, 480);
    queue.post("rgbB", marked_image(3), 640, 480);
    queue.stop();
    EXPECT_FALSE(queue.take().has_value());
    EXPECT_EQ(queue.waiting_windows(), (std::vector<std::string>{"depthB", "rgbB"}));
}

TEST(display_queue, display_thread_takes_every_item_and_ends_on_stop) {
    // Headless, as the tests run: the thread takes the items and shows none.
    set_windows_shown(false);
    display_queue queue;
    std::thread display([&queue] { queue.run(); });
    queue.post("depthA", marked_image(1), 640, 480);
    queue.post("rgbA", marked_image(2), 640, 480);
    const auto deadline = std::chrono::steady_clock::now() + generous_deadline;
    while (!queue.waiting_windows().empty() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::yield();
    }
    EXPECT_TRUE(queue.waiting_windows().empty());
    queue.stop();
    display.join();
    set_windows_shown(true);
}

TEST(display_queue, many_posts_for_few_windows_never_queue_more_than_one_each) {
    // Two producers far faster than anything shown: the queue stays at one
    // item per window and each window ends with its producer's newest image.
    display_queue queue;
    std::thread camera_a([&queue] {
        for (int i = 1; i <= 200; ++i) {
            queue.post("depthA", marked_image(i), 640, 480);
            queue.post("rgbA", marked_image(i), 640, 480);
        }
    });
    std::thread camera_b([&queue] {
        for (int i = 1; i <= 200; ++i) {
            queue.post("depthB", marked_image(i), 640, 480);
        }
    });
    camera_a.join();
    camera_b.join();
    EXPECT_EQ(queue.waiting_windows().size(), 3u);
    for (const shown_image& s : take_items(queue, 3)) {
        EXPECT_EQ(s.mark, 200) << s.window;
    }
}

}  // namespace
