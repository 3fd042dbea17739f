// What camera_viewer refuses: requests without the token where one is needed,
// paths outside the page's folder, oversized and malformed requests, foreign
// Host and Origin names (the first refused Host said on standard error); and
// that refusing them disturbs no other client. The viewers here serve the
// small rig: the requests are under test, not the pictures.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "scene_oracle.h"
#include "viewer_client.h"

namespace {

using namespace viewer_test;

// The viewer on the default loopback address, shared by the tests of a suite.
class loopback_viewer : public testing::Test {
  protected:
    // One process serves the whole suite. Port 0 lets the system pick a free port, and
    // start_viewer reads the real one from the program's output, so tests must take it from
    // viewer_->port.
    static void SetUpTestSuite() {
        viewer_ =
            new running_viewer(start_viewer({"--listen", "127.0.0.1:0"}, small_rig_scenario()));
    }
    static void TearDownTestSuite() {
        // The exit code stands for all tests of the suite together: a viewer that one of them
        // brought down is reported here and not under that test.
        if (viewer_->session) {
            EXPECT_EQ(viewer_->session->finish().exit_code, 0);
        }
        delete viewer_;
        viewer_ = nullptr;
    }
    void SetUp() override { ASSERT_TRUE(viewer_->session); }
    // Ends its own line but not the request head, so a caller can add more headers and must add
    // the closing blank line itself.
    static std::string host_header() {
        return "Host: 127.0.0.1:" + std::to_string(viewer_->port) + "\r\n";
    }
    // Owned by the fixture from SetUpTestSuite to TearDownTestSuite; the tests share it, so each
    // must leave the viewer serving.
    static running_viewer* viewer_;
};
running_viewer* loopback_viewer::viewer_ = nullptr;

TEST_F(loopback_viewer, serves_the_page_with_its_protections) {
    const http_reply page = http_request(*viewer_, "GET", "/");
    ASSERT_EQ(page.status, 200);
    EXPECT_NE(page.body.find("<title>camera_viewer</title>"), std::string::npos);
    EXPECT_NE(page.header("content-security-policy").find("default-src 'self'"), std::string::npos);
    EXPECT_EQ(page.header("x-content-type-options"), "nosniff");
    EXPECT_EQ(page.header("referrer-policy"), "no-referrer");
    // header() gives an empty string for an absent header, so this expects no cookie from a viewer
    // that needs no token.
    EXPECT_EQ(page.header("set-cookie"), "");
    const http_reply three = http_request(*viewer_, "GET", "/vendor/three.module.js");
    EXPECT_EQ(three.status, 200);
    EXPECT_EQ(three.header("content-type"), "text/javascript; charset=utf-8");
    // An answer to HEAD may announce a length without sending a body, so http_exchange cannot tell
    // that it is complete and reads until the server closes, as the Connection: close of
    // http_request asks.
    const http_reply head = http_request(*viewer_, "HEAD", "/index.html");
    EXPECT_EQ(head.status, 200);
    EXPECT_TRUE(head.body.empty());
}

TEST_F(loopback_viewer, no_path_leaves_the_page_folder_whatever_its_encoding) {
    // http_request puts a target into the request line unchanged, so the server sees these exact
    // bytes. They vary one idea: plain dots, escapes in either case, double escapes (%252e decodes
    // to %2e, and only a second decoding gives a dot), an overlong UTF-8 slash (%c0%af),
    // backslashes, a start inside a real folder, an absolute path, an embedded NUL and the
    // absolute form of a target.
    const char* targets[] = {
        "/../../../../../../etc/passwd",
        "/..%2f..%2f..%2f..%2f..%2f..%2fetc%2fpasswd",
        "/%2e%2e/%2e%2e/%2e%2e/%2e%2e/%2e%2e/%2e%2e/etc/passwd",
        "/%2E%2E%2F%2E%2E%2F%2E%2E%2F%2E%2E%2F%2E%2E%2Fetc%2Fpasswd",
        "/%252e%252e%252f%252e%252e%252fetc%252fpasswd",
        "/..%c0%af..%c0%af..%c0%afetc%c0%afpasswd",
        "/..\\..\\..\\..\\etc\\passwd",
        "/..%5c..%5c..%5cetc%5cpasswd",
        "/vendor/../../../CMakeLists.txt",
        "/vendor/%2e%2e/%2e%2e/%2e%2e/CMakeLists.txt",
        "//etc/passwd",
        "/%2fetc%2fpasswd",
        "/index.html%00../../etc/passwd",
        "/../bin/camera_viewer",
        "/./../share/camera_viewer/web/index.html",
        "http://127.0.0.1/../../etc/passwd",
        "*",
    };
    for (const char* target : targets) {
        const http_reply reply = http_request(*viewer_, "GET", target);
        // Which 4xx comes depends on the spelling, so the whole range passes. No answer at all
        // gives status 0 and fails here too. The body checks look for text of the two files aimed
        // at, in case an error page carries it.
        EXPECT_GE(reply.status, 400) << target;
        EXPECT_LT(reply.status, 500) << target;
        EXPECT_EQ(reply.body.find("root:"), std::string::npos) << target;
        EXPECT_EQ(reply.body.find("cmake_minimum_required"), std::string::npos) << target;
    }
}

TEST_F(loopback_viewer, oversized_and_malformed_requests_get_4xx_while_a_client_streams) {
    stream_client watcher;
    ASSERT_TRUE(watcher.connect(viewer_->host, viewer_->port));
    std::string message;
    bool binary = false;
    int frames_before = 0;
    // Text messages do not count as frames. read() acknowledges each frame, which keeps the viewer
    // sending; without that a channel stops after two.
    while (frames_before < 10 && watcher.read(message, binary, 10s)) {
        frames_before += binary ? 1 : 0;
    }
    ASSERT_EQ(frames_before, 10);

    const std::string host = host_header();
    // Whole requests as bytes, because http_request would add its own Host and Connection lines.
    // The huge declared body is announced but never sent, so its 413 has to come from the head
    // alone; a server waiting for the body would run into the time limit and give status 0. The
    // binary case passes its length, 11, since a zero byte would otherwise end the string early.
    const struct {
        const char* name;
        std::string raw;
        int status;
    } requests[] = {
        {"long target", "GET /" + std::string(20000, 'a') + " HTTP/1.1\r\n" + host + "\r\n", 431},
        {"large header",
         "GET / HTTP/1.1\r\n" + host + "X-Filler: " + std::string(9000, 'x') + "\r\n\r\n", 431},
        {"many headers",
         "GET / HTTP/1.1\r\n" + host +
             [] {
                 std::string headers;
                 // Lines of 8 to 10 bytes, 9890 bytes in all: no single header is long, while
                 // their sum is a little above that of the one large header in the case before.
                 for (int i = 0; i < 1000; ++i) {
                     headers += "X-" + std::to_string(i) + ": y\r\n";
                 }
                 return headers;
             }() +
             "\r\n",
         431},
        {"large body",
         "POST /api/snapshot?camera=0 HTTP/1.1\r\n" + host + "Content-Length: 100000\r\n\r\n" +
             std::string(100000, 'b'),
         413},
        {"huge declared body",
         "POST /api/snapshot?camera=0 HTTP/1.1\r\n" + host +
             "Content-Length: 99999999999999\r\n\r\n",
         413},
        {"not http", "HELLO THERE\r\n\r\n", 400},
        {"binary garbage",
         std::string("\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03", 11) + "\r\n\r\n", 400},
        {"bad chunking",
         "POST /api/snapshot?camera=0 HTTP/1.1\r\n" + host +
             "Transfer-Encoding: chunked\r\n\r\nzz\r\n",
         400},
        {"post to a file", "POST /index.html HTTP/1.1\r\n" + host + "Content-Length: 0\r\n\r\n",
         405},
        {"unknown method", "BREW / HTTP/1.1\r\n" + host + "\r\n", 405},
        {"stream without upgrade", "GET /stream HTTP/1.1\r\n" + host + "\r\n", 404},
        {"no host", "GET / HTTP/1.1\r\n\r\n", 403},
    };
    for (const auto& request : requests) {
        EXPECT_EQ(http_exchange(viewer_->host, viewer_->port, request.raw).status, request.status)
            << request.name;
    }
    // A WebSocket client that sends a message beyond the limit is dropped.
    stream_client noisy;
    ASSERT_TRUE(noisy.connect(viewer_->host, viewer_->port));
    // The server may close before the whole message is written.
    bool dropped = !noisy.write_text(std::string(100000, 'n'));
    // A successful write only means that the local socket took the bytes. The close then shows up
    // in a later read, after the frames that were already on their way, so up to 1000 messages are
    // read before the test gives up.
    for (int i = 0; i < 1000 && !dropped; ++i) {
        dropped = !noisy.read(message, binary, 10s);
    }
    EXPECT_TRUE(dropped);

    // The first client never noticed.
    int frames_after = 0;
    while (frames_after < 10 && watcher.read(message, binary, 10s)) {
        frames_after += binary ? 1 : 0;
    }
    EXPECT_EQ(frames_after, 10);
}

TEST_F(loopback_viewer, answers_only_its_own_names_and_pages) {
    // DNS rebinding: another name pointed at 127.0.0.1.
    EXPECT_EQ(http_exchange(viewer_->host, viewer_->port,
                            "GET / HTTP/1.1\r\nHost: attacker.example:" +
                                std::to_string(viewer_->port) + "\r\n\r\n")
                  .status,
              403);
    // The name localhost is accepted as well, though the viewer was told to listen on 127.0.0.1.
    EXPECT_EQ(http_exchange(viewer_->host, viewer_->port,
                            "GET / HTTP/1.1\r\nHost: localhost:" + std::to_string(viewer_->port) +
                                "\r\nConnection: close\r\n\r\n")
                  .status,
              200);
    // A page of another site open in the user's browser.
    EXPECT_EQ(upgrade_status(*viewer_, {"Origin: http://attacker.example"}), 403);
    // http_request sends the right Host, so only the Origin can cause this refusal.
    EXPECT_EQ(http_request(*viewer_, "POST", "/api/snapshot?camera=0",
                           {"Origin: http://attacker.example"})
                  .status,
              403);
    // The counterpart of the refused upgrade: the same request with the viewer's own origin
    // passes, so the 403 was due to the foreign name.
    EXPECT_EQ(
        upgrade_status(*viewer_, {"Origin: http://127.0.0.1:" + std::to_string(viewer_->port)}),
        101);
}

// A browser behind a tunnel that forwards another local port sends that port
// in Host: refused, and said once on standard error however often it happens.
TEST(host_refusal, is_said_once_on_standard_error) {
    // A viewer of its own: the shared one has already refused a Host, which would have used up its
    // single message.
    running_viewer viewer = start_viewer({"--listen", "127.0.0.1:0"}, small_rig_scenario());
    ASSERT_TRUE(viewer.session);
    const std::string port = std::to_string(viewer.port);
    // A neighbouring port that differs from the real one: 40000 gives 40001, while 65535 gives 1
    // because 65536 is not a port.
    const std::string other_port = std::to_string(viewer.port == 65535 ? 1 : viewer.port + 1);
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(http_exchange(viewer.host, viewer.port,
                                "GET / HTTP/1.1\r\nHost: localhost:" + other_port +
                                    "\r\nConnection: close\r\n\r\n")
                      .status,
                  403);
    }
    const e2e::run_result result = viewer.session->finish();
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_EQ(e2e::count_occurrences(result.err, "refused a request for Host"), 1) << result.err;
    EXPECT_NE(result.err.find(
                  "camera_viewer: refused a request for Host \"localhost:" + other_port +
                  "\" (403): this server answers only 127.0.0.1:" + port + ", localhost:" + port),
              std::string::npos)
        << result.err;
}

// Another address: the viewer needs the token it printed.
TEST(token_viewer, refuses_everything_without_the_token) {
    running_viewer viewer = start_viewer({"--listen", "127.0.0.2:0"}, small_rig_scenario());
    ASSERT_TRUE(viewer.session);
    ASSERT_EQ(viewer.token.size(), 64u) << viewer.url;
    // As long as the real token, so a check of the length alone would let it through.
    const std::string wrong(64, '0');
    for (const char* target : {"/", "/index.html", "/viewer.js", "/vendor/three.module.js"}) {
        EXPECT_EQ(http_request(viewer, "GET", target).status, 403) << target;
    }
    EXPECT_EQ(http_request(viewer, "GET", "/?token=" + wrong).status, 403);
    EXPECT_EQ(http_request(viewer, "GET", "/", {"Cookie: camera_viewer_token=" + wrong}).status,
              403);
    // The first 63 of 64 characters: a comparison that stops at the shorter string would accept
    // them.
    EXPECT_EQ(http_request(viewer, "GET", "/?token=" + viewer.token.substr(0, 63)).status, 403);
    EXPECT_EQ(http_request(viewer, "POST", "/api/snapshot?camera=0").status, 403);
    EXPECT_EQ(upgrade_status(viewer, {}), 403);
    EXPECT_EQ(upgrade_status(viewer, {"Cookie: camera_viewer_token=" + wrong}), 403);

    // The token in the address once, then the cookie it sets.
    const http_reply first = http_request(viewer, "GET", "/?token=" + viewer.token);
    ASSERT_EQ(first.status, 200);
    const std::string cookie = first.header("set-cookie");
    // Compared whole, so a lost attribute fails as well: HttpOnly hides the cookie from scripts,
    // and SameSite=Strict keeps browsers from sending it with requests from other sites.
    EXPECT_EQ(cookie,
              "camera_viewer_token=" + viewer.token + "; Path=/; HttpOnly; SameSite=Strict");
    // The test client stores no cookies, so the header is built by hand. The requests below carry
    // no token in their address and so rest on the cookie alone.
    const std::string cookie_header = "Cookie: camera_viewer_token=" + viewer.token;
    EXPECT_EQ(http_request(viewer, "GET", "/viewer.js", {cookie_header}).status, 200);
    EXPECT_EQ(upgrade_status(viewer, {cookie_header}), 101);
    EXPECT_EQ(viewer.session->finish().exit_code, 0);
}

TEST(viewer_command_line, usage_errors_and_failures_have_their_exit_status) {
    const struct {
        std::vector<std::string> args;
        std::string scenario;
        int exit_code;
        const char* message;
    } cases[] = {
        {{"--help"}, "", 0, "usage: camera_viewer"},
        {{"--listen", "nowhere"}, "", 2, "--listen takes ADDR:PORT"},
        {{"--bogus"}, "", 2, "unknown argument"},
        {{"--listen", "127.0.0.1:0", "--camera", "10.9.9.9"}, "", 1, "no camera with IP 10.9.9.9"},
        {{"--listen", "127.0.0.1:0"}, R"({"cameras": []})", 1, "no camera found"},
        {{"--listen", "256.1.1.1:0"}, "", 1, "is not an IP address"},
        {{"--web-root", "/nonexistent"}, "", 1, "cannot read the page folder"},
    };
    for (const auto& c : cases) {
        e2e::run_options options;
        options.args = c.args;
        const e2e::run_result result = e2e::run_program("camera_viewer", c.scenario, "", options);
        EXPECT_EQ(result.exit_code, c.exit_code) << c.args[0];
        EXPECT_NE((result.out + result.err).find(c.message), std::string::npos)
            << c.args[0] << "\n"
            << result.out << result.err;
    }
}

}  // namespace
