// Fuzzes both readers of the obstacle result record: obstacle_avoidance's
// formatter and app_mode_callback's obstacle line. The record and each array
// are separate heap blocks holding exactly the entries a reader may visit (at
// most 10, whatever the count says), so any read past them is caught; the last
// box may carry a type name without a NUL. The text must be what the record
// says in the stream's default form, written here with a classic-locale stream.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "app_mode_callback.h"
#include "fuzz_support.h"
#include "obstacle_output.h"

namespace {

uint32_t consume_count(FuzzedDataProvider& input) {
    switch (input.ConsumeIntegralInRange<int>(0, 3)) {
        case 0:
            return input.ConsumeIntegralInRange<uint32_t>(0, 12);
        case 1:
            return 0x80000000u | input.ConsumeIntegral<uint32_t>();  // negative as signed
        default:
            return input.ConsumeIntegral<uint32_t>();
    }
}

template <typename Entry>
std::unique_ptr<Entry[]> consume_entries(FuzzedDataProvider& input, uint32_t entries) {
    auto array = std::make_unique<Entry[]>(entries);
    const std::string bytes = input.ConsumeBytesAsString(sizeof(Entry) * entries);
    std::memcpy(array.get(), bytes.data(), bytes.size());
    return array;
}

// What the formatter must write, built independently from the record.
std::string expected_obstacle_text(const TqObstacleOutput& output) {
    if (output.state != 0) {
        return " state is not success\n";
    }
    std::ostringstream text;
    text.imbue(std::locale::classic());
    text << " groundPlane.a:" << output.groundPlane.a << " number_3d:" << output.number_3d
         << " number_box:" << output.number_box << '\n';
    if (output.cloud_data != nullptr) {
        text << " cloud data ";
        for (uint32_t i = 0; i < std::min(output.number_3d, 10u); ++i) {
            const TqObstaclePoint& p = output.cloud_data[i];
            text << "index:" << i << " x:" << p.x << " y:" << p.y << " z:" << p.z
                 << " r:" << unsigned{p.r} << " g:" << unsigned{p.g} << " b:" << unsigned{p.b};
        }
    }
    if (output.obstacle_data != nullptr) {
        text << " obstacle data ";
        for (uint32_t j = 0; j < std::min(output.number_box, 10u); ++j) {
            const TqObstacleBox& b = output.obstacle_data[j];
            text << "index:" << j << " width:" << b.width << " height:" << b.height
                 << " depth:" << b.depth << " center:" << b.center[0] << " " << b.center[1] << " "
                 << b.center[2] << " type_idx:" << b.type_idx << " prev_id:" << b.prev_id
                 << " box_2d_x_min:" << b.box_2d_x_min << " box_2d_y_min:" << b.box_2d_y_min
                 << " box_2d_x_max:" << b.box_2d_x_max << " box_2d_y_max:" << b.box_2d_y_max
                 << " type_name_len:" << b.type_name_len << " type_name:"
                 << std::string(b.type_name, strnlen(b.type_name, sizeof b.type_name));
        }
    }
    text << '\n';
    return text.str();
}

// What app_mode_callback must print for the same record (no line end).
std::string expected_app_text(const TqObstacleOutput& output) {
    if (output.state != 0) {
        return "state is not success\n";
    }
    if (output.obstacle_data == nullptr) {
        return "";
    }
    std::string text = " obstacle data ";
    for (uint32_t j = 0; j < std::min(output.number_box, 10u); ++j) {
        const TqObstacleBox& b = output.obstacle_data[j];
        char entry[1024];
        std::snprintf(entry, sizeof entry, "index:%d width:%f height:%f depth:%f center:%f %f %f",
                      static_cast<int>(j), static_cast<double>(b.width),
                      static_cast<double>(b.height), static_cast<double>(b.depth),
                      static_cast<double>(b.center[0]), static_cast<double>(b.center[1]),
                      static_cast<double>(b.center[2]));
        text += entry;
    }
    return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    auto& output = fuzz::output();
    FuzzedDataProvider input(data, size);

    auto record = std::make_unique<TqObstacleOutput>();
    const std::string head = input.ConsumeBytesAsString(sizeof(TqObstacleOutput));
    std::memcpy(record.get(), head.data(), head.size());
    if (input.ConsumeIntegralInRange<int>(0, 3) != 0) {
        record->state = 0;
    }
    record->number_3d = consume_count(input);
    record->number_box = consume_count(input);
    std::unique_ptr<TqObstaclePoint[]> points;
    std::unique_ptr<TqObstacleBox[]> boxes;
    record->cloud_data = nullptr;
    record->obstacle_data = nullptr;
    if (input.ConsumeIntegralInRange<int>(0, 3) != 0) {
        points = consume_entries<TqObstaclePoint>(input, std::min(record->number_3d, 10u));
        record->cloud_data = points.get();
    }
    if (input.ConsumeIntegralInRange<int>(0, 3) != 0) {
        const uint32_t entries = std::min(record->number_box, 10u);
        boxes = consume_entries<TqObstacleBox>(input, entries);
        if (entries > 0 && input.ConsumeBool()) {
            // The last name fills its room up to the end of the array.
            std::memset(boxes[entries - 1].type_name, 'x', sizeof boxes[entries - 1].type_name);
        }
        record->obstacle_data = boxes.get();
    }
    const bool null_record = input.ConsumeIntegralInRange<int>(0, 15) == 0;
    const TqObstacleOutput* read = null_record ? nullptr : record.get();
    const int32_t mode = input.ConsumeIntegralInRange<int>(0, 7) == 0
                             ? input.ConsumeIntegral<int32_t>()
                             : TQ_ALGORITHM_MODE_OBSTACLE;

    const std::string text = format_obstacle_output(read, mode);
    if (mode != TQ_ALGORITHM_MODE_OBSTACLE) {
        FUZZ_CHECK(text == "\n");
    } else if (read == nullptr) {
        FUZZ_CHECK(text.empty());
    } else {
        FUZZ_CHECK(text == expected_obstacle_text(*read));
    }
    print_obstacle_output(read, mode);
    FUZZ_CHECK(output.take() == text);

    print_app_result(TQ_APP_RESULT_OBSTACLE, read);
    FUZZ_CHECK(output.take() == (read == nullptr ? "" : expected_app_text(*read)));
    return 0;
}
