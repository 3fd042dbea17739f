// A recording as a frame source (replay_source.cpp): each opened camera reads
// its own frames, IMU samples and recorded connection events from the file,
// chunk by chunk, through the recording's reader, and turns them into the
// frames, samples and status events the library hands out.
#pragma once

#include "frame_source.h"
#include "replay_cameras.h"
#include "scenario.h"
#include "strict.h"

#include <cstdint>
#include <memory>

namespace vcam {

// The frames of `script.replay`, into pages of `pool`.
std::unique_ptr<frame_source> make_replay_source(const camera_script& script, uint64_t handle,
                                                 page_pool& pool);

}  // namespace vcam
