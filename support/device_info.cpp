/*
 * Prints camera records through printf or streams. Text fields go through field_text, which bounds
 * each by its array width, so a field without a terminator prints correctly. Streams take the
 * resulting view directly, while printf needs its length from width_of.
 */
#include "device_info.h"

#include <cstdio>
#include <iostream>

#include "console.h"

namespace {

// printf's "%.*s" length for a bounded field.
template <std::size_t Width>
int width_of(const char (&field)[Width]) {
    // The precision of "%.*s" must be an int. A 32-byte field holding "cam" gives 3; one filled
    // without a NUL gives 32.
    return static_cast<int>(field_text(field).size());
}

}  // namespace

void print_device_info_printf_style(const TqDeviceInfo& info) {
    // Each "%.*s" takes two arguments, length then pointer, so every pair must keep that order.
    std::printf("device_info\nid: %.*s\nip: %.*s\nsn: %.*s\nfirmware_ver:%.*s\n", width_of(info.id),
                info.id, width_of(info.ip), info.ip, width_of(info.sn), info.sn,
                width_of(info.firmware_ver), info.firmware_ver);
}

void print_device_info_stream_style(uint64_t handle, const TqDeviceInfo& info) {
    std::cout << "device_info\n cameraid:" << field_text(info.id) << "\n uniqueid:" << handle
              << "\n cameraip:" << field_text(info.ip)
              << "\n firmware_ver:" << field_text(info.firmware_ver)
              << "\n sn:" << field_text(info.sn) << "\n name:" << field_text(info.name)
              << "\n img_algor_ver:" << field_text(info.img_algor_ver) << std::endl;
}

void print_device_info_one_line(uint64_t handle, const TqDeviceInfo& info) {
    print_line(std::cout, "dev cameraid:", field_text(info.id), ", uniqueid:", handle,
               ", cameraip:", field_text(info.ip), ", firmware_ver:", field_text(info.firmware_ver),
               ", sn:", field_text(info.sn), ", name:", field_text(info.name),
               " ,img_algor_ver:", field_text(info.img_algor_ver));
}

void print_open_failure(int32_t open_mode, const char* open_param) {
    // Plain %s reads open_param up to its NUL, so it must be a terminated string.
    std::printf("open device failed, open_mode: %d open_param: %s\n.press any key to exit\n",
                open_mode, open_param);
}
