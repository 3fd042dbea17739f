// frame_poll with real windows on a virtual X server, and with a display that
// cannot be reached: it must show its windows in the first case and run
// headless in the second, quietly and without aborting in both. Told to run
// offscreen, it opens no window even where a display is there.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "harness.h"

extern char** environ;

namespace {

using namespace std::chrono_literals;

const char* const scenario = R"({
  "cameras": [ { "fps": 30, "frames": [ {}, {}, {}, {}, {}, {} ], "then": "none" } ]
})";

// A virtual X server for the length of a test. It picks a free display number
// itself and tells it through a pipe (-displayfd), so tests running side by
// side never collide.
class virtual_x_server {
  public:
    virtual_x_server() {
        const auto binary = find_xvfb();
        if (binary.empty()) {
            return;
        }
        int ends[2];
        if (pipe2(ends, O_CLOEXEC) != 0) {
            return;
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, ends[1], 3);
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
        std::string path = binary.string();
        char display_fd[] = "-displayfd";
        char fd_number[] = "3";
        char screen[] = "-screen";
        char screen_number[] = "0";
        char geometry[] = "1280x1024x24";
        char no_tcp[] = "-nolisten";
        char tcp[] = "tcp";
        char* argv[] = {path.data(), display_fd, fd_number, screen, screen_number,
                        geometry,    no_tcp,     tcp,       nullptr};
        const int spawned = posix_spawn(&pid_, path.c_str(), &actions, nullptr, argv, environ);
        posix_spawn_file_actions_destroy(&actions);
        close(ends[1]);
        if (spawned != 0) {
            pid_ = -1;
            close(ends[0]);
            return;
        }
        // The server writes its display number once it accepts clients.
        std::string number;
        char c = 0;
        pollfd ready{ends[0], POLLIN, 0};
        while (poll(&ready, 1, 10000) == 1 && read(ends[0], &c, 1) == 1 && c != '\n') {
            number.push_back(c);
        }
        close(ends[0]);
        if (!number.empty()) {
            display_ = ":" + number;
        }
    }
    ~virtual_x_server() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            int status = 0;
            waitpid(pid_, &status, 0);
        }
    }
    virtual_x_server(const virtual_x_server&) = delete;
    virtual_x_server& operator=(const virtual_x_server&) = delete;

    static std::filesystem::path find_xvfb() {
        for (const char* dir : {"/usr/bin", "/usr/local/bin", "/bin"}) {
            const std::filesystem::path candidate = std::filesystem::path(dir) / "Xvfb";
            if (access(candidate.c_str(), X_OK) == 0) {
                return candidate;
            }
        }
        return {};
    }

    // ":N", or empty when the server could not be started.
    const std::string& display() const { return display_; }

  private:
    pid_t pid_ = -1;
    std::string display_;
};

// The names of the top-level windows on `display` that are among the views'
// ("depth", "amp", "rgb"), as xwininfo lists them; empty without xwininfo.
std::string view_windows_on(const std::string& display) {
    const std::string command = "xwininfo -display " + display + " -root -tree 2>/dev/null";
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) {
        return {};
    }
    std::string listing;
    std::array<char, 4096> chunk{};
    while (std::fgets(chunk.data(), chunk.size(), pipe) != nullptr) {
        listing += chunk.data();
    }
    pclose(pipe);
    std::string found;
    for (const char* name : {"depth", "amp", "rgb"}) {
        if (listing.find("\"" + std::string(name) + "\":") != std::string::npos) {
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

bool has_xwininfo() {
    return access("/usr/bin/xwininfo", X_OK) == 0;
}

TEST(frame_poll_display, shows_real_windows_under_a_virtual_x_server) {
#if defined(__SANITIZE_THREAD__)
    // Under a real X server glib, xcb and Qt race inside their own threads
    // (uninstrumented, ordered in ways TSan cannot see); the plain and ASan
    // builds check the windows.
    GTEST_SKIP() << "no real X server under ThreadSanitizer";
#endif
    if (virtual_x_server::find_xvfb().empty()) {
        GTEST_SKIP() << "Xvfb is not installed";
    }
    virtual_x_server server;
    ASSERT_FALSE(server.display().empty()) << "Xvfb did not start";

    e2e::run_options options;
    options.headless = false;
    options.env["DISPLAY"] = server.display();
    e2e::program_session session("frame_poll", scenario, options);
    ASSERT_TRUE(session.wait_for_output("rgb_frame_id:", 20s, 6)) << session.output_so_far();
    EXPECT_TRUE(window_toolkit_started(session.pid()));
    if (has_xwininfo()) {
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
