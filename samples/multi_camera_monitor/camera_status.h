// Status events of the monitor's cameras: the per-camera context handed to the
// library as user data, and the callback that prints each event as a block.
#pragma once

#include <TqCameraApi.h>

#include <cstdint>
#include <ostream>
#include <string>

// One camera as the status callback names it. The entry function owns one per
// worker and keeps it until every worker has ended; the worker fills it once
// its camera is open, before it registers the callback, and never changes it
// after. The library only passes its address back.
struct camera_context {
    uint64_t handle = 0;
    std::string ip;
    std::string id;
    std::string sn;
};

// The text for a status code: "Not on/closed" ... "The reconnection was
// successful", "Unknown" for any other value.
const char* camera_status_text(int32_t status);

// Writes the nine-line block of one event to `out` in one insertion, then
// flushes, so lines that other threads print never fall inside the block.
void write_status_block(std::ostream& out, const TqCameraStatus& status,
                        const camera_context& context);

// Registered with DcRegisterCameraStatusCallback, `user` being the camera's
// camera_context. A null record or user pointer writes one error line to
// standard error and nothing else.
void camera_status_callback(const TqCameraStatus* status, void* user);
