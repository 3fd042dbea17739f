/*
 * Decides whether a request may be served, and makes the token and host names that decision rests
 * on. decide_access is the centre: it checks Host, then Origin, then the token from the cookie or
 * the query, and the first failed check ends it. A server without a token relies on the list from
 * own_host_names, while one with a token may leave that list empty. The string views returned by
 * the lookups point into the request text, so that text must outlive them.
 */
#include "access_control.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <memory>

namespace {

struct file_closer {
    void operator()(std::FILE* file) const { std::fclose(file); }
};

// One "name=value" pair of a list separated by `separator`.
std::string_view find_pair(std::string_view list, std::string_view name, char separator) {
    // Each round cuts one pair off the front; the min calls turn "not found" into the end of the
    // list, so the last pair needs no separator. Leading spaces are dropped for cookies, which are
    // separated by "; ". The first match wins if a name is repeated.
    while (!list.empty()) {
        const std::size_t end = std::min(list.find(separator), list.size());
        std::string_view pair = list.substr(0, end);
        list.remove_prefix(std::min(end + 1, list.size()));
        while (!pair.empty() && pair.front() == ' ') {
            pair.remove_prefix(1);
        }
        // The character after the name must be '=', so looking for "token" does not match
        // "tokens=1". The length test comes first to keep that index in range.
        if (pair.size() > name.size() && pair.starts_with(name) && pair[name.size()] == '=') {
            return pair.substr(name.size() + 1);
        }
    }
    return {};
}

}  // namespace

std::string make_access_token() {
    std::unique_ptr<std::FILE, file_closer> random(std::fopen("/dev/urandom", "rb"));
    std::array<unsigned char, 32> bytes{};
    // A short read counts as failure too, so a token is never built from bytes left at zero.
    if (!random || std::fread(bytes.data(), 1, bytes.size(), random.get()) != bytes.size()) {
        return {};
    }
    static constexpr char digits[] = "0123456789abcdef";
    std::string token;
    token.reserve(2 * bytes.size());
    for (const unsigned char byte : bytes) {
        // High half first: byte 0xa7 becomes "a7".
        token += digits[byte >> 4];
        token += digits[byte & 15];
    }
    return token;
}

bool tokens_equal(std::string_view given, std::string_view expected) {
    // An empty expected token matches nothing, not even an empty given one, so an absent cookie or
    // parameter cannot pass.
    if (given.size() != expected.size() || expected.empty()) {
        return false;
    }
    // Every byte is looked at whatever the earlier ones were.
    unsigned char difference = 0;
    for (std::size_t i = 0; i < expected.size(); ++i) {
        difference |= static_cast<unsigned char>(given[i] ^ expected[i]);
    }
    return difference == 0;
}

// Compares text only and resolves nothing, so the name "localhost" counts as needing a token.
bool needs_access_token(std::string_view host) {
    return host != "127.0.0.1" && host != "::1";
}

std::vector<std::string> own_host_names(std::string_view host, uint16_t port) {
    const std::string bound = std::to_string(port);
    // A colon marks an IPv6 address, which a Host header writes in brackets: "::1" with port 8080
    // becomes "[::1]:8080". The form with the port stays first in the list, because
    // host_refusal_note reads the port from the front entry.
    const std::string name = host.find(':') != std::string_view::npos
                                 ? "[" + std::string(host) + "]"
                                 : std::string(host);
    std::vector<std::string> names = {name + ":" + bound, "localhost:" + bound};
    if (port == 80) {
        names.insert(names.end(), {name, "localhost"});
    }
    return names;
}

std::string_view query_parameter(std::string_view target, std::string_view name) {
    const std::size_t question = target.find('?');
    if (question == std::string_view::npos) {
        return {};
    }
    std::string_view query = target.substr(question + 1);
    query = query.substr(0, std::min(query.find('#'), query.size()));
    return find_pair(query, name, '&');
}

std::string_view cookie_value(std::string_view cookie_header, std::string_view name) {
    return find_pair(cookie_header, name, ';');
}

bool host_allowed(std::string_view host, const std::vector<std::string>& allowed_hosts) {
    return allowed_hosts.empty() ||
           std::find(allowed_hosts.begin(), allowed_hosts.end(), host) != allowed_hosts.end();
}

std::string host_refusal_note(std::string_view host,
                              const std::vector<std::string>& allowed_hosts) {
    constexpr std::size_t shown_bytes = 64;
    std::string shown;
    for (const char c : host.substr(0, shown_bytes)) {
        // Works whether char is signed or not: bytes from 0x80 up are either negative and fail the
        // first test, or too large and fail the second.
        shown += c > ' ' && c < 0x7f ? c : '?';
    }
    if (host.size() > shown_bytes) {
        shown += "...";
    }
    std::string names;
    for (const std::string& name : allowed_hosts) {
        names += (names.empty() ? "" : ", ") + name;
    }
    std::string note = "camera_viewer: refused a request for Host \"" + shown +
                       "\" (403): this server answers only " + names;
    if (!allowed_hosts.empty()) {
        // "127.0.0.1:8080" or "[::1]:8080": the tunnel forwards that port to it.
        const std::string& own = allowed_hosts.front();
        // Searches from the end because an IPv6 address has colons of its own.
        const std::string port = own.substr(own.rfind(':') + 1);
        note += "; an SSH tunnel must use the same port on both sides (ssh -L " + port + ":" + own +
                " ...)";
    }
    return note + "; further refusals are not reported";
}

// A correct token does not make up for a wrong Host or Origin, since those are checked first. An
// absent Origin passes, but an absent Host fails whenever the list has entries.
access_decision decide_access(const request_credentials& request, std::string_view expected_token,
                              const std::vector<std::string>& allowed_hosts) {
    if (!host_allowed(request.host, allowed_hosts)) {
        return access_decision::forbidden;
    }
    if (!request.origin.empty() &&
        !(request.origin.starts_with("http://") && request.origin.substr(7) == request.host)) {
        return access_decision::forbidden;
    }
    if (expected_token.empty()) {
        return access_decision::allowed;
    }
    // The cookie is tried before the query, so a client that already sends it is not told to set
    // it again.
    if (tokens_equal(cookie_value(request.cookie, token_cookie_name), expected_token)) {
        return access_decision::allowed;
    }
    if (tokens_equal(query_parameter(request.target, token_name), expected_token)) {
        return access_decision::allowed_set_cookie;
    }
    return access_decision::forbidden;
}
