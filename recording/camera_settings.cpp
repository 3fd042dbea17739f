/*
 * Reads a fixed list of settings from an open camera in one pass, integers first, then floats,
 * booleans and texts, and turns each into a setting_reading. A refused read still adds its entry
 * with the library's result, so the list has the same length and order for each camera.
 * current_value() later searches such a list without calling the library again.
 */
#include "camera_settings.h"

#include <TqCameraApi.h>

#include <cstring>

namespace recording {
namespace {

// An integer or float setting: the library's record of `id`, kept as read.
template <typename Record, typename Getter>
setting_reading read_record(uint64_t handle, int32_t id, setting_reading::kind type, Getter get) {
    // The record is copied whole into the 32-byte array, so a larger library type must stop the
    // build rather than be written past its end; the bytes behind a shorter record stay zero.
    static_assert(sizeof(Record) <= sizeof(setting_reading::record));
    setting_reading s;
    s.type = type;
    s.id = id;
    Record value{};
    s.result = get(handle, id, &value);
    std::memcpy(s.record.data(), &value, sizeof value);
    return s;
}

}  // namespace

std::vector<setting_reading> read_settings(uint64_t handle) {
    using kind = setting_reading::kind;
    static constexpr int32_t ints[] = {
        TQ_INT_DEPTH_WIDTH, TQ_INT_DEPTH_HEIGHT,   TQ_INT_DEPTH_DATA_TYPE, TQ_INT_RGB_WIDTH,
        TQ_INT_RGB_HEIGHT,  TQ_INT_OPTION_1045,    TQ_INT_RGB_CHANNELS,    TQ_INT_RGB_DATA_TYPE,
        TQ_INT_OPTION_1062, TQ_INT_ALGORITHM_MODE, TQ_INT_WORK_MODE,       TQ_INT_OPTION_1077,
        TQ_INT_OPTION_1101, TQ_INT_OPTION_1102};
    static constexpr int32_t floats[] = {TQ_FLOAT_DEPTH_FPS, TQ_FLOAT_RGB_FPS};
    static constexpr int32_t bools[] = {TQ_BOOL_ENABLE_DEPTH_STREAM, TQ_BOOL_ENABLE_AMP_STREAM,
                                        TQ_BOOL_OPTION_3007,         TQ_BOOL_ENABLE_RGB_STREAM,
                                        TQ_BOOL_OPTION_3020,         TQ_BOOL_OPTION_3023};
    static constexpr int32_t texts[] = {TQ_STRING_DEVICE_LOG_NAME, TQ_STRING_ALGORITHM_PARAMS,
                                        TQ_STRING_ALGORITHM_VERSION};
    std::vector<setting_reading> settings;
    for (int32_t id : ints) {
        settings.push_back(read_record<TqIntValue>(handle, id, kind::integer, DcGetIntValue));
    }
    for (int32_t id : floats) {
        settings.push_back(read_record<TqFloatValue>(handle, id, kind::floating, DcGetFloatValue));
    }
    for (int32_t id : bools) {
        setting_reading s;
        s.type = kind::boolean;
        s.id = id;
        bool value = false;
        s.result = DcGetBoolValue(handle, id, &value);
        s.bool_value = value;
        settings.push_back(s);
    }
    for (int32_t id : texts) {
        setting_reading s;
        s.type = kind::text;
        s.id = id;
        char* text = nullptr;
        s.result = DcGetStringValue(handle, id, &text);
        // A failed read and a null pointer both leave nullopt, which stays distinct from a text
        // that was read and is empty.
        if (s.result >= 0 && text != nullptr) {
            // The library's text, read up to its NUL; bounded against a
            // missing terminator.
            s.text = std::string(text, strnlen(text, 1 << 20));
        }
        settings.push_back(std::move(s));
    }
    return settings;
}

int32_t current_value(const std::vector<setting_reading>& settings, int32_t id) {
    for (const auto& s : settings) {
        // The first readable entry with this id wins, and a failed one is passed over. The entry's
        // type is not compared, so `id` has to be that of an integer setting.
        if (s.id == id && s.result >= 0) {
            TqIntValue value;
            std::memcpy(&value, s.record.data(), sizeof value);
            return value.cur_value;
        }
    }
    return 0;  // unreadable: continuous work mode, no algorithm
}

}  // namespace recording
