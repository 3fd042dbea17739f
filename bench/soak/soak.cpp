// Soak runs: a program streams for a long time against virtual cameras that
// drop their connection and hand out bad frames every few seconds. A run
// passes when the program's memory stays flat, it prints no error line beyond
// the faults injected, and every camera it opened is stopped and closed at
// the end.
//
//   soak [--seconds N] [--cameras N] [--program multi_camera_monitor|frame_poll]
//
// Without arguments both programs run for 10 minutes each, the monitor with 8
// cameras; CTest runs a short version (label bench).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "harness.h"

namespace {

using namespace std::chrono_literals;
using clock_type = std::chrono::steady_clock;

constexpr int frames_per_second = 30;
// A reconnect every 5 seconds of frames, each 1 second long.
constexpr int frames_between_reconnects = 150;
constexpr int disconnect_ms = 1000;
// One bad frame of each kind per 100 frames.
constexpr int frames_per_script = 100;

struct soak_program {
    const char* name;
    int cameras;
    // The bad frames injected into each camera's script of frames_per_script.
    std::vector<std::string> bad_frames;
    // Texts of the lines the injected faults make the program print, each
    // counted; any other error in the output fails the run.
    std::vector<std::string> fault_lines;
    // Start of every line the program prints while it runs normally, for a
    // program whose lines never interleave (empty: not checked line by line).
    std::vector<std::string> normal_lines;
    const char* prompt;  // printed once it reads keys
};

soak_program multi_camera_monitor_soak(int cameras) {
    return {"multi_camera_monitor",
            cameras,
            // A failed frame request and a frame without image data: both are
            // skipped silently.
            {R"({"command_result": -1})", R"({"streams": []})"},
            {},
            // Workers, status callbacks and the main thread write without a
            // lock: their lines may interleave.
            {},
            "**********press 'q' to exit"};
}

soak_program frame_poll_soak() {
    return {"frame_poll",
            1,
            {R"({"state": -3})", R"({"null": true})", R"({"command_result": -5})"},
            {"new frame not correct\n", "new frame not correct, frame ptr is null\n",
             "device reconnecting\n"},
            {"depth_sensor_time:", "depth_frame_id:", "amp_sensor_time:", "amp_frame_id:",
             "rgb_sensor_time:", "rgb_frame_id:", "call api version:", "DcGetDeviceList success",
             "device_info",
             "id: ", "ip: ", "sn: ", "firmware_ver:", "test_depth:", "**********press 'q' to exit"},
            "**********press 'q' to exit"};
}

std::string scenario_json(const soak_program& program, int seconds) {
    // Reconnects for the whole run (and the start-up before it), every camera.
    const int frames_in_run = (seconds + 5 * program.cameras + 30) * frames_per_second;
    std::ostringstream json;
    json << "{\"cameras\": [";
    for (int camera = 0; camera < program.cameras; ++camera) {
        json << (camera == 0 ? "" : ", ") << "{\"id\": \"SOAK-" << camera + 1
             << "\", \"ip\": \"192.168.100." << 81 + camera << "\", \"fps\": " << frames_per_second
             << ", \"frames\": [";
        const int good = frames_per_script - static_cast<int>(program.bad_frames.size());
        for (int i = 0; i < good; ++i) {
            json << "{}, ";
        }
        for (size_t i = 0; i < program.bad_frames.size(); ++i) {
            json << (i == 0 ? "" : ", ") << program.bad_frames[i];
        }
        json << "], \"then\": \"repeat\", \"events\": [";
        for (int after = frames_between_reconnects; after < frames_in_run;
             after += frames_between_reconnects) {
            json << (after == frames_between_reconnects ? "" : ", ")
                 << "{\"after_frames\": " << after << ", \"disconnect_ms\": " << disconnect_ms
                 << "}";
        }
        json << "]}";
    }
    json << "]}";
    return json.str();
}

// Resident memory of a process in KiB, 0 once it is gone.
long resident_kib(int pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) == 0) {
            return std::atol(line.c_str() + 6);
        }
    }
    return 0;
}

long median(std::vector<long> values) {
    if (values.empty()) {
        return 0;
    }
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

int occurrences(std::string_view text, std::string_view part) {
    int count = 0;
    for (auto at = text.find(part); at != std::string_view::npos;
         at = text.find(part, at + part.size())) {
        ++count;
    }
    return count;
}

bool starts_with_any(std::string_view line, const std::vector<std::string>& starts) {
    return std::any_of(starts.begin(), starts.end(),
                       [&](const std::string& start) { return line.rfind(start, 0) == 0; });
}

// One soak run; prints its figures and returns whether it passed.
bool run_soak(const soak_program& program, int seconds) {
    std::printf("== soak %s: %d camera(s), %d s after start-up\n", program.name, program.cameras,
                seconds);
    std::fflush(stdout);
    // The library's strict checks stay on: a buffer kept too long crashes.
    e2e::program_session session(program.name, scenario_json(program, seconds));
    if (!session.wait_for_output(program.prompt, std::chrono::seconds(30 + 10 * program.cameras))) {
        std::printf("FAIL: %s never reached its prompt\n", program.name);
        return false;
    }

    // Resident memory every second; the first fifth of the run is warm-up
    // (windows, buffers and queues reach their working size).
    std::vector<long> samples;
    const auto start = clock_type::now();
    const auto end = start + std::chrono::seconds(seconds);
    while (clock_type::now() < end) {
        std::this_thread::sleep_for(1s);
        const long rss = resident_kib(session.pid());
        if (rss == 0) {
            break;
        }
        samples.push_back(rss);
    }
    session.send("q");
    const e2e::run_result result = session.finish(std::chrono::seconds(60));

    bool passed = true;
    auto fail = [&](const std::string& why) {
        std::printf("FAIL: %s\n", why.c_str());
        passed = false;
    };
    if (result.timed_out || result.exit_code != 0) {
        fail("ended with " + std::to_string(result.exit_code) +
             (result.timed_out ? " after the deadline" : ""));
    }
    if (samples.size() < 5) {
        fail("the program ended early");
    }

    // Memory: the median of the second fifth against the median of the last.
    const size_t fifth = std::max<size_t>(samples.size() / 5, 1);
    const long warm =
        median({samples.begin() + static_cast<long>(std::min(fifth, samples.size())),
                samples.begin() + static_cast<long>(std::min(2 * fifth, samples.size()))});
    const long last =
        median({samples.end() - static_cast<long>(std::min(fifth, samples.size())), samples.end()});
    const long peak = samples.empty() ? 0 : *std::max_element(samples.begin(), samples.end());
    const long allowed = std::max(warm / 20, 8L * 1024);  // 5 %, at least 8 MiB
    std::printf("memory (RSS): start %ld KiB, end %ld KiB, peak %ld KiB, %zu samples\n", warm, last,
                peak, samples.size());
    if (last - warm > allowed) {
        fail("memory grew by " + std::to_string(last - warm) + " KiB");
    }

    // Faults injected: reconnect periods and bad frames, as the library saw them.
    const int requests = e2e::count_calls(result.calls, "DcSetCmd ");
    int reconnect_results = 0;
    for (const std::string& call : result.calls) {
        if (call.rfind("DcSetCmd ", 0) == 0 && call.size() > 5 &&
            call.compare(call.size() - 5, 5, "-> -5") == 0) {
            ++reconnect_results;
        }
    }
    const int scripts_served = requests / frames_per_script + 1;
    const int bad_frames = scripts_served * static_cast<int>(program.bad_frames.size());
    std::printf("frame requests %d, reconnecting results %d, bad frames about %d\n", requests,
                reconnect_results, bad_frames);
    if (reconnect_results == 0) {
        fail("no reconnect was injected");
    }

    // Error lines: only those of the injected faults, and not more of them.
    for (const std::string& fault_line : program.fault_lines) {
        const int printed = occurrences(result.out, fault_line);
        std::printf("  \"%.*s\": %d\n", static_cast<int>(fault_line.size()) - 1, fault_line.c_str(),
                    printed);
        if (printed == 0) {
            fail("the fault behind \"" + fault_line + "\" was never seen");
        }
        const int bound =
            fault_line == "device reconnecting\n" ? reconnect_results : scripts_served;
        if (printed > bound) {
            fail("more \"" + fault_line + "\" lines than faults injected");
        }
    }
    // Lines of different threads may interleave, so errors are found by the
    // words they carry, once the injected faults' lines are taken out.
    std::string rest = result.out;
    for (const std::string& fault_line : program.fault_lines) {
        for (auto at = rest.find(fault_line); at != std::string::npos; at = rest.find(fault_line)) {
            rest.erase(at, fault_line.size());
        }
    }
    for (const char* word : {"WARNING", "press any key", "failed", "error", "not correct",
                             "reconnecting", "Unknown", "null"}) {
        if (const int found = occurrences(rest, word); found > 0) {
            fail(std::to_string(found) + " unexpected \"" + word + "\" in the output");
        }
    }
    // A program whose output comes from one thread is also checked line by line.
    int unexpected = 0;
    for (const std::string& line : e2e::lines_of(rest)) {
        if (!program.normal_lines.empty() && !line.empty() &&
            !starts_with_any(line, program.normal_lines)) {
            if (++unexpected <= 5) {
                std::printf("  unexpected line: %s\n", line.c_str());
            }
        }
    }
    if (unexpected > 0) {
        fail(std::to_string(unexpected) + " unexpected output lines");
    }
    if (!result.err.empty()) {
        fail("standard error: " + result.err.substr(0, 500));
    }

    // Every camera stopped and closed.
    for (int camera = 0; camera < program.cameras; ++camera) {
        const std::string handle = std::to_string(4097 + camera);
        if (!e2e::has_ordered_calls(result.calls,
                                    {"DcStopStream " + handle, "DcCloseDevice " + handle})) {
            fail("camera " + handle + " was not stopped and closed");
        }
    }
    std::printf("== soak %s %s\n", program.name, passed ? "passed" : "FAILED");
    std::fflush(stdout);
    return passed;
}

}  // namespace

int main(int argc, char** argv) {
    int seconds = 600;
    int cameras = 8;
    std::string only;
    for (int i = 1; i < argc; ++i) {
        const std::string_view argument = argv[i];
        if (argument == "--seconds" && i + 1 < argc) {
            seconds = std::atoi(argv[++i]);
        } else if (argument == "--cameras" && i + 1 < argc) {
            cameras = std::clamp(std::atoi(argv[++i]), 1, 8);
        } else if (argument == "--program" && i + 1 < argc) {
            only = argv[++i];
        } else {
            std::fprintf(stderr,
                         "usage: soak [--seconds N] [--cameras N] [--program "
                         "multi_camera_monitor|frame_poll]\n");
            return 2;
        }
    }
    bool passed = true;
    for (const soak_program& program : {multi_camera_monitor_soak(cameras), frame_poll_soak()}) {
        if (only.empty() || only == program.name) {
            passed = run_soak(program, seconds) && passed;
        }
    }
    return passed ? 0 : 1;
}
