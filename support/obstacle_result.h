// The one way to read an obstacle result record, shared by every program that
// prints one. What a program prints differs; what it may read does not.
#pragma once

#include <TqCameraApi.h>

#include <cstdint>
#include <string_view>

// At most this many entries of each array are read.
inline constexpr uint32_t max_obstacle_entries = 10;

enum class obstacle_reading {
    no_record,          // null record: nothing to print
    state_not_success,  // `state` is not 0: no other field may be read
    valid,              // the rest of the record may be read
};

obstacle_reading read_obstacle_state(const TqObstacleOutput* output);

// Entries to visit in an array of `count` entries: 0 for a null array (whatever
// the count), else the count when below 10, else 10. The count is unsigned, so
// one with its top bit set reads as 10.
uint32_t obstacle_entries_to_read(const void* array, uint32_t count);

// The box's type name up to its NUL, never past the 1540 bytes it has in the
// entry. type_name_len is not used as a bound: it is printed as stored.
std::string_view obstacle_type_name(const TqObstacleBox& box);
