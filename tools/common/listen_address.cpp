/*
 * Cuts the text at its last colon and checks both halves; `host` and `port` are written only after
 * every check has passed, so a caller keeps its old values on failure.
 */
#include "listen_address.h"

#include <charconv>

bool split_listen_address(std::string_view text, std::string& host, uint16_t& port) {
    const std::size_t colon = text.rfind(':');
    if (colon == std::string_view::npos || colon == 0 || colon + 1 == text.size()) {
        return false;
    }
    std::string_view host_part = text.substr(0, colon);
    const std::string_view port_part = text.substr(colon + 1);
    if (host_part.front() == '[') {
        if (host_part.size() < 3 || host_part.back() != ']') {
            return false;
        }
        // "[::1]:8080" is cut at index 5 and gives "::1" and "8080"; "[]" was refused above for
        // having fewer than three characters.
        host_part = host_part.substr(1, host_part.size() - 2);
    } else if (host_part.find(':') != std::string_view::npos) {
        return false;  // an IPv6 address needs its brackets
    }
    unsigned value = 0;
    const auto [end, ec] =
        std::from_chars(port_part.data(), port_part.data() + port_part.size(), value);
    // from_chars stops at the first non-digit, so the end check is what refuses "80x".
    if (ec != std::errc() || end != port_part.data() + port_part.size() || value > 65535) {
        return false;
    }
    host = std::string(host_part);
    port = static_cast<uint16_t>(value);
    return true;
}
