// Replays: the cameras of a recording made by camera_recorder (MCAP) served
// through the camera interface. load_replay() reads what the library needs at
// its start (device list, device records, settings) and checks the file;
// each opened camera then reads its own frames, IMU samples and status
// events from the file, chunk by chunk, as a frame source.
#pragma once

#include "frame_source.h"
#include "scenario.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace vcam {

struct replay_options {
    std::string path;
    double rate = 1.0;  // 0: unpaced, a frame at every request; otherwise time scaled by it
    bool loop = true;   // at the end: start again (ids and times go on) or stop
};

// One recorded camera.
struct replay_track {
    replay_options options;
    int list_index = 0;  // the <i> of its topics
    int32_t recorded_algorithm_mode = 0;
};

// The recording's cameras as camera scripts (texts, handles, settings and the
// track), in list order; only the recorded cameras are listed. False with a
// one-line reason naming the file.
bool load_replay(const replay_options& options, std::vector<camera_script>& cameras,
                 std::string& error);

// The frames of `script.replay`, into pages of `pool`.
std::unique_ptr<frame_source> make_replay_source(const camera_script& script, uint64_t handle,
                                                 page_pool& pool);

// The options VCAM_REPLAY_RATE and VCAM_REPLAY_LOOP give (path left empty).
// A value that is not a number is reported and the default kept.
replay_options replay_environment();

}  // namespace vcam
