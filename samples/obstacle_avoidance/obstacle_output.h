// The text obstacle_avoidance writes for one obstacle result record.
#pragma once

#include <TqCameraApi.h>

#include <cstdint>
#include <string>

// Every byte print_obstacle_output writes for `output`, final line end
// included: nothing for a null record; " state is not success\n" when `state`
// is not 0; otherwise the ground plane and counts on one line, then the point
// and box sections (at most 10 entries each) on a second line. For any mode
// but TQ_ALGORITHM_MODE_OBSTACLE only a line end. Numbers are written in the
// stream's default form (floats with six significant digits) whatever the
// global locale is.
std::string format_obstacle_output(const TqObstacleOutput* output, int32_t algorithm_mode);

// Writes format_obstacle_output's text to standard output in one piece and
// flushes, so a line of another thread can never land inside a record.
void print_obstacle_output(const TqObstacleOutput* output, int32_t algorithm_mode);
