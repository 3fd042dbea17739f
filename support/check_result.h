// The one rule applied to library results.
#pragma once

#include <cstdint>

// 0: go on silently. Above 0: "WARNING %s\n" and go on. TQ_E_RECONNECTING:
// "device reconnecting\n" and go on. Any other negative code: "%s. press any
// key to exit!\n", wait for one key (stored in last_key, so every loop that
// polls it sees a 'q' typed here), close `handle` (result ignored) and return
// false: the caller must then return -1 at once. All printf style.
[[nodiscard]] bool check_result(int32_t result, uint64_t handle);

// The same rule for a program that never waits for a key: its fatal branch
// closes `handle` and returns false at once.
[[nodiscard]] bool check_result_without_waiting(int32_t result, uint64_t handle);

// The library's text for a result code, never null.
const char* error_text(int32_t result);

// True for the results of TQ_CMD_GET_NEW_FRAME that mean a frame is ready:
// 0, TQ_E_FRAME_ID_NOT_MATCH and TQ_E_MULTI_MACHINE_SIGNAL.
bool frame_ready(int32_t result);
