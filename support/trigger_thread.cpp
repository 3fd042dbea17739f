#include "trigger_thread.h"

#include <TqCameraApi.h>

#include <chrono>

#include "console.h"
#include "pacing.h"
#include "stop_signals.h"

// Runs on its own thread; shares last_key (atomic) with the main thread, which
// stores 'q' to end it, and the handle, which does not change while it runs.
// A stop request ends it too: its pauses no longer wait then, and it must not
// flood the camera with triggers until the 'q' arrives.
void trigger_thread(uint64_t handle) {
    using namespace std::chrono_literals;
    do {
        // A failed trigger slows the pace instead of flooding the camera.
        const int32_t result = DcSetCmd(handle, TQ_CMD_SOFT_TRIGGER);
        pause_for(result == 0 ? 100ms : 300ms);
    } while (last_key.load() != 'q' && !stop_requested());
}
