// multi_camera_monitor: every listed camera in a worker thread of its own, one
// display thread for all their windows, status events and frame rates printed.
#pragma once

#include <string>

// The program: 0 after 'q', -1 when no camera is found or start-up fails.
int multi_camera_monitor();

// One camera, opened by `ip`, streamed until last_key holds 'q': 0 then, -1
// when one of its library calls fails fatally (that camera is closed, the other
// workers go on).
int camera_worker(std::string ip);
