// Who may use the tools' servers (camera_viewer's page and stream,
// camera_recorder's metrics): the access token for non-loopback listening, and
// the checks every request passes before it is served.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// Name of the query parameter and of the cookie that carry the token.
inline constexpr std::string_view token_name = "token";
inline constexpr std::string_view token_cookie_name = "camera_viewer_token";

// 32 random bytes from /dev/urandom as 64 lower-case hex digits; empty when
// the random source cannot be read (the viewer then refuses to start).
std::string make_access_token();

// Equal texts, compared in time that depends only on the lengths: a guess
// learns nothing from how long the comparison took.
bool tokens_equal(std::string_view given, std::string_view expected);

// Whether listening on `host` needs the token: everywhere but the default
// 127.0.0.1 and its IPv6 twin ::1 (another loopback address such as 127.0.0.2
// may be reachable from a container or a network namespace).
bool needs_access_token(std::string_view host);

// The Host headers that name a server listening without a token on `host`
// (an IP address as text, IPv6 without brackets) and `port`: "host:port" and
// "localhost:port", and both without the port on port 80.
std::vector<std::string> own_host_names(std::string_view host, uint16_t port);

// The value of `name` in a request target's query ("/?a=1&token=x" -> "x"),
// percent-decoding not applied; empty when absent.
std::string_view query_parameter(std::string_view target, std::string_view name);

// The value of cookie `name` in a Cookie header ("a=1; camera_viewer_token=x");
// empty when absent.
std::string_view cookie_value(std::string_view cookie_header, std::string_view name);

// The parts of a request that decide whether it may be served.
struct request_credentials {
    std::string_view target;  // request target, with its query
    std::string_view cookie;  // Cookie header, may be empty
    std::string_view host;    // Host header
    std::string_view origin;  // Origin header, empty when the browser sent none
};

enum class access_decision {
    allowed,
    allowed_set_cookie,  // token given in the query: answer and set the cookie
    forbidden,           // 403
};

// Whether a Host header names this server: one of `allowed_hosts` ("host:port"
// texts), or any Host when the list is empty (the token guards instead).
bool host_allowed(std::string_view host, const std::vector<std::string>& allowed_hosts);

// The line printed on standard error the first time a request's Host is
// refused: the Host as received and the names this server answers. A browser
// behind an SSH tunnel that forwards another local port names that port and is
// refused; without this line the user sees only the 403. The Host comes from
// the network: every byte outside printable ASCII shows as '?', and it is cut
// at 64 bytes, so it cannot move the cursor or write escape sequences.
std::string host_refusal_note(std::string_view host, const std::vector<std::string>& allowed_hosts);

// `expected_token` empty: no token needed (loopback listening). Otherwise the
// token must come as the query parameter or the cookie. When `allowed_hosts`
// ("host:port" texts) is not empty, the Host header must be one of them, so a
// name that an attacker's site points at 127.0.0.1 gets nothing. An Origin,
// when the browser sends one, must be "http://" + Host: a page of another site
// open in the user's browser can neither open the stream nor press buttons.
access_decision decide_access(const request_credentials& request, std::string_view expected_token,
                              const std::vector<std::string>& allowed_hosts);
