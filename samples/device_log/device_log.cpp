// device_log: picks a camera (the first listed, or the first whose IP contains
// the text given on the command line), opens it with the access privilege the
// log needs, and has the library store the camera's log archive as a zip file
// named after the camera. It never waits for a key.
#include "device_log.h"

#include <TqCameraApi.h>

#include <cstdint>
#include <iostream>
#include <string>

#include "check_result.h"
#include "device_info.h"
#include "device_selection.h"
#include "log_file_name.h"
#include "opening.h"

namespace {

const opening_variant device_log_opening = {
    .style = output_style::printf_style,
    .info_output_enabled = true,
    .info_output_path = "",
    .check_info_output = false,
    .check_device_list = true,
    .no_camera_message = "not found any device, press any key to exit\n",
    .no_camera_key = fatal_key::none,
    .open_failure = open_failure_handling::open_failure_message,
    .open_failure_key = fatal_key::none,
    .info_style = device_info_style::none,
    .fatal_key_policy = fatal_key::none,
    .library_settings = nullptr,
    .blank_line_after_count = false,
};

}  // namespace

int device_log(int argc, char** argv) {
    uint64_t handle = 0;
    if (!start_library(device_log_opening, handle)) {
        return -1;
    }
    TqDeviceInfo* list = nullptr;
    int32_t count = 0;
    if (!list_cameras(device_log_opening, handle, list, count)) {
        return -1;
    }

    // The text searched for in the listed IPs is also the text opened by, so a
    // partial IP opens the camera exactly as the user typed it.
    std::string selection = selection_from_arguments(argc, argv);
    const int chosen = select_device(list, count, selection);
    if (chosen < 0) {
        std::cout << "not found matched device, open device ip:" << selection << ", exit..."
                  << std::endl;
        return -1;
    }
    if (selection.empty()) {
        selection = std::string(field_text(list[chosen].ip));
    }
    handle = list[chosen].handle;

    // Reading the log needs the raised privilege, granted before the open.
    int32_t privilege = 1;
    DcSpecialControl(handle, "TqSetPrivilege", &privilege);

    TqDeviceInfo info{};
    if (!open_camera(device_log_opening, TQ_OPEN_MODE_IP, selection.c_str(), handle, info)) {
        return -1;
    }

    // Writing the name makes the library fetch the archive into that file; the
    // name never leaves the working directory, whatever the camera's id holds.
    const std::string log_name = log_file_name(field_text(info.id));
    const int32_t result = DcSetStringValue(handle, TQ_STRING_DEVICE_LOG_NAME, log_name.c_str());
    if (result != 0) {
        std::cout << " get device log file error, sret:" << result << std::endl;
    } else {
        std::cout << " success get device log..." << std::endl;
    }

    // The camera was opened, so the program ends normally even without a log.
    DcCloseDevice(handle);
    return 0;
}
