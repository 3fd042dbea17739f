// multi_camera_monitor: every listed camera in a worker thread of its own, one
// display thread for all their windows, status events and frame rates printed.
#pragma once

#include <string>

#include "camera_status.h"
#include "display_queue.h"

// The program: 0 after 'q', -1 when no camera is found or start-up fails.
int multi_camera_monitor();

// One camera, opened by `ip`, streamed until last_key holds 'q': 0 then, -1
// when one of its library calls fails fatally (that camera is closed, the other
// workers go on). `context` is filled once the camera is open and handed to the
// library as the status callback's user data; the caller keeps it until the
// worker has ended. Images go to `display`.
int camera_worker(std::string ip, camera_context& context, display_queue& display);
