// Reading and printing the library's device records.
#pragma once

#include <TqCameraApi.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

// A text field of a library record, read up to its NUL or its width, whichever
// comes first: a field that fills its room without a terminator is never
// read past.
template <std::size_t Width>
std::string_view field_text(const char (&field)[Width]) {
    return std::string_view(field, strnlen(field, Width));
}

enum class device_info_style {
    printf_style,  // "device_info\nid: %s\nip: %s\nsn: %s\nfirmware_ver:%s\n"
    stream_style,  // "device_info\n cameraid:" ... " img_algor_ver:" ..., line end
    one_line,      // "dev cameraid:" ... " ,img_algor_ver:" ..., line end
    none,          // nothing printed
};

void print_device_info(device_info_style style, uint64_t handle, const TqDeviceInfo& info);
