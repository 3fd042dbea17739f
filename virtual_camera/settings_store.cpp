// settings_store (settings_store.h): the interface's defaults, the scripted
// values, and the getters and setters. Threads as settings_store.h says.
#include "settings_store.h"

namespace vcam {

namespace {

// Holds one camera's settings in four maps, one per value kind, keyed by the item's numeric id.
// The constructor fills them in two passes, defaults first and then the script's values, so the
// script wins. Getters and setters then work on the maps under one mutex, and the session takes a
// combined copy through read_frame_settings. The work mode is kept twice, in the integer map and
// in an atomic, and whatever changes the map entry must also update the atomic.
const char* default_algorithm_params =
    "{\"obstacle\":{\"min_distance_mm\":300,\"max_distance_mm\":5000},"
    "\"pallet\":{\"type\":\"standard\",\"max_distance_mm\":4000}}";

}  // namespace

// The depth channel count and the amp shape are const members taken from the script, so no setter
// can change them later.
settings_store::settings_store(const camera_script& script)
    : depth_channels_(script.depth.channels), amp_(script.amp) {
    ints_ = {{TQ_INT_DEPTH_WIDTH, script.depth.width},
             {TQ_INT_DEPTH_HEIGHT, script.depth.height},
             {TQ_INT_DEPTH_DATA_TYPE, script.depth.type},
             {TQ_INT_RGB_WIDTH, script.rgb.width},
             {TQ_INT_RGB_HEIGHT, script.rgb.height},
             {TQ_INT_OPTION_1045, 0},
             {TQ_INT_RGB_CHANNELS, script.rgb.channels},
             {TQ_INT_RGB_DATA_TYPE, script.rgb.type},
             {TQ_INT_OPTION_1062, 0},
             {TQ_INT_ALGORITHM_MODE, 0},
             {TQ_INT_WORK_MODE, 0},
             {TQ_INT_OPTION_1077, 0},
             {TQ_INT_OPTION_1101, 0},
             {TQ_INT_OPTION_1102, 0}};
    bools_ = {{TQ_BOOL_ENABLE_DEPTH_STREAM, true}, {TQ_BOOL_ENABLE_AMP_STREAM, true},
              {TQ_BOOL_OPTION_3007, false},        {TQ_BOOL_ENABLE_RGB_STREAM, true},
              {TQ_BOOL_OPTION_3020, false},        {TQ_BOOL_OPTION_3023, false}};
    texts_ = {{TQ_STRING_DEVICE_LOG_NAME, std::string()},
              {TQ_STRING_ALGORITHM_PARAMS, std::string(default_algorithm_params)},
              {TQ_STRING_ALGORITHM_VERSION, script.img_algor_ver}};
    // Each value goes into the map of its own kind and replaces a default with the same id. Floats
    // have no defaults, so floats_ holds only what the script gives.
    for (const auto& [id, value] : script.settings) {
        switch (value.type) {
            case setting_value::kind::integer:
                ints_[id] = value.integer;
                break;
            case setting_value::kind::real:
                floats_[id] = value.real;
                break;
            case setting_value::kind::boolean:
                bools_[id] = value.boolean;
                break;
            case setting_value::kind::text:
                texts_[id] = value.text;
                break;
            // An empty optional still counts as an existing item: get_string then succeeds and
            // yields a null pointer, whereas an id with no entry gives TQ_E_NOT_SUPPORTED.
            case setting_value::kind::null:
                texts_[id] = std::nullopt;
                break;
        }
    }
    // Must follow the loop, since the script may have replaced the default work mode of 0.
    work_mode_ = ints_[TQ_INT_WORK_MODE];
}

int32_t settings_store::get_bool(int32_t id, bool* value) {
    // Integer division keeps the thousands digit, so ids 3000 to 3999 pass and 4001 / 1000 = 4 is
    // refused.
    if (value == nullptr || id / 1000 != 3) {
        return TQ_E_INVALID_PARAMETER;
    }
    std::lock_guard lock(mutex_);
    auto it = bools_.find(id);
    if (it == bools_.end()) {
        return TQ_E_NOT_SUPPORTED;
    }
    *value = it->second;
    return TQ_SUCCESS;
}

int32_t settings_store::set_bool(int32_t id, bool value) {
    if (id / 1000 != 3) {
        return TQ_E_INVALID_PARAMETER;
    }
    std::lock_guard lock(mutex_);
    // Creates the entry if the id had none, so a later get_bool finds it.
    bools_[id] = value;
    return TQ_SUCCESS;
}

int32_t settings_store::get_int(int32_t id, TqIntValue* value) {
    if (value == nullptr || id / 1000 != 1) {
        return TQ_E_INVALID_PARAMETER;
    }
    std::lock_guard lock(mutex_);
    auto it = ints_.find(id);
    if (it == ints_.end()) {
        return TQ_E_NOT_SUPPORTED;
    }
    *value = TqIntValue{};
    // The struct was reset just before, so its other fields hold their defaults and not what the
    // caller left there.
    value->cur_value = it->second;
    return TQ_SUCCESS;
}

int32_t settings_store::set_int(int32_t id, int32_t value) {
    if (id / 1000 != 1) {
        return TQ_E_INVALID_PARAMETER;
    }
    std::lock_guard lock(mutex_);
    ints_[id] = value;
    // Done under the mutex, so two concurrent writers cannot leave the map and the atomic with
    // different modes.
    if (id == TQ_INT_WORK_MODE) {
        work_mode_ = value;
    }
    return TQ_SUCCESS;
}

std::optional<float> settings_store::find_float(int32_t id) {
    std::lock_guard lock(mutex_);
    auto it = floats_.find(id);
    if (it == floats_.end()) {
        return std::nullopt;
    }
    return it->second;
}

// Hands out a pointer into the stored string, not a copy. Map nodes do not move, so adding or
// writing other ids leaves it usable.
int32_t settings_store::get_string(int32_t id, char** value) {
    if (value == nullptr || id / 1000 != 4) {
        return TQ_E_INVALID_PARAMETER;
    }
    std::lock_guard lock(mutex_);
    auto it = texts_.find(id);
    if (it == texts_.end()) {
        return TQ_E_NOT_SUPPORTED;
    }
    *value = it->second.has_value() ? it->second->data() : nullptr;
    return TQ_SUCCESS;
}

// Does no range check and returns no status, unlike set_int and set_bool, so checking the id is up
// to the caller.
void settings_store::set_string(int32_t id, std::string value) {
    std::lock_guard lock(mutex_);
    texts_[id] = std::move(value);
}

// Copies everything under one lock, so no setter can run between two of the reads. The constructor
// has entered every id used here, so operator[] finds them and adds nothing.
frame_settings settings_store::read_frame_settings() {
    std::lock_guard lock(mutex_);
    frame_settings s;
    s.depth = {ints_[TQ_INT_DEPTH_WIDTH], ints_[TQ_INT_DEPTH_HEIGHT], ints_[TQ_INT_DEPTH_DATA_TYPE],
               depth_channels_};
    s.amp = amp_;
    s.rgb = {ints_[TQ_INT_RGB_WIDTH], ints_[TQ_INT_RGB_HEIGHT], ints_[TQ_INT_RGB_DATA_TYPE],
             ints_[TQ_INT_RGB_CHANNELS]};
    s.enabled = (bools_[TQ_BOOL_ENABLE_DEPTH_STREAM] ? depth_bit : 0u) |
                (bools_[TQ_BOOL_ENABLE_AMP_STREAM] ? amp_bit : 0u) |
                (bools_[TQ_BOOL_ENABLE_RGB_STREAM] ? rgb_bit : 0u);
    s.algorithm_mode = ints_[TQ_INT_ALGORITHM_MODE];
    return s;
}

}  // namespace vcam
