// Fuzzes the device-information printer with arbitrary device records: text
// fields that fill their whole width without a NUL, bytes of every value, any
// handle. Each style must print every field up to its NUL or its width and
// never a byte beyond.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstring>
#include <memory>
#include <string>

#include "device_info.h"
#include "fuzz_support.h"

namespace {

template <std::size_t Width>
std::string bounded(const char (&field)[Width]) {
    return std::string(field, strnlen(field, Width));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    auto& output = fuzz::output();
    FuzzedDataProvider input(data, size);
    // On the heap, exactly one record: a read past its end is caught.
    auto info = std::make_unique<TqDeviceInfo>();
    const uint64_t handle = input.ConsumeIntegral<uint64_t>();
    const std::string bytes = input.ConsumeBytesAsString(sizeof(TqDeviceInfo));
    std::memcpy(info.get(), bytes.data(), bytes.size());
    if (input.ConsumeBool()) {
        std::memset(info->name, 'n', sizeof info->name);  // the last field, unterminated
    }
    const std::string id = bounded(info->id), ip = bounded(info->ip), sn = bounded(info->sn),
                      firmware = bounded(info->firmware_ver),
                      algorithm = bounded(info->img_algor_ver), name = bounded(info->name);
    const std::string handle_text = std::to_string(handle);

    print_device_info_printf_style(*info);
    fuzz::check(output.take() == "device_info\nid: " + id + "\nip: " + ip + "\nsn: " + sn +
                                     "\nfirmware_ver:" + firmware + "\n",
                "printf style");

    print_device_info_stream_style(handle, *info);
    fuzz::check(output.take() == "device_info\n cameraid:" + id + "\n uniqueid:" + handle_text +
                                     "\n cameraip:" + ip + "\n firmware_ver:" + firmware +
                                     "\n sn:" + sn + "\n name:" + name +
                                     "\n img_algor_ver:" + algorithm + "\n",
                "stream style");

    print_device_info_one_line(handle, *info);
    fuzz::check(output.take() == "dev cameraid:" + id + ", uniqueid:" + handle_text +
                                     ", cameraip:" + ip + ", firmware_ver:" + firmware + ", sn:" +
                                     sn + ", name:" + name + " ,img_algor_ver:" + algorithm + "\n",
                "one-line style");

    return 0;
}
