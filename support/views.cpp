#include "views.h"

#include <opencv2/highgui.hpp>
#include <opencv2/imgcodecs.hpp>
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

cv::Mat make_amp_view(const cv::Mat& amp, bool colour, view_buffers& buffers) {
    if (amp.empty()) {
        return {};
    }
    try {
        cv::Mat view = amp;
        if (amp.type() == CV_16UC1) {
            amp.convertTo(buffers.amp_8bit, CV_8U, 0.125, 0);
            view = buffers.amp_8bit;
        }
        if (colour) {
            if (!colour_map_accepts(view)) {
                return {};
            }
            cv::applyColorMap(view, buffers.amp_colour, cv::COLORMAP_JET);
            view = buffers.amp_colour;
        }
        return view;
    } catch (const cv::Exception&) {
        return {};
    }
}

void show_view(const char* window, const cv::Mat& view, bool resize, bool wait) {
    if (view.empty() || !windows_shown()) {
        return;
    }
    try {
        cv::namedWindow(window, cv::WINDOW_NORMAL);
        if (resize) {
            cv::resizeWindow(window, window_width, window_height);
        }
        cv::imshow(window, view);
    } catch (const cv::Exception&) {
        // An image the window toolkit cannot show is skipped.
        return;
    }
    if (wait) {
        pump_window_events();
    }
}

// Headless, the depth and amplitude views are not even built: nobody sees them.
void show_depth_view(const cv::Mat& depth, view_buffers& buffers, const view_variant& variant) {
    if (!windows_shown()) {
        return;
    }
    show_view(depth_window, make_depth_view(depth, buffers), variant.resize_windows,
              variant.wait_per_view);
}

void show_amp_view(const cv::Mat& amp, view_buffers& buffers, const view_variant& variant) {
    if (!windows_shown()) {
        return;
    }
    show_view(amp_window, make_amp_view(amp, variant.colour_amplitude, buffers),
              variant.resize_windows, variant.wait_per_view);
}

void show_rgb_view(const cv::Mat& rgb, const view_variant& variant) {
    show_view(rgb_window, rgb, variant.resize_windows, variant.wait_per_view);
}

void pump_window_events() {
    if (!windows_shown()) {
        return;  // headless: no window has events to pump
    }
    try {
        // Lets the windows repaint; keys come from the console, not from here.
        cv::waitKey(1);
    } catch (const cv::Exception&) {
    }
}

void write_snapshot(const char* file_name, const cv::Mat& image) {
    try {
        cv::imwrite(file_name, image);
    } catch (const cv::Exception&) {
        // Snapshot failures are silent: the frame goes on.
    }
}
