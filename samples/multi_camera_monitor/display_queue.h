// The hand-over of images from the camera workers to the one thread that owns
// every window.
#pragma once

#include <opencv2/core.hpp>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

// One image waiting to be shown. The image owns its pixels: never a view of a
// library buffer.
struct display_item {
    std::string window_name;  // also identifies the window
    cv::Mat image;
    int32_t width = 0;   // window width set when the window is created
    int32_t height = 0;  // window height set when the window is created
};

// Images on their way from the workers to the display thread. Holds at most one
// item per window: a newer image for a window that already waits replaces the
// waiting image in place, so the queue stays bounded however fast the workers
// post and every window shows its newest image.
class display_queue {
  public:
    // Any worker: queues `image` for the window `window_name` (replacing the
    // image of a waiting item for it, which keeps its place; else at the back)
    // and wakes the display thread.
    void post(std::string window_name, cv::Mat image, int32_t width, int32_t height);

    // The display thread's body: shows one item per pass, creating and sizing
    // each window with its first item, until stop(). Headless, the items are
    // taken and dropped.
    void run();

    // Ends run() after the item it is showing; items still queued stay unshown.
    void stop();

    // One wait of the display thread: at most 10 ms for an item or the stop.
    // The front item, taken out of the queue; nothing when the wait ran out
    // (the window events are pumped then, under the lock) or after stop().
    std::optional<display_item> take();

    // The windows whose items wait, front first.
    std::vector<std::string> waiting_windows();

  private:
    std::mutex mutex_;
    std::condition_variable changed_;   // an item was queued, or the thread must stop
    std::deque<display_item> items_;    // guarded by mutex_
    std::atomic<bool> stopped_{false};  // read without the lock by the display thread
};

// The display thread's step for one item: creates its window the first time
// its name is seen in `window_names` (WINDOW_NORMAL,
// sized to the item's width and height, never resized again), shows the image
// and pumps the window events. An image the toolkit rejects is skipped;
// headless, nothing is done.
void show_display_item(const display_item& item, std::unordered_set<std::string>& window_names);
