#include "fake_camera.h"

#include <cstring>
#include <map>

namespace fake_camera {

namespace {

script current;
std::vector<std::string> recorded;
TqDeviceInfo listed[2]{};

void record(std::string call) {
    recorded.push_back(std::move(call));
}

void copy_text(char* field, std::size_t width, const char* text) {
    std::strncpy(field, text, width);
}

TqDeviceInfo make_opened_device() {
    TqDeviceInfo info{};
    info.handle = 4097;
    copy_text(info.id, sizeof info.id, "CAM-7");
    copy_text(info.ip, sizeof info.ip, "10.1.2.3");
    copy_text(info.sn, sizeof info.sn, "SN0007");
    copy_text(info.firmware_ver, sizeof info.firmware_ver, "fw-1.2");
    copy_text(info.img_algor_ver, sizeof info.img_algor_ver, "alg-3.4");
    copy_text(info.name, sizeof info.name, "bench camera");
    return info;
}

}  // namespace

script& reset() {
    current = script{};
    recorded.clear();
    return current;
}

const std::vector<std::string>& calls() {
    return recorded;
}

std::string text_of(int32_t code) {
    return "library text " + std::to_string(code);
}

const TqDeviceInfo& opened_device() {
    static const TqDeviceInfo info = make_opened_device();
    return info;
}

}  // namespace fake_camera

using fake_camera::current;
using fake_camera::record;

extern "C" {

int32_t DcSetInfoOutput(int32_t level, bool enable, const char* path, int32_t mode) {
    record("DcSetInfoOutput " + std::to_string(level) + " " + std::to_string(enable) + " \"" +
           path + "\" " + std::to_string(mode));
    return current.set_info_output_result;
}

const char* DcGetApiVersion(void) {
    record("DcGetApiVersion");
    return current.api_version;
}

const char* DcGetErrorString(int32_t code) {
    // The library keeps its texts; so does this stand-in.
    static std::map<int32_t, std::string> texts;
    if (code == fake_camera::code_without_text) {
        return nullptr;
    }
    return texts.try_emplace(code, fake_camera::text_of(code)).first->second.c_str();
}

int32_t DcGetDeviceList(TqDeviceInfo** list, int32_t* count, int32_t flags) {
    record("DcGetDeviceList " + std::to_string(flags));
    if (current.device_list_result < 0 && current.device_list_result != TQ_E_RECONNECTING) {
        return current.device_list_result;
    }
    *list = fake_camera::listed;
    *count = current.device_count;
    return current.device_list_result;
}

int32_t DcOpenDevice(int32_t mode, const char* param, uint64_t* handle, TqDeviceInfo* info) {
    record("DcOpenDevice " + std::to_string(mode) + " \"" + param + "\"");
    if (current.open_result < 0 && current.open_result != TQ_E_RECONNECTING) {
        return current.open_result;
    }
    *handle = current.open_handle;
    *info = fake_camera::opened_device();
    return current.open_result;
}

int32_t DcCloseDevice(uint64_t handle) {
    record("DcCloseDevice " + std::to_string(handle));
    return 0;
}

}  // extern "C"
