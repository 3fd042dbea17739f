#pragma once

// Fetches a camera's log archive into "<camera id>_camera_log.zip" in the
// working directory. The optional first argument picks the camera by a part of
// its IP address. Returns 0 once the camera was opened, -1 before that.
int device_log(int argc, char** argv);
