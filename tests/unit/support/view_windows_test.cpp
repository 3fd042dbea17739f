#include "view_windows.h"

#include <gtest/gtest.h>
#include <opencv2/core.hpp>

#include "views.h"

namespace {

// The view a float image gives under the colour map is empty; showing it is
// skipped without throwing, whether the caller built the view or the window
// step builds it.
TEST(show_view, an_empty_view_is_skipped_without_throwing) {
    const cv::Mat amp(3, 4, CV_32FC1, cv::Scalar(10.5f));
    view_buffers buffers;
    const cv::Mat view = make_coloured_amp_view(amp, buffers);
    ASSERT_TRUE(view.empty());
    EXPECT_NO_THROW(show_view(amp_window, view, window_size::reset_to_640x480));
    EXPECT_NO_THROW(show_coloured_amp_view(amp, buffers, window_size::reset_to_640x480));
}

}  // namespace
