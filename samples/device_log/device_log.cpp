// device_log: picks a camera (the first listed, or the first whose IP contains
// the text given on the command line), opens it with the access privilege the
// log needs, and has the library store the camera's log archive as a zip file
// named after the camera. It never waits for a key.
#include "device_log.h"

#include <TqCameraApi.h>

#include <cstdint>
#include <cstdio>
#include <iostream>
#include <string>

#include "check_result.h"
#include "console.h"
#include "device_info.h"
#include "device_selection.h"
#include "log_file_name.h"

int device_log(int argc, char** argv) {
    // 0 until a camera is chosen: a fatal list result closes handle 0.
    uint64_t handle = 0;

    // The library's own log output; the program goes on whatever it returns.
    DcSetInfoOutput(1, true, "", 0);
    std::printf("call api version: %s\n", text_or_empty(DcGetApiVersion()));

    // Nothing here waits for a key: every failure ends the program at once.
    TqDeviceInfo* list = nullptr;
    int32_t count = 0;
    if (!check_result_without_waiting(DcGetDeviceList(&list, &count, 4), handle)) {
        return -1;
    }
    if (count <= 0) {
        std::printf("not found any device, press any key to exit\n");
        return -1;
    }
    std::printf("DcGetDeviceList success list: %d\n", count);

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

    // Opened by the text as typed; anything but 0, a warning too, is a failed open.
    TqDeviceInfo info{};
    if (DcOpenDevice(TQ_OPEN_MODE_IP, selection.c_str(), &handle, &info) != 0) {
        print_open_failure(TQ_OPEN_MODE_IP, selection.c_str());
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
