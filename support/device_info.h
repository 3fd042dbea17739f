// Printing the library's device records, in the three styles of the programs,
// and the message of a failed open.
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

// "device_info\nid: %s\nip: %s\nsn: %s\nfirmware_ver:%s\n", printf style.
void print_device_info_printf_style(const TqDeviceInfo& info);

// "device_info\n cameraid:" id "\n uniqueid:" handle ... "\n img_algor_ver:"
// img_algor_ver, line end; stream style, the handle as an unsigned number.
void print_device_info_stream_style(uint64_t handle, const TqDeviceInfo& info);

// "dev cameraid:" id ", uniqueid:" handle ... " ,img_algor_ver:" img_algor_ver,
// as one whole line (workers print it beside each other).
void print_device_info_one_line(uint64_t handle, const TqDeviceInfo& info);

// "open device failed, open_mode: %d open_param: %s\n.press any key to exit\n":
// the period of ".press" follows the first line end.
void print_open_failure(int32_t open_mode, const char* open_param);
