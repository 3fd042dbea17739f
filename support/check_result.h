// The one rule applied to library results.
#pragma once

#include <cstdint>

// What the fatal branch does with the key it waits for.
enum class fatal_key {
    stored,     // read one character and store it in last_key
    discarded,  // read one character and drop it
    none,       // do not wait for a key at all
};

// 0: go on silently. Above 0: "WARNING %s\n" and go on. TQ_E_RECONNECTING:
// "device reconnecting\n" and go on. Any other negative code: "%s. press any key
// to exit!\n", wait for a key as `key` says, close `handle` (result ignored) and
// return false: the caller must then return -1 at once. All printf style.
[[nodiscard]] bool check_result(int32_t result, uint64_t handle, fatal_key key = fatal_key::stored);

// Waits for a key as `key` says (see fatal_key).
void wait_for_key(fatal_key key);

// The library's text for a result code, never null.
const char* error_text(int32_t result);

// True for the results of TQ_CMD_GET_NEW_FRAME that mean a frame is ready:
// 0, TQ_E_FRAME_ID_NOT_MATCH and TQ_E_MULTI_MACHINE_SIGNAL.
bool frame_ready(int32_t result);
