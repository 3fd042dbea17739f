// placeholder
#include <gtest/gtest.h>
TEST(CameraRecorder, Placeholder) {}
