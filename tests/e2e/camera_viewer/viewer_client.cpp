/*
 * Starts camera_viewer, learns its address from what it prints, and talks to it over plain sockets
 * and WebSockets. start_viewer has to come first, because the HTTP helpers take host and port from
 * the running_viewer it fills. http_request and upgrade_status only compose bytes; http_exchange
 * sends them on a new connection and parses the answer. stream_client keeps one connection open
 * across calls and by default acknowledges the frames it reads. Failures come back as values such
 * as status 0 or false, and only start_viewer fails the test itself.
 */
#include "viewer_client.h"

#include "wire_format.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

// POSIX leaves this declaration to the program; run_command passes it on so that the child gets
// this process's environment.
extern char** environ;

namespace viewer_test {

namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace net = boost::asio;
using tcp = net::ip::tcp;

running_viewer start_viewer(std::vector<std::string> args, const std::string& scenario_json,
                            e2e::run_options options) {
    running_viewer viewer;
    options.args = std::move(args);
    // As a person starts it, from a terminal (q and Enter, or the end of
    // input, stop it), unless the test gives it another input.
    if (options.input == e2e::input_kind::pipe) {
        options.input = e2e::input_kind::terminal;
    }
    viewer.session =
        std::make_unique<e2e::program_session>("camera_viewer", scenario_json, options);
    // The last line of the start: how to stop it, which depends on the input.
    if (!viewer.session->wait_for_output(" to stop", 30s)) {
        ADD_FAILURE() << "camera_viewer did not start serving; output:\n"
                      << viewer.session->output_so_far();
        return viewer;
    }
    const std::string out = viewer.session->output_so_far();
    static const std::regex served(
        R"(at (http://(\[[^\]]+\]|[^:/]+):(\d+)/(\?token=([0-9a-f]+))?))");
    std::smatch match;
    if (!std::regex_search(out, match, served)) {
        ADD_FAILURE() << "no address in the output:\n" << out;
        return viewer;
    }
    viewer.url = match[1];
    viewer.host = match[2];
    // "[::1]" becomes "::1".
    if (viewer.host.front() == '[') {
        viewer.host = viewer.host.substr(1, viewer.host.size() - 2);
    }
    viewer.port = static_cast<uint16_t>(std::stoi(match[3]));
    viewer.token = match[5];
    return viewer;
}

namespace {

// Whether `received` holds a whole response with a Content-Length body.
bool response_complete(const std::string& received) {
    const std::size_t head_end = received.find("\r\n\r\n");
    if (head_end == std::string::npos) {
        return false;
    }
    std::string head = received.substr(0, head_end);
    std::transform(head.begin(), head.end(), head.begin(),
                   [](unsigned char c) { return char(std::tolower(c)); });
    // The leading line break ties the match to the start of a line, so a header whose name merely
    // ends in content-length is not taken.
    const std::size_t length = head.find("\r\ncontent-length:");
    if (length == std::string::npos) {
        return false;
    }
    // 17 is the length of the text searched for, and 4 that of the blank line. With head_end 50
    // and a length of 5, the answer is complete at 59 bytes.
    return received.size() - head_end - 4 >= std::stoul(head.substr(length + 17));
}

}  // namespace

// `host` must be an IPv4 address in digits, as no name is looked up. Whatever goes wrong, the
// caller sees status 0.
http_reply http_exchange(const std::string& host, uint16_t port, const std::string& raw,
                         std::chrono::milliseconds timeout) {
    http_reply reply;
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return reply;
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    ::inet_pton(AF_INET, host.c_str(), &address.sin_addr);
    std::string received;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
        // The server may answer and close before everything is sent (an
        // oversized request): a failed send is not an error here.
        std::size_t sent = 0;
        while (sent < raw.size()) {
            // One call may take only part of a large request. MSG_NOSIGNAL matters because writing
            // to a connection the server has closed would otherwise kill the test process with
            // SIGPIPE.
            const ssize_t n = ::send(fd, raw.data() + sent, raw.size() - sent, MSG_NOSIGNAL);
            if (n <= 0) {
                break;
            }
            sent += std::size_t(n);
        }
        char buffer[65536];
        while (true) {
            // Each round waits only for the time left, so an answer that trickles in cannot extend
            // the limit. The check for zero or less comes before poll, which would wait forever on
            // a negative timeout.
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            pollfd p{fd, POLLIN, 0};
            if (left.count() <= 0 || ::poll(&p, 1, int(left.count())) <= 0) {
                break;
            }
            const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
            if (n <= 0) {
                break;
            }
            received.append(buffer, std::size_t(n));
            if (response_complete(received)) {
                break;  // a kept-alive connection stays open after the answer
            }
        }
    }
    ::close(fd);

    // Status line, headers, body (Content-Length bodies only; enough here).
    const std::size_t head_end = received.find("\r\n\r\n");
    if (!received.starts_with("HTTP/1.1 ") || head_end == std::string::npos) {
        return reply;
    }
    // The status follows the 9 characters of "HTTP/1.1 "; atoi stops at the space after it.
    reply.status = std::atoi(received.c_str() + 9);
    std::istringstream head(received.substr(0, head_end));
    std::string line;
    std::getline(head, line);
    while (std::getline(head, line)) {
        const std::size_t colon = line.find(':');
        if (colon == std::string::npos) {
            continue;
        }
        std::string name = line.substr(0, colon);
        std::transform(name.begin(), name.end(), name.begin(),
                       [](unsigned char c) { return char(std::tolower(c)); });
        std::string value = line.substr(colon + 1);
        value.erase(0, value.find_first_not_of(' '));
        // getline leaves the '\r' on each line but the last, whose line end was cut off with the
        // head.
        if (!value.empty() && value.back() == '\r') {
            value.pop_back();
        }
        // Of repeated headers the last one wins.
        reply.headers[name] = value;
    }
    reply.body = received.substr(head_end + 4);
    return reply;
}

http_reply http_request(const running_viewer& viewer, const std::string& method,
                        const std::string& target, const std::vector<std::string>& extra_headers,
                        std::chrono::milliseconds timeout) {
    std::string raw = method + " " + target + " HTTP/1.1\r\nHost: " + viewer.host + ":" +
                      std::to_string(viewer.port) + "\r\nConnection: close\r\n";
    for (const std::string& header : extra_headers) {
        raw += header + "\r\n";
    }
    // Tells the server that no body follows.
    if (method == "POST") {
        raw += "Content-Length: 0\r\n";
    }
    raw += "\r\n";
    return http_exchange(viewer.host, viewer.port, raw, timeout);
}

// The key can be fixed because only the status is read and the server's answer to the key is not
// checked. An accepted upgrade normally uses up the full 2 s, after which http_exchange still
// parses what has arrived.
int upgrade_status(const running_viewer& viewer, const std::vector<std::string>& extra_headers) {
    std::string raw = "GET /stream HTTP/1.1\r\nHost: " + viewer.host + ":" +
                      std::to_string(viewer.port) +
                      "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                      "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
                      "Sec-WebSocket-Version: 13\r\n";
    for (const std::string& header : extra_headers) {
        raw += header + "\r\n";
    }
    raw += "\r\n";
    // A 101 answer has no body: read for a short while only.
    return http_exchange(viewer.host, viewer.port, raw, 2s).status;
}

// The stream refers to io, so io must be declared first and thus destroyed last.
struct stream_client::impl {
    net::io_context io;
    websocket::stream<beast::tcp_stream> ws{io};
    beast::flat_buffer buffer;
};

stream_client::stream_client() : impl_(std::make_unique<impl>()) {}
// Defined here because unique_ptr needs the complete impl to delete it.
stream_client::~stream_client() = default;

bool stream_client::connect(const std::string& host, uint16_t port,
                            const std::vector<std::pair<std::string, std::string>>& headers,
                            int receive_buffer_bytes) {
    beast::error_code ec;
    const tcp::endpoint endpoint(net::ip::make_address(host, ec), port);
    auto& stream = beast::get_lowest_layer(impl_->ws);
    // Opened by hand, as the receive buffer has to be set before connecting to limit the TCP
    // window agreed on then.
    stream.socket().open(endpoint.protocol(), ec);
    if (receive_buffer_bytes > 0) {
        // A small receive buffer: a slow reader's backlog stays at the server.
        stream.socket().set_option(net::socket_base::receive_buffer_size(receive_buffer_bytes), ec);
    }
    stream.expires_after(10s);
    stream.connect(endpoint, ec);
    if (ec) {
        return false;
    }
    // Has to precede the handshake, whose request it alters. The headers are copied because the
    // stream keeps the function.
    impl_->ws.set_option(websocket::stream_base::decorator([headers](websocket::request_type& req) {
        for (const auto& [name, value] : headers) {
            req.set(name, value);
        }
    }));
    impl_->ws.handshake(host + ":" + std::to_string(port), "/stream", ec);
    stream.expires_never();
    impl_->ws.read_message_max(64u << 20);
    return !ec;
}

// Runs an asynchronous read on the private io_context, since a blocking read could not be given a
// deadline. `message` and `binary` change only when it returns true.
bool stream_client::read(std::string& message, bool& binary, std::chrono::milliseconds timeout) {
    beast::error_code result = net::error::timed_out;
    bool done = false;
    // async_read appends, so the previous message would otherwise stay in front.
    impl_->buffer.clear();
    impl_->ws.async_read(impl_->buffer, [&](beast::error_code ec, std::size_t) {
        result = ec;
        done = true;
    });
    // Once run_for has run out of work, the context counts as stopped and would return at once
    // without this.
    impl_->io.restart();
    impl_->io.run_for(timeout);
    if (!done) {
        // The deadline passed: the connection is closed to end the read.
        beast::get_lowest_layer(impl_->ws).close();
        // Lets the cancelled read call its handler now, while the locals it refers to still exist.
        impl_->io.restart();
        impl_->io.run_for(1s);
        return false;
    }
    if (result) {
        return false;
    }
    binary = impl_->ws.got_binary();
    message = beast::buffers_to_string(impl_->buffer.data());
    frame_header header;
    // Camera 1 and stream 0 give "ack 1 0". A failed write is ignored here; the frame itself was
    // read and is still returned.
    if (binary && auto_ack_ && read_frame_header(message, header)) {
        // Acknowledged as soon as it is read, as the page does once drawn.
        write_text("ack " + std::to_string(header.camera) + " " +
                   std::to_string(static_cast<int>(header.stream)));
    }
    return true;
}

bool stream_client::write_text(const std::string& message) {
    beast::error_code ec;
    impl_->ws.text(true);
    beast::get_lowest_layer(impl_->ws).expires_after(10s);
    // True means that the bytes were handed to the socket, not that the server accepted the
    // message.
    impl_->ws.write(net::buffer(message), ec);
    return !ec;
}

long resident_kb(int pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.starts_with("VmRSS:")) {
            // Skips the 6 characters of "VmRSS:"; atol passes over the blanks and stops before the
            // unit.
            return std::atol(line.c_str() + 6);
        }
    }
    return 0;
}

// `argv` must hold at least the program's name. A command that cannot be started leaves exit_code
// at -1.
command_result run_command(const std::vector<std::string>& argv,
                           std::chrono::milliseconds timeout) {
    command_result result;
    int out_pipe[2];
    int err_pipe[2];
    // Close-on-exec keeps the original pipe ends out of the child, which holds only the copies
    // made as its descriptors 1 and 2.
    if (::pipe2(out_pipe, O_CLOEXEC) != 0 || ::pipe2(err_pipe, O_CLOEXEC) != 0) {
        return result;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err_pipe[1], 2);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    std::vector<char*> args;
    for (const std::string& arg : argv) {
        args.push_back(const_cast<char*>(arg.c_str()));
    }
    args.push_back(nullptr);
    pid_t pid = -1;
    const int spawned = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    // The write ends are closed here right after the spawn; while this process held them, the
    // reads below would never see the end of the output.
    posix_spawn_file_actions_destroy(&actions);
    ::close(out_pipe[1]);
    ::close(err_pipe[1]);
    if (spawned != 0) {
        ::close(out_pipe[0]);
        ::close(err_pipe[0]);
        return result;
    }
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    // Both pipes are watched together: if one were read to its end first, a child filling the
    // other would block and neither would finish.
    pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
    int open_pipes = 2;
    char buffer[65536];
    while (open_pipes > 0) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            result.timed_out = true;
            ::kill(pid, SIGKILL);
            break;
        }
        if (::poll(fds, 2, int(left.count())) < 0) {
            continue;
        }
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || fds[i].revents == 0) {
                continue;
            }
            const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
            if (n <= 0) {
                ::close(fds[i].fd);
                // poll skips negative descriptors, so the closed pipe no longer wakes the loop.
                fds[i].fd = -1;
                --open_pipes;
                continue;
            }
            (i == 0 ? result.out : result.err).append(buffer, std::size_t(n));
        }
    }
    for (pollfd& p : fds) {
        if (p.fd >= 0) {
            ::close(p.fd);
        }
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    // An exit with 3 gives 3, and death by a signal gives its negative number, so a command killed
    // at the deadline gives -9.
    result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
    return result;
}

}  // namespace viewer_test
