/*
 * Spawns Xvfb as a child process, learns its display number over a pipe and stops it again on
 * destruction. The child's process id ties the two ends together: it stays positive only after a
 * successful spawn, and the destructor acts on nothing else. Window names come separately, by
 * parsing the text that xwininfo prints for a display.
 */
#include "x_server.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <filesystem>

extern char** environ;

namespace e2e {

namespace {

std::filesystem::path find_xvfb() {
    for (const char* dir : {"/usr/bin", "/usr/local/bin", "/bin"}) {
        const std::filesystem::path candidate = std::filesystem::path(dir) / "Xvfb";
        if (access(candidate.c_str(), X_OK) == 0) {
            return candidate;
        }
    }
    return {};
}

}  // namespace

virtual_x_server::virtual_x_server() {
    const auto binary = find_xvfb();
    if (binary.empty()) {
        return;
    }
    int ends[2];
    // Close-on-exec keeps both original ends out of the server; the duplicate made as descriptor 3
    // does not inherit the flag and survives.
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
    // With the parent's copy of the write end gone, a server that dies early gives end of file
    // instead of a full poll timeout.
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
    // The 10 s limit applies to each byte. Timeout, end of file, error or newline ends the loop,
    // so "99\n" gives ":99".
    while (poll(&ready, 1, 10000) == 1 && read(ends[0], &c, 1) == 1 && c != '\n') {
        number.push_back(c);
    }
    close(ends[0]);
    // Without a number the display stays empty, but the process id is kept so the destructor still
    // ends the child.
    if (!number.empty()) {
        display_ = ":" + number;
    }
}

virtual_x_server::~virtual_x_server() {
    if (pid_ > 0) {
        kill(pid_, SIGTERM);
        int status = 0;
        // Reaps the child, blocking until it has exited, so no zombie remains.
        waitpid(pid_, &status, 0);
    }
}

bool virtual_x_server::available() {
    return !find_xvfb().empty();
}

bool can_list_windows() {
    return access("/usr/bin/xwininfo", X_OK) == 0;
}

std::set<std::string> window_names(const std::string& display) {
    std::set<std::string> names;
    const std::string command = "xwininfo -display " + display + " -root -tree 2>/dev/null";
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) {
        return names;
    }
    // A window's line: its id, then its name in quotes and a colon
    // (   0x200007 "depth": ("depth" "depth")  640x480+0+0  +0+0).
    std::array<char, 4096> chunk{};
    while (std::fgets(chunk.data(), chunk.size(), pipe) != nullptr) {
        const std::string line = chunk.data();
        const auto open = line.find(" \"");
        // In the sample line open is 11 and close 18, so the name is 18 - 11 - 2 = 5 characters
        // from index 13. Without an opening quote, npos carries over and the line is skipped.
        const auto close = open == std::string::npos ? open : line.find("\":", open + 2);
        if (close != std::string::npos) {
            names.insert(line.substr(open + 2, close - open - 2));
        }
    }
    pclose(pipe);
    return names;
}

}  // namespace e2e
