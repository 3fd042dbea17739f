#include "display_queue.h"

#include <opencv2/highgui.hpp>

#include <algorithm>
#include <chrono>
#include <utility>

#include "display.h"

// Runs on every worker thread; shares the items under the mutex.
void display_queue::post(std::string window_name, cv::Mat image, int32_t width, int32_t height) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        const auto waiting =
            std::find_if(items_.begin(), items_.end(),
                         [&](const display_item& item) { return item.window_name == window_name; });
        if (waiting != items_.end()) {
            waiting->image = std::move(image);
        } else {
            items_.push_back(display_item{std::move(window_name), std::move(image), width, height});
        }
    }
    changed_.notify_one();
}

// Runs on the display thread; shares the items under the mutex and reads the
// stop flag (atomic) without it.
std::optional<display_item> display_queue::take() {
    std::unique_lock<std::mutex> lock(mutex_);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(10);
    changed_.wait_until(lock, deadline, [this] { return !items_.empty() || stopped_.load(); });
    if (stopped_.load()) {
        // Items still queued are left unshown.
        return std::nullopt;
    }
    if (items_.empty()) {
        // Nothing to show for 10 ms: keep the windows responsive.
        pump_window_events();
        return std::nullopt;
    }
    display_item item = std::move(items_.front());
    items_.pop_front();
    return item;
}

// Runs on the display thread, the only thread that calls the window toolkit.
void display_queue::run() {
    std::unordered_set<std::string> window_names;
    while (!stopped_.load()) {
        if (std::optional<display_item> item = take()) {
            show_display_item(*item, window_names);
        }
    }
}

// Runs on the main thread once every worker has ended, so nothing posts after.
void display_queue::stop() {
    stopped_.store(true);
    changed_.notify_all();
}

std::vector<std::string> display_queue::waiting_windows() {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<std::string> names;
    for (const display_item& item : items_) {
        names.push_back(item.window_name);
    }
    return names;
}

void show_display_item(const display_item& item, std::unordered_set<std::string>& window_names) {
    if (!windows_shown()) {
        return;  // headless: the item is dropped
    }
    // Each window is created and sized once; the user may resize it later.
    if (window_names.insert(item.window_name).second) {
        try {
            cv::namedWindow(item.window_name, cv::WINDOW_NORMAL);
            cv::resizeWindow(item.window_name, item.width, item.height);
        } catch (const cv::Exception&) {
            // No window: the images shown to it are skipped the same way.
        }
    }
    try {
        cv::imshow(item.window_name, item.image);
    } catch (const cv::Exception&) {
        // An image the toolkit cannot show is skipped; the program goes on.
    }
    pump_window_events();
}
