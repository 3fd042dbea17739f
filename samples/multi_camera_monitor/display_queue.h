// The hand-over of images from the camera workers to the one thread that owns
// every window.
#pragma once

#include <opencv2/core.hpp>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>

// One image waiting to be shown. The image owns its pixels: never a view of a
// library buffer.
struct display_item {
    std::string window_name;  // also identifies the window
    cv::Mat image;
    int32_t width = 0;   // window width set when the window is created
    int32_t height = 0;  // window height set when the window is created
};

// Workers append at the back, the display thread takes from the front. Holds at
// most one item per window: a newer image for a window that already waits
// replaces the waiting image in place.
extern std::deque<display_item> display_queue;
extern std::mutex display_mutex;            // guards display_queue
extern std::condition_variable display_cv;  // an item was queued, or the thread must stop
extern std::atomic<bool> display_stop;      // set once by main to end the display thread

// Queues `image` for the window `window_name`. If an item for that window is
// still waiting, its image is replaced (the item keeps its place, so every
// window keeps its turn and shows its newest image); otherwise a new item goes
// to the back. Then wakes the display thread.
void post_display_item(std::string window_name, cv::Mat image, int32_t width, int32_t height);

// What the display thread does with windows. The program uses HighGUI; tests
// and benchmarks put their own functions here.
struct display_toolkit {
    // Creates the window and sizes it; called once per window name.
    std::function<void(const std::string& name, int32_t width, int32_t height)> create_window;
    std::function<void(const std::string& name, const cv::Mat& image)> show;
    // Pumps window events (a 1 ms key wait); the key is ignored.
    std::function<void()> pump_events;
};

// HighGUI: namedWindow(WINDOW_NORMAL) + resizeWindow, imshow, waitKey(1). An
// image the toolkit rejects is skipped.
display_toolkit highgui_toolkit();

// The display loop over `toolkit`: waits at most 10 ms for an item or the stop,
// shows one item per pass, creates each window once, and ends when
// display_stop is set, leaving queued items unshown.
void run_display_loop(const display_toolkit& toolkit);

// Body of the display thread: run_display_loop with HighGUI, or with functions
// that show nothing when the program runs headless.
void display_thread();
