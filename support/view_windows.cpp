/*
 * Shows each view in its named window, with show_view as the one place that touches the window
 * toolkit. Depth and amplitude images are first converted into the caller's buffers, while RGB
 * goes straight through. A conversion that fails yields an empty image, which show_view skips.
 */
#include "view_windows.h"

#include <opencv2/highgui.hpp>

#include "display.h"

namespace {

constexpr int window_width = 640;
constexpr int window_height = 480;

}  // namespace

void show_view(const char* window, const cv::Mat& view, window_size size) {
    if (view.empty() || !windows_shown()) {
        return;
    }
    try {
        // Created before the resize, which needs an existing window; WINDOW_NORMAL makes it
        // resizable, where imshow alone would create one fixed to the image size.
        cv::namedWindow(window, cv::WINDOW_NORMAL);
        if (size == window_size::reset_to_640x480) {
            cv::resizeWindow(window, window_width, window_height);
        }
        cv::imshow(window, view);
    } catch (const cv::Exception&) {
        // An image the window toolkit cannot show is skipped.
    }
}

// Headless, the depth and amplitude views are not even built: nobody sees them.
void show_depth_view(const cv::Mat& depth, view_buffers& buffers, window_size size) {
    if (windows_shown()) {
        show_view(depth_window, make_depth_view(depth, buffers), size);
    }
}

void show_amp_view(const cv::Mat& amp, view_buffers& buffers, window_size size) {
    if (windows_shown()) {
        show_view(amp_window, make_amp_view(amp, buffers), size);
    }
}

void show_coloured_amp_view(const cv::Mat& amp, view_buffers& buffers, window_size size) {
    if (windows_shown()) {
        show_view(amp_window, make_coloured_amp_view(amp, buffers), size);
    }
}

void show_rgb_view(const cv::Mat& rgb, window_size size) {
    show_view(rgb_window, rgb, size);
}
