#include "display_queue.h"

#include <opencv2/highgui.hpp>

#include <algorithm>
#include <chrono>
#include <unordered_set>
#include <utility>

#include "display.h"

std::deque<display_item> display_queue;
std::mutex display_mutex;
std::condition_variable display_cv;
std::atomic<bool> display_stop{false};

// Runs on every worker thread; shares display_queue under display_mutex.
void post_display_item(std::string window_name, cv::Mat image, int32_t width, int32_t height) {
    {
        std::lock_guard<std::mutex> lock(display_mutex);
        // One waiting item per window: when workers post faster than one thread
        // can show, the queue stays bounded and each window shows its newest image.
        const auto waiting =
            std::find_if(display_queue.begin(), display_queue.end(),
                         [&](const display_item& item) { return item.window_name == window_name; });
        if (waiting != display_queue.end()) {
            waiting->image = std::move(image);
        } else {
            display_queue.push_back(
                display_item{std::move(window_name), std::move(image), width, height});
        }
    }
    display_cv.notify_one();
}

display_toolkit highgui_toolkit() {
    display_toolkit toolkit;
    toolkit.create_window = [](const std::string& name, int32_t width, int32_t height) {
        try {
            cv::namedWindow(name, cv::WINDOW_NORMAL);
            cv::resizeWindow(name, width, height);
        } catch (const cv::Exception&) {
            // No window: the images shown to it are skipped the same way.
        }
    };
    toolkit.show = [](const std::string& name, const cv::Mat& image) {
        try {
            cv::imshow(name, image);
        } catch (const cv::Exception&) {
            // An image the toolkit cannot show is skipped; the program goes on.
        }
    };
    toolkit.pump_events = [] {
        try {
            cv::waitKey(1);
        } catch (const cv::Exception&) {
        }
    };
    return toolkit;
}

// Runs on the display thread, the only thread that calls the toolkit; shares
// display_queue under display_mutex, and reads display_stop (atomic) without it.
void run_display_loop(const display_toolkit& toolkit) {
    std::unordered_set<std::string> window_names;
    while (!display_stop.load()) {
        std::unique_lock<std::mutex> lock(display_mutex);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(10);
        display_cv.wait_until(lock, deadline,
                              [] { return !display_queue.empty() || display_stop.load(); });
        if (display_stop.load()) {
            // Items still queued are left unshown.
            break;
        }
        if (display_queue.empty()) {
            // Nothing to show for 10 ms: keep the windows responsive.
            toolkit.pump_events();
            continue;
        }
        display_item item = std::move(display_queue.front());
        display_queue.pop_front();
        lock.unlock();

        // Each window is created and sized once; the user may resize it later.
        if (window_names.insert(item.window_name).second) {
            toolkit.create_window(item.window_name, item.width, item.height);
        }
        toolkit.show(item.window_name, item.image);
        toolkit.pump_events();
    }
}

// Runs on the display thread started by main; see run_display_loop. Headless,
// the queue is served as usual and the images are dropped instead of shown.
void display_thread() {
    if (windows_shown()) {
        run_display_loop(highgui_toolkit());
    } else {
        run_display_loop(display_toolkit{
            .create_window = [](const std::string&, int32_t, int32_t) {},
            .show = [](const std::string&, const cv::Mat&) {},
            .pump_events = [] {},
        });
    }
}
