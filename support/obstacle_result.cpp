/*
 * Decides how much of an obstacle record a caller may read, from the record's state down to one
 * entry's name.
 */
#include "obstacle_result.h"

#include "device_info.h"

obstacle_reading read_obstacle_state(const TqObstacleOutput* output) {
    if (output == nullptr) {
        return obstacle_reading::no_record;
    }
    return output->state == 0 ? obstacle_reading::valid : obstacle_reading::state_not_success;
}

uint32_t obstacle_entries_to_read(const void* array, uint32_t count) {
    if (array == nullptr) {
        return 0;
    }
    // A count of 12 gives 10, while 3 stays 3.
    return count < max_obstacle_entries ? count : max_obstacle_entries;
}

std::string_view obstacle_type_name(const TqObstacleBox& box) {
    return field_text(box.type_name);
}
