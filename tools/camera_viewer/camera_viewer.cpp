// Serves every camera the library finds to a web browser. The cameras are
// opened through the camera interface (the virtual cameras, a replay, or the
// maker's library), each is fetched on a worker thread of its own, and one
// network thread serves the page and streams what the cameras deliver.
#include "camera_viewer.h"

#include <TqCameraApi.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "access_control.h"
#include "camera_feed.h"
#include "check_result.h"
#include "console.h"
#include "device_info.h"
#include "log_time.h"
#include "message_exchange.h"
#include "page_files.h"
#include "recording_control.h"
#include "stop_signals.h"
#include "viewer_options.h"
#include "web_server.h"

namespace {

constexpr int exit_failure = 1;
constexpr int exit_usage = 2;

// The page next to the program: <prefix>/bin/camera_viewer serves
// <prefix>/share/camera_viewer/web.
std::filesystem::path installed_web_root() {
    std::error_code ec;
    const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", ec);
    return program.parent_path().parent_path() / "share" / "camera_viewer" / "web";
}

// A private folder for snapshot files (mode 0700), removed at the end.
class scratch_folder {
  public:
    scratch_folder() {
        const char* tmp = std::getenv("TMPDIR");
        std::string pattern =
            std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/camera_viewer.XXXXXX";
        if (::mkdtemp(pattern.data()) != nullptr) {
            path_ = pattern;
        }
    }
    ~scratch_folder() {
        std::error_code ec;
        if (!path_.empty()) {
            std::filesystem::remove_all(path_, ec);
        }
    }
    scratch_folder(const scratch_folder&) = delete;
    scratch_folder& operator=(const scratch_folder&) = delete;
    const std::filesystem::path& path() const { return path_; }

  private:
    std::filesystem::path path_;
};

// Waits for a stop signal, or with `keys` (standard input is a terminal)
// also for q + Enter or the end of input. Standard input that is not a
// terminal (a service, `nohup`, `</dev/null`) is never read: its end does not
// stop the viewer.
void wait_for_stop(bool keys) {
    std::string line;
    while (!stop_requested()) {
        // Without keys standard input stays out of the poll (a negative
        // descriptor is skipped).
        pollfd fds[2] = {{keys ? STDIN_FILENO : -1, POLLIN, 0}, {stop_signal_fd(), POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
            continue;  // interrupted by a signal: the loop looks at the request
        }
        if (fds[1].revents != 0) {
            return;
        }
        if (fds[0].revents == 0) {
            continue;
        }
        char buffer[256];
        const ssize_t got = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (got <= 0) {
            return;  // end of input counts as q
        }
        for (ssize_t i = 0; i < got; ++i) {
            if (buffer[i] != '\n') {
                line += buffer[i];
                continue;
            }
            if (line == "q" || line == "Q") {
                return;
            }
            line.clear();
        }
        if (line.size() > 4096) {
            line.clear();  // a very long line is not a command
        }
    }
}

// Opens the cameras asked for: every listed one, or those named by IP. The
// list is kept as recordings describe it.
bool open_cameras(const viewer_options& options, std::vector<camera_identity>& opened,
                  recording::recording_head& kept) {
    TqDeviceInfo* list = nullptr;
    int32_t count = 0;
    const int32_t listed = DcGetDeviceList(&list, &count, 4);
    kept.list_result = listed;
    if (listed < 0 && listed != TQ_E_RECONNECTING) {
        print_line(std::cerr, "camera_viewer: cannot list the cameras: ", error_text(listed));
        return false;
    }
    if (count <= 0 || list == nullptr) {
        print_line(std::cerr, "camera_viewer: no camera found");
        return false;
    }
    std::vector<std::string> ips;
    for (int32_t i = 0; i < count; ++i) {
        ips.emplace_back(field_text(list[i].ip));
        kept.devices.push_back(list[i]);
    }
    std::vector<std::string> wanted = options.camera_ips.empty() ? ips : options.camera_ips;
    for (const std::string& ip : wanted) {
        const auto listed_at = std::find(ips.begin(), ips.end(), ip);
        if (listed_at == ips.end()) {
            print_line(std::cerr, "camera_viewer: no camera with IP ", ip, " is listed");
            continue;
        }
        uint64_t handle = 0;
        TqDeviceInfo info{};
        const int32_t result = DcOpenDevice(TQ_OPEN_MODE_IP, ip.c_str(), &handle, &info);
        if (result < 0 && result != TQ_E_RECONNECTING) {
            print_line(std::cerr, "camera_viewer: cannot open camera ", ip, ": ",
                       error_text(result));
            continue;
        }
        const camera_identity identity =
            identity_of(static_cast<int>(opened.size()), static_cast<int>(listed_at - ips.begin()),
                        handle, info);
        print_line(std::cout, "camera_viewer: camera ", opened.size(), ": ", identity.id, " ",
                   identity.ip, " sn ", identity.sn);
        opened.push_back(identity);
    }
    return !opened.empty();
}

}  // namespace

int camera_viewer(int argc, const char* const* argv) {
    viewer_options options;
    std::string error;
    switch (parse_viewer_options(argc, argv, options, error)) {
        case parse_outcome::help:
            std::fputs(viewer_usage, stdout);
            return 0;
        case parse_outcome::usage_error:
            std::fprintf(stderr, "camera_viewer: %s\n\n%s", error.c_str(), viewer_usage);
            return exit_usage;
        case parse_outcome::run:
            break;
    }

    page_files files;
    const std::filesystem::path web_root =
        options.web_root.empty() ? installed_web_root() : std::filesystem::path(options.web_root);
    if (!load_page_files(web_root, files, error)) {
        print_line(std::cerr, "camera_viewer: ", error);
        return exit_failure;
    }

    // Any address but the default loopback one needs the token.
    server_settings settings{options.listen_host, options.listen_port, {}};
    if (needs_access_token(options.listen_host)) {
        settings.token = make_access_token();
        if (settings.token.empty()) {
            print_line(std::cerr, "camera_viewer: cannot read /dev/urandom for an access token");
            return exit_failure;
        }
    }
    scratch_folder scratch;
    if (scratch.path().empty()) {
        print_line(std::cerr, "camera_viewer: cannot create a temporary folder");
        return exit_failure;
    }

    // Recordings go to the working directory.
    std::error_code ec;
    const std::filesystem::path working_dir = std::filesystem::current_path(ec);
    if (ec) {
        print_line(std::cerr, "camera_viewer: no working directory: ", ec.message());
        return exit_failure;
    }
    recording::start_log_clock();

    DcSetInfoOutput(1, false, "./", 0);
    const char* version = DcGetApiVersion();
    recording::recording_head device_list;
    device_list.api_version =
        version != nullptr ? std::string(version, strnlen(version, 4096)) : "";
    print_line(std::cout, "camera_viewer: camera library ", device_list.api_version);
    std::vector<camera_identity> identities;
    if (!open_cameras(options, identities, device_list)) {
        return exit_failure;
    }
    recording_limits limits;
    limits.max_bytes = options.record_max_megabytes << 20;
    limits.max_duration = std::chrono::seconds(options.record_max_seconds);
    // Made before the feeds and ended after them: the camera threads offer
    // it what they get until they are joined.
    recording_control recordings(working_dir, limits);

    message_exchange exchange(static_cast<int>(identities.size()));
    std::vector<std::unique_ptr<camera_feed>> feeds;
    std::vector<camera_feed*> served;
    int result = exit_failure;
    for (camera_identity& identity : identities) {
        feeds.push_back(
            std::make_unique<camera_feed>(identity, exchange, scratch.path(), recordings));
        served.push_back(feeds.back().get());
    }
    {
        web_server server(std::move(files), served, exchange, recordings);
        if (!server.listen(settings, error)) {
            print_line(std::cerr, "camera_viewer: ", error);
        } else {
            bool streaming = true;
            for (const auto& feed : feeds) {
                if (!feed->start(error)) {
                    print_line(std::cerr, "camera_viewer: cannot start camera ",
                               feed->identity().ip, ": ", error);
                    streaming = false;
                    break;
                }
            }
            if (streaming) {
                std::vector<camera_metrics*> metrics;
                for (const auto& feed : feeds) {
                    device_list.cameras.push_back({feed->identity().list_index,
                                                   feed->identity().handle, feed->identity().info,
                                                   feed->settings()});
                    metrics.push_back(&feed->metrics());
                }
                recordings.set_cameras(std::move(device_list), std::move(metrics));
                server.start();
                const std::string host = settings.host.find(':') != std::string::npos
                                             ? "[" + settings.host + "]"
                                             : settings.host;
                std::string url = "http://" + host + ":" + std::to_string(server.port()) + "/";
                if (!settings.token.empty()) {
                    url += "?token=" + settings.token;
                }
                print_line(std::cout, "camera_viewer: serving ", feeds.size(),
                           feeds.size() == 1 ? " camera" : " cameras", " at ", url);
                const bool keys = ::isatty(STDIN_FILENO) == 1;
                if (keys) {
                    print_line(std::cout, "camera_viewer: press q and Enter to stop");
                } else {
                    print_line(std::cout,
                               "camera_viewer: SIGINT or SIGTERM to stop (standard input is not "
                               "a terminal and is not read)");
                }
                wait_for_stop(keys);
                result = 0;
            }
            server.stop();
        }
        // Streams stop and cameras close before the server's last handlers go,
        // and a running recording is finished once nothing feeds it any more.
        for (const auto& feed : feeds) {
            feed->stop();
        }
        recordings.finish();
    }
    print_line(std::cout, "camera_viewer: stopped");
    return result;
}
