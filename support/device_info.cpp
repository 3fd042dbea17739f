#include "device_info.h"

#include <cstdio>
#include <iostream>

#include "console.h"

namespace {

// printf's "%.*s" argument pair for a bounded field.
template <std::size_t Width>
int width_of(const char (&field)[Width]) {
    return static_cast<int>(field_text(field).size());
}

}  // namespace

void print_device_info(device_info_style style, uint64_t handle, const TqDeviceInfo& info) {
    switch (style) {
        case device_info_style::printf_style:
            std::printf("device_info\nid: %.*s\nip: %.*s\nsn: %.*s\nfirmware_ver:%.*s\n",
                        width_of(info.id), info.id, width_of(info.ip), info.ip, width_of(info.sn),
                        info.sn, width_of(info.firmware_ver), info.firmware_ver);
            break;
        case device_info_style::stream_style:
            std::cout << "device_info\n cameraid:" << field_text(info.id)
                      << "\n uniqueid:" << handle << "\n cameraip:" << field_text(info.ip)
                      << "\n firmware_ver:" << field_text(info.firmware_ver)
                      << "\n sn:" << field_text(info.sn) << "\n name:" << field_text(info.name)
                      << "\n img_algor_ver:" << field_text(info.img_algor_ver) << std::endl;
            break;
        case device_info_style::one_line:
            // Workers print this beside each other: one whole line each.
            print_line(std::cout, "dev cameraid:", field_text(info.id), ", uniqueid:", handle,
                       ", cameraip:", field_text(info.ip),
                       ", firmware_ver:", field_text(info.firmware_ver),
                       ", sn:", field_text(info.sn), ", name:", field_text(info.name),
                       " ,img_algor_ver:", field_text(info.img_algor_ver));
            break;
        case device_info_style::none:
            break;
    }
}
