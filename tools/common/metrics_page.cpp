/*
 * Turns the cameras' counters and the recording's figures into one text page, and the delivery
 * rule into a health verdict. The page is built family by family: family() sets the name that the
 * following sample() calls write, so each loop over the cameras has to come right after its own
 * family() call. Ages and delivery are judged against the `now_ns` the caller passes in, not
 * against a clock read here. The counters are read one after another while other threads may be
 * raising them, so a page is no snapshot of a single instant.
 */
#include "metrics_page.h"

#include <cstdio>

#include "metrics_text.h"

namespace {

// Label names are string views and must outlive the labels, which the literals here do; the values
// are owned strings.
metric_labels camera_labels(const camera_metrics& camera) {
    return {{"camera", std::to_string(camera.list_index())}, {"ip", camera.ip()}};
}

// One sample per camera and stream of `read`.
template <typename Read>
void per_stream(metrics_text& page, const std::vector<const camera_metrics*>& cameras,
                bool with_imu, Read read) {
    // Cameras are the outer loop and streams the inner one, all inside the current family: two
    // cameras and five streams give ten samples. Streams that never carried anything are written
    // too, with the value 0.
    for (const camera_metrics* camera : cameras) {
        for (int s = 0; s < metric_stream_count; ++s) {
            const auto stream = static_cast<metric_stream>(s);
            if (stream == metric_stream::imu && !with_imu) {
                continue;
            }
            metric_labels labels = camera_labels(*camera);
            labels.emplace_back("stream", metric_stream_name(stream));
            page.sample(labels, read(*camera, stream));
        }
    }
}

}  // namespace

std::string metrics_page(const char* tool, const std::vector<const camera_metrics*>& cameras,
                         const recording_figures& recording, int64_t now_ns) {
    using kind = metrics_text::kind;
    metrics_text page;
    page.family("camera_frames_delivered_total", kind::counter,
                "Frames the camera library delivered, per stream they carried (imu: samples).");
    per_stream(page, cameras, true,
               [](const camera_metrics& c, metric_stream s) { return c.delivered(s); });
    page.family("camera_frames_dropped_total", kind::counter,
                "Frames (imu: samples) the recording's queue had no room for.");
    per_stream(page, cameras, true,
               [](const camera_metrics& c, metric_stream s) { return c.dropped(s); });
    page.family("recording_stream_bytes_total", kind::counter,
                "Bytes of a stream's data (pixels, point records, IMU samples) written into "
                "recordings, before compression.");
    per_stream(page, cameras, true,
               [](const camera_metrics& c, metric_stream s) { return c.written_bytes(s); });
    page.family("camera_status_events_total", kind::counter,
                "Status events the camera library reported.");
    for (const camera_metrics* camera : cameras) {
        page.sample(camera_labels(*camera), camera->status_events());
    }
    page.family("camera_last_status", kind::gauge, "The last status event's code (-1: none yet).");
    for (const camera_metrics* camera : cameras) {
        // The braces widen the int32_t to int64_t: sample() has overloads for uint64_t, int64_t
        // and double, and a plain int32_t would fit all three equally well and not compile. The
        // signed one also keeps the -1.
        page.sample(camera_labels(*camera), int64_t{camera->last_status()});
    }
    page.family("camera_seconds_since_last_frame", kind::gauge,
                "Seconds since the camera last delivered (since the start before its first).");
    for (const camera_metrics* camera : cameras) {
        page.sample(camera_labels(*camera), camera->seconds_since_delivery(now_ns));
    }
    page.family("camera_delivering", kind::gauge,
                "1 while the camera delivers, 0 once its last frame is older than a few of "
                "its frame intervals (what /healthz answers).");
    for (const camera_metrics* camera : cameras) {
        // A bool has the same overload problem, hence the explicit int64_t 1 or 0.
        page.sample(camera_labels(*camera), int64_t{camera->delivering(now_ns) ? 1 : 0});
    }

    // The recording's figures belong to the tool as a whole, so they carry this one label instead
    // of a camera's.
    const metric_labels tool_label = {{"tool", tool}};
    page.family("recording_active", kind::gauge, "1 while a recording runs.");
    page.sample(tool_label, int64_t{recording.recording ? 1 : 0});
    page.family("recording_piece", kind::gauge,
                "The number of the piece being written (0: one file, or none).");
    page.sample(tool_label, recording.piece);
    page.family("recording_file_bytes_total", kind::counter,
                "Bytes written into recording files (deleted pieces included).");
    page.sample(tool_label, recording.file_bytes);
    page.family("recording_pieces_deleted_total", kind::counter,
                "Pieces the black box deleted to stay within its size or free space.");
    page.sample(tool_label, recording.pieces_deleted);
    page.family("recording_queue_bytes", kind::gauge, "Bytes of frames waiting to be written.");
    page.sample(tool_label, recording.queue_bytes);
    page.family("recording_queue_capacity_bytes", kind::gauge,
                "What the queue holds at most; frames beyond it are dropped.");
    page.sample(tool_label, recording.queue_capacity_bytes);
    return page.text();
}

health_answer health_check(const std::vector<const camera_metrics*>& cameras, int64_t now_ns) {
    health_answer answer;
    for (const camera_metrics* camera : cameras) {
        // Asked once and kept, so that the verdict and the word in the text agree even if a frame
        // arrives in between.
        const bool delivering = camera->delivering(now_ns);
        // Starts out true and can only turn false: one stalled camera makes the whole answer
        // unhealthy, but the loop goes on so that the text lists the others as well.
        answer.healthy = answer.healthy && delivering;
        // snprintf cuts a longer line to 159 characters and a terminator; such a line would lose
        // its line feed.
        char line[160];
        std::snprintf(line, sizeof line, "camera %d (%s): %s, last frame %.3f s ago\n",
                      camera->list_index(), camera->ip().c_str(),
                      delivering ? "delivering" : "stopped delivering",
                      camera->seconds_since_delivery(now_ns));
        answer.text += line;
    }
    // With no camera the loop leaves `healthy` at its initial true, so this case has to be set by
    // hand.
    if (cameras.empty()) {
        answer.healthy = false;
        answer.text = "no camera\n";
    }
    return answer;
}
