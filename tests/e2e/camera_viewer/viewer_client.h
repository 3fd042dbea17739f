// Clients of a running camera_viewer for the end-to-end tests: the viewer
// process itself, raw HTTP requests and a WebSocket reader, every wait with a
// deadline.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "harness.h"

namespace viewer_test {

using namespace std::chrono_literals;

// A camera_viewer run against the virtual camera; started and waited for
// until it prints the address it serves.
struct running_viewer {
    std::unique_ptr<e2e::program_session> session;
    std::string host;
    uint16_t port = 0;
    std::string token;  // empty when none is needed
    std::string url;    // as printed
};

// Starts camera_viewer with `args` (e.g. {"--listen", "127.0.0.1:0"}); fails
// the test (and returns an empty session) when it does not start serving. Its
// standard input is a terminal unless `options` names another input.
running_viewer start_viewer(std::vector<std::string> args, const std::string& scenario_json = "",
                            e2e::run_options options = {});

struct http_reply {
    int status = 0;                              // 0: no answer (connection closed or timed out)
    std::map<std::string, std::string> headers;  // names in lower case
    std::string body;
    // A header's value; empty when absent. `name` in lower case.
    std::string header(const std::string& name) const {
        const auto found = headers.find(name);
        return found != headers.end() ? found->second : std::string();
    }
};

// Sends `raw` (a whole request, as bytes) on a new connection and reads the
// answer until the server closes or the deadline passes.
http_reply http_exchange(const std::string& host, uint16_t port, const std::string& raw,
                         std::chrono::milliseconds timeout = 10s);

// A GET or POST with Host set to host:port and Connection: close.
http_reply http_request(const running_viewer& viewer, const std::string& method,
                        const std::string& target,
                        const std::vector<std::string>& extra_headers = {},
                        std::chrono::milliseconds timeout = 10s);

// The status of a WebSocket upgrade request to /stream with `extra_headers`
// (101 when accepted).
int upgrade_status(const running_viewer& viewer, const std::vector<std::string>& extra_headers);

// One WebSocket connection to /stream.
class stream_client {
  public:
    stream_client();
    ~stream_client();
    stream_client(const stream_client&) = delete;
    stream_client& operator=(const stream_client&) = delete;

    // Connects and upgrades; false when refused. A receive buffer size above 0
    // makes the socket's buffer that small.
    bool connect(const std::string& host, uint16_t port,
                 const std::vector<std::pair<std::string, std::string>>& headers = {},
                 int receive_buffer_bytes = 0);
    // The next message; false at the deadline or when the connection ended.
    bool read(std::string& message, bool& binary, std::chrono::milliseconds timeout = 10s);
    // Sends a text message.
    bool write_text(const std::string& message);
    // Whether read() acknowledges each frame it returns (as the page does);
    // without acknowledgements the viewer sends a channel two frames only.
    void set_auto_ack(bool on) { auto_ack_ = on; }

  private:
    bool auto_ack_ = true;
    struct impl;
    std::unique_ptr<impl> impl_;
};

// Resident memory of a process in kB (VmRSS), 0 when unknown.
long resident_kb(int pid);

struct command_result {
    int exit_code = -1;
    bool timed_out = false;
    std::string out;
    std::string err;
};

// Runs a command (argv[0] searched in PATH) to its end or the deadline.
command_result run_command(const std::vector<std::string>& argv, std::chrono::milliseconds timeout);

}  // namespace viewer_test
