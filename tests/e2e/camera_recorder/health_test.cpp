// camera_recorder --metrics: GET /metrics in the Prometheus text format with
// counters that only go up, GET /healthz that turns 503 within a second of a
// camera's last frame, and the viewer's access rules (loopback: Host checked;
// elsewhere: the token printed at start).
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "harness.h"
#include "recorder_checks.h"

namespace {

using namespace std::chrono_literals;
using namespace recorder_test;

// Status 0 stands for a socket that could not be made, a refused connection, or a reply without a
// status line within the time limit. Callers compare it with the code they expect, so all of these
// fail the check like a wrong answer.
struct reply {
    int status = 0;  // 0: no answer
    std::string body;
};

// One GET on a new connection to `address`:`port`, read until the server
// closes it (it answers one request per connection) or 5 s pass.
reply http_get(const std::string& address, int port, const std::string& target,
               std::vector<std::string> headers = {}) {
    reply answer;
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in peer{};
    peer.sin_family = AF_INET;
    peer.sin_port = htons(static_cast<uint16_t>(port));
    ::inet_pton(AF_INET, address.c_str(), &peer.sin_addr);
    // Both failures return the untouched reply, status 0; only a descriptor that was really opened
    // is closed.
    if (fd < 0 || ::connect(fd, reinterpret_cast<const sockaddr*>(&peer), sizeof peer) != 0) {
        if (fd >= 0) {
            ::close(fd);
        }
        return answer;
    }
    std::string request = "GET " + target + " HTTP/1.1\r\nConnection: close\r\n";
    // A Host header from the caller replaces the default one instead of joining it, so a test can
    // send a foreign host name in a request that still has a single Host line.
    bool host_given = false;
    for (const std::string& header : headers) {
        request += header + "\r\n";
        host_given = host_given || header.starts_with("Host:");
    }
    if (!host_given) {
        request += "Host: " + address + ":" + std::to_string(port) + "\r\n";
    }
    request += "\r\n";
    // MSG_NOSIGNAL turns a connection the server has already closed into an error return; without
    // it SIGPIPE would end the whole test process. The result is not checked because the reply
    // read below decides the outcome.
    [[maybe_unused]] const ssize_t sent = ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    std::string received;
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    char buffer[8192];
    while (std::chrono::steady_clock::now() < deadline) {
        pollfd wait{fd, POLLIN, 0};
        // Waiting in slices of 100 ms lets the loop look at the deadline again even when the
        // server stays silent.
        if (::poll(&wait, 1, 100) <= 0) {
            continue;
        }
        const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
        // Zero is the server's close and a negative value an error; either way, what has arrived
        // so far is parsed.
        if (got <= 0) {
            break;
        }
        received.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(fd);
    // "HTTP/1.1 " takes 9 characters, so the code sits at positions 9 to 11: "HTTP/1.1 200 OK"
    // gives 200. The size check makes sure those three characters are there.
    if (received.starts_with("HTTP/1.1 ") && received.size() > 12) {
        answer.status = std::stoi(received.substr(9, 3));
    }
    const std::size_t body = received.find("\r\n\r\n");
    if (body != std::string::npos) {
        answer.body = received.substr(body + 4);
    }
    return answer;
}

// "name{labels}" -> value of every sample of a page.
std::map<std::string, double> samples_of(const std::string& page) {
    std::map<std::string, double> samples;
    std::istringstream lines(page);
    std::string line;
    while (std::getline(lines, line)) {
        if (line.empty() || line[0] == '#') {
            continue;
        }
        // Splits at the last space, so spaces inside label values stay in the key:
        // `camera_delivering{camera="1"} 1` becomes the key `camera_delivering{camera="1"}` with
        // value 1. This relies on samples without a trailing timestamp, which would be taken for
        // the value.
        const std::size_t space = line.rfind(' ');
        samples[line.substr(0, space)] = std::stod(line.substr(space + 1));
    }
    return samples;
}

struct metrics_address {
    std::string host;
    int port = 0;
    std::string token;
};

// The address (and token) the recorder printed.
metrics_address printed_address(e2e::program_session& session) {
    metrics_address address;
    // The address is searched for only once this text has been printed. If nothing matches, the
    // port stays 0, which each test checks before its first request.
    EXPECT_TRUE(session.wait_for_error("/healthz"));
    std::smatch match;
    // Needs to be a named string: the match holds iterators into it, which are read after the
    // search.
    const std::string err = session.error_so_far();
    // Group 3 is the optional "?token=" part and group 4 the token inside it; without a token,
    // group 4 is unmatched and converts to an empty string.
    if (std::regex_search(
            err, match,
            std::regex(R"(metrics at http://([0-9.]+):(\d+)/metrics(\?token=(\w+))?)"))) {
        address.host = match[1];
        address.port = std::stoi(match[2]);
        address.token = match[4];
    }
    return address;
}

TEST(CameraRecorderMetrics, CountersOnlyGoUpAndHealthzIsOk) {
    // Port 0 lets the system choose a free port, so tests do not collide; the real one is read
    // from the recorder's error output.
    e2e::program_session session(
        "camera_recorder", "",
        recorder_args({"--all", "--metrics", "127.0.0.1:0", "--output", "m.mcap"}));
    const metrics_address at = printed_address(session);
    ASSERT_GT(at.port, 0);
    EXPECT_EQ(at.token, "");
    ASSERT_TRUE(session.wait_for_error("    1 s"));
    const reply first = http_get(at.host, at.port, "/metrics");
    ASSERT_EQ(first.status, 200) << first.body;
    const std::map<std::string, double> before = samples_of(first.body);
    const std::string depth0 =
        R"(camera_frames_delivered_total{camera="0",ip="192.168.100.81",stream="depth"})";
    ASSERT_GT(before.count(depth0), 0u) << first.body;
    ASSERT_TRUE(session.wait_for_error("    2 s"));
    const std::map<std::string, double> after =
        samples_of(http_get(at.host, at.port, "/metrics").body);
    // The set of samples must stay the same between the two pages, which also lets the loop look
    // up each earlier name in the later page.
    EXPECT_EQ(after.size(), before.size());
    for (const auto& [name, value] : before) {
        // Samples without "_total" in their name are left out because they may go down.
        if (name.find("_total") != std::string::npos) {
            EXPECT_GE(after.at(name), value) << name;
        }
    }
    EXPECT_GT(after.at(depth0), before.at(depth0));
    EXPECT_GT(after.at(R"(recording_file_bytes_total{tool="camera_recorder"})"), 0);
    EXPECT_EQ(after.at(R"(camera_delivering{camera="1",ip="192.168.100.82"})"), 1);
    const reply health = http_get(at.host, at.port, "/healthz");
    EXPECT_EQ(health.status, 200) << health.body;

    // Only this server's own names on loopback; only GET; only its two paths.
    EXPECT_EQ(http_get(at.host, at.port, "/metrics", {"Host: attacker.example"}).status, 403);
    EXPECT_EQ(http_get(at.host, at.port, "/other").status, 404);
    ::kill(session.pid(), SIGTERM);
    const e2e::run_result run = session.finish(30s, true);
    EXPECT_EQ(run.exit_code, 0) << run.err;
}

// A camera that stops delivering turns /healthz to 503 within a second.
TEST(CameraRecorderMetrics, HealthzTurns503WhenACameraStopsDelivering) {
    // Builds 45 empty frame objects separated by commas: "{}" first, then ",{}" 44 times.
    std::string frames;
    for (int i = 0; i < 45; ++i) {
        frames += i == 0 ? "{}" : ",{}";
    }
    // Only the second camera has a frame list with an end; the first keeps delivering, so the 503
    // must come from one camera while the other is still reported as delivering.
    const std::string scenario = R"({"cameras": [{"id": "LIVE-0", "ip": "10.0.0.1"},
        {"id": "STOPS-1", "ip": "10.0.0.2", "frames": [)" +
                                 frames + R"(], "then": "none"}]})";
    e2e::program_session session(
        "camera_recorder", scenario,
        recorder_args({"--all", "--metrics", "127.0.0.1:0", "--output", "h.mcap"}));
    const metrics_address at = printed_address(session);
    ASSERT_GT(at.port, 0);
    // 45 frames at 30 frames/s: delivering for 1.5 s, then no more.
    EXPECT_EQ(http_get(at.host, at.port, "/healthz").status, 200);
    const std::string delivered =
        R"(camera_frames_delivered_total{camera="1",ip="10.0.0.2",stream="depth"})";
    // One deadline covers both loops below, so the two waits together are bounded.
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    // The [] lookup gives 0 when the page did not arrive or lacks the sample, so the loop just
    // asks again; at() would throw.
    while (samples_of(http_get(at.host, at.port, "/metrics").body)[delivered] < 45 &&
           std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(20ms);
    }
    // The clock starts when a page first shows all 45 frames, which can be a polling pause and a
    // request after the last one was counted.
    const auto last_frame = std::chrono::steady_clock::now();
    reply health;
    // The request comes before the deadline check, so health holds a fresh result even if the
    // first loop used up the time. A missing answer, status 0, also ends the loop and then fails
    // the 503 check.
    while ((health = http_get(at.host, at.port, "/healthz")).status == 200 &&
           std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(20ms);
    }
    EXPECT_EQ(health.status, 503) << health.body;
    EXPECT_LT(std::chrono::steady_clock::now() - last_frame, 1s);
    EXPECT_NE(health.body.find("camera 1 (10.0.0.2): stopped delivering"), std::string::npos)
        << health.body;
    EXPECT_NE(health.body.find("camera 0 (10.0.0.1): delivering"), std::string::npos)
        << health.body;
    ::kill(session.pid(), SIGTERM);
    EXPECT_EQ(session.finish(30s, true).exit_code, 0);
}

// Off loopback every request needs the token printed at start: in the query,
// or as a bearer token as a scraper sends it.
TEST(CameraRecorderMetrics, OffLoopbackNeedsTheToken) {
    e2e::program_session session("camera_recorder", "",
                                 recorder_args({"--metrics", "127.0.0.2:0", "--output", "t.mcap"}));
    const metrics_address at = printed_address(session);
    ASSERT_GT(at.port, 0);
    ASSERT_EQ(at.token.size(), 64u);
    // As long as the real token, so a refusal cannot come from the length alone.
    const std::string wrong(64, '0');
    EXPECT_EQ(http_get(at.host, at.port, "/metrics").status, 403);
    EXPECT_EQ(http_get(at.host, at.port, "/healthz").status, 403);
    EXPECT_EQ(http_get(at.host, at.port, "/metrics?token=" + wrong).status, 403);
    EXPECT_EQ(http_get(at.host, at.port, "/metrics", {"Authorization: Bearer " + wrong}).status,
              403);
    EXPECT_EQ(http_get(at.host, at.port, "/metrics?token=" + at.token).status, 200);
    EXPECT_EQ(http_get(at.host, at.port, "/metrics", {"Authorization: Bearer " + at.token}).status,
              200);
    ::kill(session.pid(), SIGTERM);
    EXPECT_EQ(session.finish(30s, true).exit_code, 0);
}

}  // namespace
