// Choosing the camera whose log is fetched.
#pragma once

#include <TqCameraApi.h>

#include <cstdint>
#include <string>
#include <string_view>

// The selection text given on the command line: the first argument, or empty
// when there is none. An empty first argument counts as none.
std::string selection_from_arguments(int argc, char** argv);

// Index of the chosen entry of a device list of `count` entries, or -1 when
// none fits. An empty selection chooses the first entry; otherwise the first
// entry, in list order, whose ip contains the selection as a contiguous
// substring ("192.168.1.1" fits "192.168.1.10"). Each ip is read up to its NUL
// or the end of its field. A null list or a count below 1 chooses nothing.
int select_device(const TqDeviceInfo* list, int32_t count, std::string_view selection);
