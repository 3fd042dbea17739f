#include "trigger_thread.h"

#include <TqCameraApi.h>

#include <chrono>

#include "console.h"
#include "pacing.h"

// Runs on its own thread; shares last_key (atomic) with the main thread, which
// stores 'q' to end it, and the handle, which does not change while it runs.
void trigger_thread(uint64_t handle) {
    using namespace std::chrono_literals;
    do {
        // A failed trigger slows the pace instead of flooding the camera.
        const int32_t result = DcSetCmd(handle, TQ_CMD_SOFT_TRIGGER);
        pause_for(result == 0 ? 100ms : 300ms);
    } while (last_key.load() != 'q');
}
