/*
 * Checks who may use the viewer's server, from the single parts up to the whole decision. Tokens
 * are made and compared, the listen address decides whether one is needed, and the token is picked
 * out of a request's query or cookie. The table of access cases then runs complete requests
 * through decide_access() in both modes, with a token and without. The last test covers the text
 * that explains a refused Host.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "access_control.h"

namespace {

TEST(access_token, is_64_hex_digits_and_new_every_time) {
    std::set<std::string> seen;
    // Each token goes into a set, so a repeated one would leave fewer than 8 entries at the end.
    for (int i = 0; i < 8; ++i) {
        const std::string token = make_access_token();
        ASSERT_EQ(token.size(), 64u);
        EXPECT_EQ(token.find_first_not_of("0123456789abcdef"), std::string::npos) << token;
        seen.insert(token);
    }
    EXPECT_EQ(seen.size(), 8u);
}

TEST(access_token, comparison_needs_every_byte_and_the_length) {
    const std::string token(64, 'a');
    EXPECT_TRUE(tokens_equal(token, token));
    std::string last_differs = token;
    last_differs.back() = 'b';
    EXPECT_FALSE(tokens_equal(last_differs, token));
    // A comparison that stopped at the shorter length would accept this token and the next one,
    // since their common bytes are equal.
    EXPECT_FALSE(tokens_equal(token.substr(0, 63), token));
    EXPECT_FALSE(tokens_equal(token + "a", token));
    EXPECT_FALSE(tokens_equal("", ""));  // no token is never a match
}

TEST(access_token, needed_everywhere_but_the_default_loopback_addresses) {
    EXPECT_FALSE(needs_access_token("127.0.0.1"));
    EXPECT_FALSE(needs_access_token("::1"));
    // The exemption is for two exact address strings. Another address of the loopback range, the
    // wildcard addresses and even the name localhost need a token.
    for (const char* host : {"127.0.0.2", "0.0.0.0", "::", "192.168.1.10", "localhost"}) {
        EXPECT_TRUE(needs_access_token(host)) << host;
    }
}

TEST(request_parts, query_parameters_and_cookies) {
    EXPECT_EQ(query_parameter("/?token=abc", "token"), "abc");
    EXPECT_EQ(query_parameter("/index.html?a=1&token=abc&b=2", "token"), "abc");
    // The parameter name has to match as a whole; "mytoken" merely ends in "token". Below, a
    // fragment is cut off the value, and text without a question mark before it is no query.
    EXPECT_EQ(query_parameter("/?mytoken=abc", "token"), "");
    EXPECT_EQ(query_parameter("/?token=abc#frag", "token"), "abc");
    EXPECT_EQ(query_parameter("/token=abc", "token"), "");
    EXPECT_EQ(cookie_value("a=1; camera_viewer_token=xyz; b=2", token_cookie_name), "xyz");
    EXPECT_EQ(cookie_value("camera_viewer_token=xyz", token_cookie_name), "xyz");
    // Cookie names also match as a whole, so a longer name with the right ending gives an empty
    // value.
    EXPECT_EQ(cookie_value("other_camera_viewer_token=xyz", token_cookie_name), "");
}

// The strings of request are, in order, the target with its query, the Cookie header, the Host
// header and the Origin header; an empty one stands for a header that was not sent.
struct access_case {
    const char* name;
    request_credentials request;
    bool token_needed;
    access_decision expected;
};

void PrintTo(const access_case& c, std::ostream* out) {
    *out << c.name;
}

// These strings must stay above access_cases and in this order: objects at namespace scope in one
// file are initialized from top to bottom, and the later ones copy the earlier.
const std::string good_token(64, '7');
const std::string good_query = "/?token=" + good_token;
const std::string good_cookie = "camera_viewer_token=" + good_token;
const std::string bad_cookie = "camera_viewer_token=" + std::string(64, '8');

class access_decisions : public testing::TestWithParam<access_case> {};

TEST_P(access_decisions, follow_token_host_and_origin) {
    const access_case& c = GetParam();
    // The two modes pass different arguments. Without a token the expected token is empty and the
    // Host must be in this list; with a token the list is empty and the Host is not held against
    // it, which is why a request to a LAN address can be allowed.
    const std::vector<std::string> loopback_hosts = {"127.0.0.1:8080", "localhost:8080"};
    EXPECT_EQ(decide_access(c.request, c.token_needed ? good_token : std::string(),
                            c.token_needed ? std::vector<std::string>{} : loopback_hosts),
              c.expected);
}

// An Origin, when sent, must agree with the Host down to the port: 9999 against 8080 is forbidden.
// It also counts when the token is right, so a good cookie does not help a foreign Origin. A token
// in the query gives allowed_set_cookie, while one that arrives in the cookie gives plain allowed.
const access_case access_cases[] = {
    {"loopback_plain", {"/", "", "127.0.0.1:8080", ""}, false, access_decision::allowed},
    {"loopback_localhost", {"/", "", "localhost:8080", ""}, false, access_decision::allowed},
    {"loopback_same_origin",
     {"/stream", "", "127.0.0.1:8080", "http://127.0.0.1:8080"},
     false,
     access_decision::allowed},
    {"loopback_foreign_host_rebinding",
     {"/", "", "evil.example:8080", ""},
     false,
     access_decision::forbidden},
    {"loopback_foreign_origin",
     {"/stream", "", "127.0.0.1:8080", "http://evil.example"},
     false,
     access_decision::forbidden},
    {"loopback_origin_other_port",
     {"/stream", "", "127.0.0.1:8080", "http://127.0.0.1:9999"},
     false,
     access_decision::forbidden},
    {"token_missing", {"/", "", "10.0.0.5:8080", ""}, true, access_decision::forbidden},
    {"token_in_query",
     {good_query, "", "10.0.0.5:8080", ""},
     true,
     access_decision::allowed_set_cookie},
    {"token_in_cookie",
     {"/viewer.js", good_cookie, "10.0.0.5:8080", ""},
     true,
     access_decision::allowed},
    {"token_wrong_cookie",
     {"/", bad_cookie, "10.0.0.5:8080", ""},
     true,
     access_decision::forbidden},
    {"token_wrong_query",
     {"/?token=123", "", "10.0.0.5:8080", ""},
     true,
     access_decision::forbidden},
    {"token_right_but_foreign_origin",
     {"/stream", good_cookie, "10.0.0.5:8080", "http://evil.example"},
     true,
     access_decision::forbidden},
};

// The case names become part of the test names, so they may hold only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(cases, access_decisions, testing::ValuesIn(access_cases),
                         [](const auto& info) { return std::string(info.param.name); });

// The note on a refused Host names the Host as received, harmless on a
// terminal, and the port a tunnel must forward.
TEST(host_refusal_note, names_the_host_and_the_port_a_tunnel_must_use) {
    const std::vector<std::string> loopback_hosts = {"127.0.0.1:8080", "localhost:8080"};
    EXPECT_EQ(host_refusal_note("localhost:9090", loopback_hosts),
              "camera_viewer: refused a request for Host \"localhost:9090\" (403): this server "
              "answers only 127.0.0.1:8080, localhost:8080; an SSH tunnel must use the same port "
              "on both sides (ssh -L 8080:127.0.0.1:8080 ...); further refusals are not reported");
    // The ssh example takes its address from the list: the IPv6 entry, listed first here, appears
    // with its brackets, which the forwarding syntax needs to tell the address from the ports.
    EXPECT_NE(host_refusal_note("x", {"[::1]:8080", "localhost:8080"})
                  .find("(ssh -L 8080:[::1]:8080 ...)"),
              std::string::npos);

    // The part before the z's is 16 bytes long. The escape, bell, carriage return, line feed,
    // space and 0xff each become one question mark, so the length stays 16; 48 of the 100 z's fill
    // it up to 64 bytes, and "..." marks the cut.
    const std::string hostile = "a\x1b]0;title\x07\r\nb \xff" + std::string(100, 'z');
    const std::string note = host_refusal_note(hostile, loopback_hosts);
    EXPECT_NE(note.find("Host \"a?]0;title???b??" + std::string(48, 'z') + "...\""),
              std::string::npos)
        << note;
    EXPECT_EQ(note.find_first_of("\x1b\x07\r\n\xff"), std::string::npos);
    EXPECT_NE(host_refusal_note("", loopback_hosts).find("Host \"\" (403)"), std::string::npos);
}

}  // namespace
