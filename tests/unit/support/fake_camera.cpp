/*
 * Replaces two camera library functions at link time: closing a device always succeeds and adds a
 * line to the list that calls() returns and reset() empties, while error texts are made from the
 * code and not recorded.
 */
#include "fake_camera.h"

#include <map>

namespace fake_camera {

namespace {

std::vector<std::string> recorded;

}  // namespace

void reset() {
    recorded.clear();
}

const std::vector<std::string>& calls() {
    return recorded;
}

std::string text_of(int32_t code) {
    return "library text " + std::to_string(code);
}

}  // namespace fake_camera

extern "C" {

const char* DcGetErrorString(int32_t code) {
    // The library keeps its texts; so does this stand-in.
    static std::map<int32_t, std::string> texts;
    if (code == fake_camera::code_without_text) {
        return nullptr;
    }
    // A map never moves its stored strings and nothing is erased, so pointers handed out earlier
    // stay valid.
    return texts.try_emplace(code, fake_camera::text_of(code)).first->second.c_str();
}

int32_t DcCloseDevice(uint64_t handle) {
    fake_camera::recorded.push_back("DcCloseDevice " + std::to_string(handle));
    return 0;
}

}  // extern "C"
