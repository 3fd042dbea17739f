// A recording made by camera_recorder (MCAP) as the library's cameras: what a
// replay needs at the library's start (the device list, each recorded
// camera's device record and settings), read through the recording's reader
// (recording/camera_reader.h) and checked, and the replay's options from the
// environment. Runs once, on the thread that builds the library state.
#pragma once

#include "scenario.h"

#include <cstdint>
#include <string>
#include <vector>

namespace vcam {

struct replay_options {
    std::string path;
    double rate = 1.0;  // 0: unpaced, a frame at every request; otherwise time scaled by it
    bool loop = true;   // at the end: start again (ids and times go on) or stop
};

// One recorded camera: what its frame source (replay_source.h) reads.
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

// The options VCAM_REPLAY_RATE and VCAM_REPLAY_LOOP give (path left empty).
// A value that is not a number is reported and the default kept.
replay_options replay_environment();

}  // namespace vcam
