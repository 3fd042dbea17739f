// The tools' GET /metrics page and GET /healthz answer, made from their
// cameras' counters and, while one runs, their recording's figures. Called by
// the thread that serves them; everything read is atomic or a copy.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "camera_metrics.h"

// What the recording has written so far.
struct recording_figures {
    bool recording = false;   // a recording runs
    uint64_t piece = 0;       // the piece being written (0: a single file, or none)
    uint64_t file_bytes = 0;  // written into files since the tool started: only goes up
    uint64_t pieces_deleted = 0;
    uint64_t queue_bytes = 0;  // frames waiting to be written
    uint64_t queue_capacity_bytes = 0;
};

// The page in the Prometheus text format; `tool` is the "tool" label
// ("camera_recorder", "camera_viewer").
std::string metrics_page(const char* tool, const std::vector<const camera_metrics*>& cameras,
                         const recording_figures& recording, int64_t now_ns);

struct health_answer {
    bool healthy = true;  // 200; otherwise 503
    std::string text;     // one line per camera
};
// Healthy while every camera delivers (camera_metrics::delivering).
health_answer health_check(const std::vector<const camera_metrics*>& cameras, int64_t now_ns);
