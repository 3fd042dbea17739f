// The name of the file the camera's log archive is stored in.
#pragma once

#include <string>
#include <string_view>

// The camera id followed by "_camera_log.zip". The id comes from the device, so
// every path separator in it ('/' and '\\') becomes '_': the name is always one
// plain file name in the working directory. An id of "ABC" gives
// "ABC_camera_log.zip", "../x" gives ".._x_camera_log.zip"; because of the
// suffix, an id of "", "." or ".." still yields an ordinary file name
// ("_camera_log.zip", "._camera_log.zip", ".._camera_log.zip").
std::string log_file_name(std::string_view camera_id);
