// frame_poll with real windows on a virtual X server, and with a display that
// cannot be reached: it must show its windows in the first case and run
// headless in the second, quietly and without aborting in both. Told to run
// offscreen, it opens no window even where a display is there.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <set>
#include <string>

#include "harness.h"
#include "x_server.h"

namespace {

using namespace std::chrono_literals;

const char* const scenario = R"({
  "cameras": [ { "fps": 30, "frames": [ {}, {}, {}, {}, {}, {} ], "then": "none" } ]
})";

// Which of the views' windows ("depth", "amp", "rgb") are on `display`, in
// that order.
std::string view_windows_on(const std::string& display) {
    const std::set<std::string> names = e2e::window_names(display);
    std::string found;
    for (const char* name : {"depth", "amp", "rgb"}) {
        if (names.count(name) != 0) {
            found += found.empty() ? name : std::string(" ") + name;
        }
    }
    return found;
}

// Whether the process has loaded one of the window toolkit's platform plugins,
// which happens when its first window is made.
bool window_toolkit_started(pid_t pid) {
    std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
    std::string line;
    while (std::getline(maps, line)) {
        if (line.find("/platforms/libq") != std::string::npos) {
            return true;
        }
    }
    return false;
}

TEST(frame_poll_display, shows_real_windows_under_a_virtual_x_server) {
#if defined(__SANITIZE_THREAD__)
    // Under a real X server glib, xcb and Qt race inside their own threads
    // (uninstrumented, ordered in ways TSan cannot see); the plain and ASan
    // builds check the windows.
    GTEST_SKIP() << "no real X server under ThreadSanitizer";
#endif
    if (!e2e::virtual_x_server::available()) {
        GTEST_SKIP() << "Xvfb is not installed";
    }
    e2e::virtual_x_server server;
    ASSERT_FALSE(server.display().empty()) << "Xvfb did not start";

    e2e::run_options options;
    options.headless = false;
    options.env["DISPLAY"] = server.display();
    e2e::program_session session("frame_poll", scenario, options);
    ASSERT_TRUE(session.wait_for_output("rgb_frame_id:", 20s, 6)) << session.output_so_far();
    EXPECT_TRUE(window_toolkit_started(session.pid()));
    if (e2e::can_list_windows()) {
        EXPECT_EQ(view_windows_on(server.display()), "depth amp rgb");
    }
    session.send("q");
    const e2e::run_result result = session.finish(30s);

    EXPECT_FALSE(result.timed_out);
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_EQ(result.err, "");
    EXPECT_TRUE(e2e::has_ordered_calls(result.calls, {"DcStopStream", "DcCloseDevice"}));
}

// Environments where nobody can see a window. None is opened: the window
// toolkit never even starts, and the program runs quietly to its end.
struct headless_case {
    const char* name;
    const char* display;
    const char* platform;  // QT_QPA_PLATFORM as the user set it, or null
};

void PrintTo(const headless_case& c, std::ostream* out) {
    *out << c.name;
}

class frame_poll_headless : public testing::TestWithParam<headless_case> {};

TEST_P(frame_poll_headless, opens_no_window_and_ends_quietly) {
    e2e::run_options options;
    options.headless = false;
    options.env["DISPLAY"] = GetParam().display;
    if (GetParam().platform != nullptr) {
        options.env["QT_QPA_PLATFORM"] = GetParam().platform;
    }
    e2e::program_session session("frame_poll", scenario, options);
    ASSERT_TRUE(session.wait_for_output("rgb_frame_id:", 20s, 6)) << session.output_so_far();
    EXPECT_FALSE(window_toolkit_started(session.pid()));
    session.send("q");
    const e2e::run_result result = session.finish(30s);

    EXPECT_FALSE(result.timed_out);
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_EQ(result.err, "");
}

INSTANTIATE_TEST_SUITE_P(
    environments, frame_poll_headless,
    testing::Values(headless_case{"told_to_run_offscreen", ":987", "offscreen"},
                    // No server listens there; found out before any window call.
                    headless_case{"display_is_dead", ":987", nullptr},
                    headless_case{"no_display", "", nullptr}),
    [](const testing::TestParamInfo<headless_case>& info) { return std::string(info.param.name); });

}  // namespace
