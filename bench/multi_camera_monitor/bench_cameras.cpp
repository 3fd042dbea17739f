/*
 * Writes the JSON scenario that sets up the virtual cameras; the addresses and stream setup
 * returned here must agree with that text, so change them together.
 */
#include "bench_cameras.h"

#include <unistd.h>
#include <cstdlib>
#include <fstream>

std::string bench_camera_ip(int index) {
    return "10.1.0." + std::to_string(index + 1);
}

stream_setup bench_stream_setup() {
    stream_setup setup;
    setup.depth_width = 640;
    setup.depth_height = 480;
    setup.depth_type = 2;
    setup.rgb_width = 640;
    setup.rgb_height = 480;
    setup.rgb_channels = 3;
    setup.rgb_type = 0;
    return setup;
}

std::string use_bench_cameras(int count, int fps) {
    std::string json = "{ \"cameras\": [";
    for (int i = 0; i < count; ++i) {
        json += std::string(i == 0 ? "" : ",") + "\n  { \"id\": \"BENCH-" + std::to_string(i + 1) +
                "\", \"ip\": \"" + bench_camera_ip(i) + "\", \"fps\": " + std::to_string(fps) +
                ", \"depth\": {\"width\": 640, \"height\": 480, \"type\": 2, \"channels\": 1}"
                ", \"rgb\": {\"width\": 640, \"height\": 480, \"type\": 0, \"channels\": 3}"
                ", \"settings\": {\"3003\": false} }";
    }
    json += "\n] }\n";

    char path[] = "/tmp/multi_camera_monitor_bench_XXXXXX.json";
    // The 5 is the length of ".json"; mkstemps overwrites the X's before it, so path must be a
    // writable array.
    const int fd = mkstemps(path, 5);
    if (fd < 0) {
        return {};
    }
    close(fd);
    std::ofstream(path) << json;
    // Replaces any value inherited from the shell; the caller removes the file.
    setenv("VCAM_SCENARIO", path, 1);
    return path;
}
