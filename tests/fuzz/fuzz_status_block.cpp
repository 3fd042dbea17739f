// Fuzzes the monitor's status block with any status code, time stamp, handle
// and camera texts (empty, long, any bytes), and the status callback with null
// record or context pointers. The block must be the nine lines the program
// describes, byte for byte, and the callback must print it on standard output
// or only its error line on standard error.
#include <fuzzer/FuzzedDataProvider.h>

#include <memory>
#include <sstream>
#include <string>

#include "camera_status.h"
#include "fuzz_support.h"

namespace {

std::string expected_block(const TqCameraStatus& status, const camera_context& context) {
    const std::string rule = "=====================================";
    std::string text;
    text += rule + "\n";
    text +=
        "\xa1\xbe"
        "Camera status update"
        "\xa1\xbf\n";
    text += "  Device IP   : " + context.ip + "\n";
    text += "  Device ID    : " + context.id + "\n";
    text += "  Device Handle  : " + std::to_string(context.handle) + "\n";
    text += "  Device SN    : " + context.sn + "\n";
    text += std::string("  Current status  : ") + camera_status_text(status.status) +
            "\xa3\xa8"
            "value"
            "\xa3\xba" +
            std::to_string(status.status) + "\xa3\xa9\n";
    text += "  Update time  : " + std::to_string(status.timestamp) +
            "\xa3\xa8"
            "timestamp"
            "\xa3\xa9\n";
    text += rule + "\n\n";
    return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    auto& output = fuzz::output();
    FuzzedDataProvider input(data, size);
    auto status = std::make_unique<TqCameraStatus>();
    status->status = input.ConsumeBool() ? input.ConsumeIntegralInRange<int32_t>(-1, 6)
                                         : input.ConsumeIntegral<int32_t>();
    status->timestamp = input.ConsumeIntegral<uint64_t>();
    camera_context context;
    context.handle = input.ConsumeIntegral<uint64_t>();
    context.ip = input.ConsumeRandomLengthString(64);
    context.id = input.ConsumeRandomLengthString(64);
    context.sn = input.ConsumeRandomLengthString(128);

    const std::string expected = expected_block(*status, context);
    std::ostringstream block;
    write_status_block(block, *status, context);
    FUZZ_CHECK(block.str() == expected);

    const int pointers = input.ConsumeIntegralInRange<int>(0, 3);
    const TqCameraStatus* record = (pointers & 1) != 0 ? nullptr : status.get();
    void* user = (pointers & 2) != 0 ? nullptr : &context;
    camera_status_callback(record, user);
    FUZZ_CHECK(output.take() == (record != nullptr && user != nullptr ? expected : ""));
    return 0;
}
