// The synthetic scene as a frame source (scene_source.cpp): frames drawn from
// the scene model with the scenario's fills and results applied, and IMU
// samples generated at the scenario's IMU rate.
#pragma once

#include "frame_source.h"
#include "scenario.h"
#include "strict.h"

#include <cstdint>
#include <memory>

namespace vcam {

// The scene of camera `script.index` for a session opened at `opened_at`,
// into pages of `pool`.
std::unique_ptr<frame_source> make_scene_source(const camera_script& script, uint64_t handle,
                                                page_pool& pool,
                                                steady_clock::time_point opened_at);

}  // namespace vcam
