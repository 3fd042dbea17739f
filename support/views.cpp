#include "views.h"

#include <opencv2/highgui.hpp>
#include <opencv2/imgproc.hpp>

#include "display.h"

namespace {

constexpr int window_width = 640;
constexpr int window_height = 480;

// The colour map takes 8-bit images of one or three channels only. Anything
// else is turned away here rather than by the image library, whose
// applyColorMap leaks its colour table when it throws.
bool colour_map_accepts(const cv::Mat& image) {
    return image.type() == CV_8UC1 || image.type() == CV_8UC3;
}

}  // namespace

cv::Mat make_depth_view(const cv::Mat& depth, view_buffers& buffers) {
    if (depth.empty()) {
        return {};
    }
    try {
        depth.convertTo(buffers.depth_8bit, CV_8U, 0.0625, 0);
        if (!colour_map_accepts(buffers.depth_8bit)) {
            return {};
        }
        cv::applyColorMap(buffers.depth_8bit, buffers.depth_colour, cv::COLORMAP_JET);
    } catch (const cv::Exception&) {
        return {};
    }
    return buffers.depth_colour;
}

cv::Mat make_amp_view(const cv::Mat& amp, view_buffers& buffers) {
    if (amp.type() != CV_16UC1) {
        return amp;
    }
    try {
        amp.convertTo(buffers.amp_8bit, CV_8U, 0.125, 0);
    } catch (const cv::Exception&) {
        return {};
    }
    return buffers.amp_8bit;
}

cv::Mat make_coloured_amp_view(const cv::Mat& amp, view_buffers& buffers) {
    const cv::Mat view = make_amp_view(amp, buffers);
    if (view.empty() || !colour_map_accepts(view)) {
        return {};
    }
    try {
        cv::applyColorMap(view, buffers.amp_colour, cv::COLORMAP_JET);
    } catch (const cv::Exception&) {
        return {};
    }
    return buffers.amp_colour;
}

void show_view(const char* window, const cv::Mat& view, window_size size) {
    if (view.empty() || !windows_shown()) {
        return;
    }
    try {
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
