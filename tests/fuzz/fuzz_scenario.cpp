// Fuzzes the virtual camera's scenario reader with arbitrary files. Reading
// must end with a scenario or a one-line reason, never a crash, a hang or a
// huge allocation; a scenario that is accepted must start the library, whose
// device list then holds every record it counts, and every listed camera must
// open by the IP text the list shows for it.
#include <cstring>
#include <string>

#include "fuzz_support.h"
#include "library.h"
#include "scenario.h"

namespace {

// The scenario text as a file, read through the same path as VCAM_SCENARIO.
bool load_through_a_file(const uint8_t* data, size_t size, vcam::scenario& out,
                         std::string& error) {
    static fuzz::memory_file file("fuzz-scenario");
    file.put(data, size);
    return vcam::load_scenario_file(file.path(), out, error);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    vcam::scenario parsed;
    std::string reason;
    const bool accepted = vcam::parse_scenario(text, parsed, reason);
    FUZZ_CHECK(accepted || (!reason.empty() && reason.find('\n') == std::string::npos));

    vcam::scenario from_file;
    std::string file_reason;
    FUZZ_CHECK(load_through_a_file(data, size, from_file, file_reason) == accepted);
    if (!accepted) {
        return 0;
    }
    FUZZ_CHECK(parsed.cameras.size() <= static_cast<std::size_t>(vcam::max_listed_devices));
    const std::size_t cameras = parsed.cameras.size();

    vcam::library_options options;
    options.scenario_json = text;
    vcam::restart(options);
    std::shared_ptr<vcam::library> lib = vcam::current();
    FUZZ_CHECK(!lib->failed());

    TqDeviceInfo* list = nullptr;
    int32_t count = 0;
    FUZZ_CHECK(DcGetDeviceList(&list, &count, 4) == TQ_SUCCESS);
    FUZZ_CHECK(list != nullptr);
    FUZZ_CHECK(count <= vcam::max_listed_devices);
    // Every counted record is readable (AddressSanitizer watches the bytes).
    unsigned checksum = 0;
    for (int32_t i = 0; i < count; ++i) {
        const auto* bytes = reinterpret_cast<const unsigned char*>(&list[i]);
        for (std::size_t b = 0; b < sizeof(TqDeviceInfo); ++b) {
            checksum += bytes[b];
        }
    }
    for (std::size_t i = 0; i < cameras; ++i) {
        // The IP as a program copies it from the list: at most the field's 32 bytes.
        const std::string ip(list[i].ip, strnlen(list[i].ip, sizeof list[i].ip));
        int32_t error = 0;
        const std::shared_ptr<vcam::camera> cam =
            lib->find_for_open(TQ_OPEN_MODE_IP, ip.c_str(), error);
        FUZZ_CHECK(cam != nullptr);
        // Two cameras may share an IP; the one found shows the same text.
        const TqDeviceInfo found = cam->device_info();
        FUZZ_CHECK(strncmp(found.ip, list[i].ip, sizeof found.ip) == 0);
    }
    static volatile unsigned sink = 0;
    sink = sink + checksum;
    return 0;
}
