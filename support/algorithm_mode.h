// Steps that the on-camera algorithm programs share.
#pragma once

#include <cstdint>

#include "check_result.h"

// Reads TQ_STRING_ALGORITHM_VERSION and TQ_STRING_ALGORITHM_PARAMS, each through
// check_result, and prints " current algor version:" / " current algor json
// param:" with the text, stream style, for each text the library gave. False
// when the program must return -1.
[[nodiscard]] bool print_algorithm_texts(uint64_t handle, fatal_key key);

// Depth, amplitude and RGB streams off, in that order, each through
// check_result: only the algorithm's output is read. False when the program
// must return -1.
[[nodiscard]] bool switch_image_streams_off(uint64_t handle, fatal_key key);
