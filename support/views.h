// The depth, amplitude and RGB views of a frame, their windows, and snapshots.
// A view that the image library cannot build or show is skipped: nothing here
// throws and nothing ends the program.
#pragma once

#include <opencv2/core.hpp>

// Window names of the three views.
inline constexpr const char* depth_window = "depth";
inline constexpr const char* amp_window = "amp";
inline constexpr const char* rgb_window = "rgb";

// How a program shows its views.
struct view_variant {
    bool colour_amplitude;  // JET colour map on the amplitude view
    bool resize_windows;    // resizeWindow 640 x 480 before every imshow
    bool wait_per_view;     // waitKey(1) after every view; else once per frame
};

// Buffers kept from frame to frame by the thread that shows the views, so a
// frame's pixel work allocates nothing once the sizes are stable.
// The buffers never refer to a library buffer, so keeping them across frames
// is safe.
struct view_buffers {
    cv::Mat depth_8bit;
    cv::Mat depth_colour;
    cv::Mat amp_8bit;
    cv::Mat amp_colour;
};

// Depth: convertTo CV_8U with scale 1/16 (rounded, saturated), then JET. The
// view lives in `buffers`; empty when the image library cannot build it.
cv::Mat make_depth_view(const cv::Mat& depth, view_buffers& buffers);

// Amplitude: CV_16UC1 is converted to CV_8U with scale 1/8; any other type is
// used as it is (the view then shares `amp`'s pixels); with `colour`, JET is
// applied. Empty when the image library cannot build the view (e.g. JET on a
// float image).
cv::Mat make_amp_view(const cv::Mat& amp, bool colour, view_buffers& buffers);

// namedWindow(name, WINDOW_NORMAL), resizeWindow 640 x 480 when asked, imshow,
// and waitKey(1) when asked. Skipped without a message for an empty image, one
// the window toolkit rejects, or when the program runs headless (no windows).
void show_view(const char* window, const cv::Mat& view, bool resize, bool wait);

// The three views as a program's variant shows them. Each takes the image
// built for the stream (kept or borrowed) and does nothing for an empty one,
// or when the program runs headless (no view is built then).
void show_depth_view(const cv::Mat& depth, view_buffers& buffers, const view_variant& variant);
void show_amp_view(const cv::Mat& amp, view_buffers& buffers, const view_variant& variant);
void show_rgb_view(const cv::Mat& rgb, const view_variant& variant);

// waitKey(1) once, for variants that wait once per frame; nothing headless.
void pump_window_events();

// imwrite with no extra parameters; failures are silent and never throw.
void write_snapshot(const char* file_name, const cv::Mat& image);
