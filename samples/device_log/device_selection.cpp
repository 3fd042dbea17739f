/*
 * Turns the first argument into a search text, and that text into a device list index.
 */
#include "device_selection.h"

#include "device_info.h"

std::string selection_from_arguments(int argc, char** argv) {
    if (argc < 2 || argv == nullptr || argv[1] == nullptr) {
        return {};
    }
    return argv[1];
}

int select_device(const TqDeviceInfo* list, int32_t count, std::string_view selection) {
    if (list == nullptr || count < 1) {
        return -1;
    }
    if (selection.empty()) {
        return 0;
    }
    for (int32_t index = 0; index < count; ++index) {
        if (field_text(list[index].ip).find(selection) != std::string_view::npos) {
            return index;
        }
    }
    return -1;
}
