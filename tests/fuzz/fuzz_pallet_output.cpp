// Fuzzes both pallet readers: pallet_detection's line and app_mode_callback's
// result line, with any bit pattern in the record (NaN, infinities, negative
// return values). The record is a heap block of exactly its 16 bytes.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <sstream>
#include <string>

#include "app_mode_callback.h"
#include "fuzz_support.h"
#include "pallet_line.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    auto& output = fuzz::output();
    FuzzedDataProvider input(data, size);
    auto pallet = std::make_unique<TqPalletOutput>();
    const std::string bytes = input.ConsumeBytesAsString(sizeof(TqPalletOutput));
    std::memcpy(pallet.get(), bytes.data(), bytes.size());

    std::ostringstream expected;
    expected.imbue(std::locale::classic());
    expected << "palletdata ret:" << pallet->ret << " x:" << pallet->x << " y:" << pallet->y
             << " yaw:" << pallet->yaw << '\n';
    FUZZ_CHECK(format_pallet_line(*pallet) == expected.str());

    char line[512];
    std::snprintf(line, sizeof line, "palletdata ret:%d x:%f, y:%f yaw:%f\n", pallet->ret,
                  static_cast<double>(pallet->x), static_cast<double>(pallet->y),
                  static_cast<double>(pallet->yaw));
    print_app_result(TQ_APP_RESULT_PALLET, pallet.get());
    FUZZ_CHECK(output.take() == line);

    // A kind the program does not know prints nothing, whatever the record holds.
    const int32_t kind = input.ConsumeIntegral<int32_t>();
    if (kind != TQ_APP_RESULT_PALLET && kind != TQ_APP_RESULT_OBSTACLE) {
        print_app_result(kind, pallet.get());
        FUZZ_CHECK(output.take().empty());
    }
    print_app_result(TQ_APP_RESULT_PALLET, nullptr);
    FUZZ_CHECK(output.take().empty());
    return 0;
}
